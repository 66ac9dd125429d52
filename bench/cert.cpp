// Certificate reading beside OpenSSL on the real fixture certificates, in the same run:
// cert_parse (with its key-purpose pass) and cert_release against d2i_X509,
// X509_get_extended_key_usage and X509_free. Ends with the time ratio ours/OpenSSL.
#include "signdata/cert.h"

#include <benchmark/benchmark.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double goal_speedup = 3.0;  // ours does less than OpenSSL's full parse
const char* const fixtures[] = {"client_auth.der", "subject_key_id.der", "ca.der"};

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream file(std::string(RZ_SOURCE_DIR) + "/tests/fixtures/certs/" + name,
                       std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}

void parse_ours(benchmark::State& state, const std::vector<uint8_t>& der) {
    for (auto _ : state) {
        CertRecord record;
        const int code = cert_parse(&record, der.data(), static_cast<int32_t>(der.size()));
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(record.purpose_client_auth);
        cert_release(&record);
    }
}

void parse_openssl(benchmark::State& state, const std::vector<uint8_t>& der) {
    for (auto _ : state) {
        const unsigned char* at = der.data();
        X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        uint32_t purposes = X509_get_extended_key_usage(certificate);
        benchmark::DoNotOptimize(purposes);
        X509_free(certificate);
    }
}

// CPU nanoseconds per iteration of each run, by benchmark name.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times_.emplace_back(run.benchmark_name(), run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time_of(const std::string& name) const {
        for (const auto& [run, time] : times_) {
            if (run == name) return time;
        }
        return 0;
    }

private:
    std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> certificates;
    for (const char* name : fixtures) certificates.push_back(fixture(name));
    for (size_t i = 0; i < certificates.size(); ++i) {
        const std::string name = fixtures[i];
        const std::vector<uint8_t>& der = certificates[i];
        benchmark::RegisterBenchmark((name + "/ours").c_str(), parse_ours, der);
        benchmark::RegisterBenchmark((name + "/openssl").c_str(), parse_openssl, der);
    }
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCertificate parse with key purposes, time ours/OpenSSL:\n");
    for (size_t i = 0; i < certificates.size(); ++i) {
        const std::string name = fixtures[i];
        const double ours = reporter.time_of(name + "/ours");
        const double peer = reporter.time_of(name + "/openssl");
        if (ours <= 0 || peer <= 0) continue;
        std::printf("  %-20s %5zu bytes  ours/OpenSSL = %.3f  (%.1fx faster; goal %.0fx: %s)\n",
                    fixtures[i], certificates[i].size(), ours / peer, peer / ours, goal_speedup,
                    peer / ours >= goal_speedup ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
