// What every benchmark here prints its ratios from: the fastest repetition of each
// benchmark, by its registered name. Other work on the machine only ever slows a run
// down, so the fastest repetition is the fairest figure for both sides of a ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

// Colours only on a terminal, so a saved report stays plain text.
inline benchmark::ConsoleReporter::OutputOptions console_output() {
    return isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                      : benchmark::ConsoleReporter::OO_Tabular;
}

class FastestRunReporter : public benchmark::ConsoleReporter {
public:
    // CPU time for work done in this process; wall time where the work is done by other
    // processes (pcscd, the simulated card) or by the loader.
    enum class Clock { cpu, wall };

    explicit FastestRunReporter(Clock clock) : ConsoleReporter(console_output()), clock_(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double time =
                clock_ == Clock::cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
            const auto [entry, added] = fastest_.emplace(run.run_name.function_name, time);
            if (!added && time < entry->second) entry->second = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time per iteration in the benchmark's time unit; 0 when it did not run (filtered out).
    double time_of(const std::string& name) const {
        const auto found = fastest_.find(name);
        return found == fastest_.end() ? 0 : found->second;
    }

private:
    Clock clock_;
    std::map<std::string, double> fastest_;
};

inline const char* goal_verdict(bool met) { return met ? "met" : "NOT met"; }
