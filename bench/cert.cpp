// Certificate reading beside two peers on the real fixture certificates, in the same run:
// cert_parse (with its key-purpose pass) and cert_release against OpenSSL's d2i_X509,
// X509_get_extended_key_usage and X509_free, and against mbed TLS's
// mbedtls_x509_crt_parse_der, its client-authentication key-purpose check and
// mbedtls_x509_crt_free, a leaner decoder that makes the stricter anchor. Ends with the time
// ratios ours/OpenSSL and ours/mbed TLS.
#include "signdata/cert.h"

#include <benchmark/benchmark.h>
#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/fastest_run.h"

namespace {

// OpenSSL's time divided by ours must reach this; for example OpenSSL at 2400 ns and ours at 600
// ns give 4.0, so the goal is met.
constexpr double goal_speedup = 3.0;        // ours does less than OpenSSL's full parse
// Ours divided by mbed TLS must not exceed this; for example 950 ns against 1000 ns gives 0.95, so
// the goal is met.
constexpr double goal_mbedtls_ratio = 1.0;  // at least as fast as mbed TLS
// The order matters: main indexes `certificates` by position in this array and builds each
// benchmark name from these file names.
const char* const fixtures[] = {"client_auth.der", "subject_key_id.der", "ca.der"};

// Reads the whole file as raw bytes; if the file cannot be opened, the stream yields nothing and
// the result is empty.
std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream file(std::string(RZ_SOURCE_DIR) + "/tests/fixtures/certs/" + name,
                       std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}

// Each iteration parses into a fresh record and releases it, so allocation and release are timed
// along with the parse. The return code and the client-authentication flag are kept alive so the
// key-purpose pass is not optimised away.
void parse_ours(benchmark::State& state, const std::vector<uint8_t>& der) {
    for (auto _ : state) {
        CertRecord record;
        const int code = cert_parse(&record, der.data(), static_cast<int32_t>(der.size()));
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(record.purpose_client_auth);
        cert_release(&record);
    }
}

// d2i_X509 advances the pointer it is given, so each iteration starts from a new copy of the data
// pointer. Asking for the extended key usage makes OpenSSL do its own key-purpose pass, as ours
// does.
void parse_openssl(benchmark::State& state, const std::vector<uint8_t>& der) {
    for (auto _ : state) {
        const unsigned char* at = der.data();
        X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        uint32_t purposes = X509_get_extended_key_usage(certificate);
        benchmark::DoNotOptimize(purposes);
        X509_free(certificate);
    }
}

// Whether mbed TLS takes the certificate at all: a refusal would be quicker than a parse.
bool mbedtls_accepts(const std::vector<uint8_t>& der) {
    mbedtls_x509_crt certificate;
    mbedtls_x509_crt_init(&certificate);
    const int code = mbedtls_x509_crt_parse_der(&certificate, der.data(), der.size());
    mbedtls_x509_crt_free(&certificate);
    return code == 0;
}

// Initialisation, parse, client-authentication check and free all sit inside the timed loop,
// matching the work that parse_ours does.
void parse_mbedtls(benchmark::State& state, const std::vector<uint8_t>& der) {
    for (auto _ : state) {
        mbedtls_x509_crt certificate;
        mbedtls_x509_crt_init(&certificate);
        const int code = mbedtls_x509_crt_parse_der(&certificate, der.data(), der.size());
        const int client_auth = mbedtls_x509_crt_check_extended_key_usage(
            &certificate, MBEDTLS_OID_CLIENT_AUTH, MBEDTLS_OID_SIZE(MBEDTLS_OID_CLIENT_AUTH));
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(client_auth);
        mbedtls_x509_crt_free(&certificate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> certificates;
    for (const char* name : fixtures) certificates.push_back(fixture(name));
    for (size_t i = 0; i < certificates.size(); ++i) {
        const std::string name = fixtures[i];
        const std::vector<uint8_t>& der = certificates[i];
        benchmark::RegisterBenchmark((name + "/ours").c_str(), parse_ours, der);
        benchmark::RegisterBenchmark((name + "/openssl").c_str(), parse_openssl, der);
        // This check runs before the mbed TLS benchmark is registered, so a refused certificate
        // stops the run with exit code 1 and is never timed.
        if (!mbedtls_accepts(der)) {
            std::fprintf(stderr, "bench_cert: mbed TLS refuses %s\n", fixtures[i]);
            return 1;
        }
        benchmark::RegisterBenchmark((name + "/mbedtls").c_str(), parse_mbedtls, der);
    }
    // Initialize comes after registration and applies the command-line flags, such as a filter, to
    // the benchmarks registered so far.
    benchmark::Initialize(&argc, argv);
    // CPU time is used because all three parsers do their work in this process.
    FastestRunReporter reporter(FastestRunReporter::Clock::cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCertificate parse with key purposes, time ours/peer:\n");
    for (size_t i = 0; i < certificates.size(); ++i) {
        const std::string name = fixtures[i];
        const double ours = reporter.time_of(name + "/ours");
        const double peer = reporter.time_of(name + "/openssl");
        const double mbedtls = reporter.time_of(name + "/mbedtls");
        // A benchmark that was filtered out reports 0, so that certificate's lines are left out of
        // the summary.
        if (ours <= 0 || peer <= 0 || mbedtls <= 0) continue;
        std::printf("  %-20s %5zu bytes  ours %7.1f ns\n", fixtures[i], certificates[i].size(),
                    ours);
        std::printf("    OpenSSL  %8.1f ns: ours/OpenSSL  = %.3f (%.1fx faster; goal %.0fx: %s)\n",
                    peer, ours / peer, peer / ours, goal_speedup,
                    goal_verdict(peer / ours >= goal_speedup));
        std::printf("    mbed TLS %8.1f ns: ours/mbed TLS = %.3f (goal <= %.1f: %s)\n", mbedtls,
                    ours / mbedtls, goal_mbedtls_ratio,
                    goal_verdict(ours / mbedtls <= goal_mbedtls_ratio));
    }
    benchmark::Shutdown();
    return 0;
}
