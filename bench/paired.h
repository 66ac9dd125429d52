// Ours beside its floor, alternated call by call. Work that waits on other processes (pcscd,
// the simulated card, a PKCS#11 module) is slowed by whatever else the machine does, in
// spells longer than one call; alternating puts both sides into the same spells, and the
// medians of the two sets of samples give the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct PairedSamples {
    std::vector<double> ours, floor;  // milliseconds per call
};

inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

struct PairedWork {
    std::function<bool()> ours;   // true when the page got its answer
    std::function<bool()> floor;  // true when every call succeeded
    // Runs untimed after each side: leaves the device as the other side expects to find it.
    std::function<void()> settle;
};

// The samples of every paired benchmark, by name; each iteration's own time is ours.
class PairedRuns {
public:
    void run(benchmark::State& state, const std::string& name, const PairedWork& work) {
        PairedSamples& samples = samples_[name];
        for (auto _ : state) {
            const double ours = timed(work.ours, work.settle);
            const double floor = timed(work.floor, work.settle);
            if (ours < 0 || floor < 0) {
                state.SkipWithError(ours < 0 ? "ours failed" : "the floor failed");
                break;
            }
            samples.ours.push_back(ours);
            samples.floor.push_back(floor);
            state.SetIterationTime(ours / 1e3);
        }
        state.counters["floor_ms"] = median_of(samples.floor);
        state.counters["ours_ms"] = median_of(samples.ours);
    }

    // Median milliseconds of one side; 0 when the benchmark did not run.
    double ours_ms(const std::string& name) const { return median(name, &PairedSamples::ours); }
    double floor_ms(const std::string& name) const { return median(name, &PairedSamples::floor); }
    size_t pairs(const std::string& name) const {
        const auto found = samples_.find(name);
        return found == samples_.end() ? 0 : found->second.ours.size();
    }

private:
    // Milliseconds of one side, or -1 when it failed.
    static double timed(const std::function<bool()>& side, const std::function<void()>& settle) {
        const auto start = std::chrono::steady_clock::now();
        const bool done = side();
        const auto end = std::chrono::steady_clock::now();
        if (settle) settle();
        return done ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
    }

    double median(const std::string& name, std::vector<double> PairedSamples::*side) const {
        const auto found = samples_.find(name);
        return found == samples_.end() ? 0 : median_of(found->second.*side);
    }

    std::map<std::string, PairedSamples> samples_;
};
