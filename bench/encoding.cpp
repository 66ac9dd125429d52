// SHA-1 and Base64 beside OpenSSL on 1 KiB inputs, measured in the same run; ends with one
// line per pair giving our throughput as a fraction of OpenSSL's.
#include "signdata/encoding.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/fastest_run.h"
#include "signdata/sha1.h"

namespace {

constexpr size_t input_size = 1024;
// Room for the text of input_size bytes and its NUL, and for the bytes decoded from it.
constexpr size_t output_size = 4 * ((input_size + 2) / 3) + 1;

const std::vector<uint8_t>& input_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 generator(1024);
        std::vector<uint8_t> random(input_size);
        for (auto& byte : random) byte = static_cast<uint8_t>(generator());
        return random;
    }();
    return bytes;
}

// 1 KiB of Base64 text (256 whole groups, no padding).
const std::string& input_text() {
    static const std::string text = [] {
        std::string encoded(output_size, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                            input_bytes().data(), static_cast<int>(input_size));
        encoded.resize(static_cast<size_t>(written));
        return encoded.substr(0, input_size);
    }();
    return text;
}

// Runs `work` (one pass over an input of `bytes` bytes into `output`) as the timed loop.
template <typename Work>
void measure(benchmark::State& state, size_t bytes, Work work) {
    uint8_t output[output_size];
    for (auto _ : state) {
        work(output);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void sha1_ours(benchmark::State& state) {
    measure(state, input_size,
            [](uint8_t* digest) { digest_sha1(input_bytes().data(), input_size, digest); });
}

void sha1_openssl(benchmark::State& state) {
    measure(state, input_size,
            [](uint8_t* digest) { SHA1(input_bytes().data(), input_size, digest); });
}

void encode_ours(benchmark::State& state) {
    measure(state, input_size, [](uint8_t* text) {
        int32_t length = output_size;
        encode_base64(reinterpret_cast<char*>(text), &length, input_bytes().data(),
                      static_cast<int32_t>(input_size));
    });
}

void encode_openssl(benchmark::State& state) {
    measure(state, input_size, [](uint8_t* text) {
        EVP_EncodeBlock(text, input_bytes().data(), static_cast<int>(input_size));
    });
}

void decode_ours(benchmark::State& state) {
    measure(state, input_size, [](uint8_t* bytes) {
        int32_t length = output_size;
        decode_base64(bytes, &length, input_text().data(), static_cast<int32_t>(input_size));
    });
}

void decode_openssl(benchmark::State& state) {
    measure(state, input_size, [](uint8_t* bytes) {
        EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(input_text().data()),
                        static_cast<int>(input_size));
    });
}

struct Pair {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*openssl)(benchmark::State&);
    double goal;  // the least fraction of OpenSSL's throughput we aim for
};

constexpr Pair pairs[] = {
    {"digest_sha1", sha1_ours, sha1_openssl, 0.4},
    {"encode_base64", encode_ours, encode_openssl, 0.8},
    {"decode_base64", decode_ours, decode_openssl, 0.8},
};

// Each benchmark runs several times; the fastest repetition counts (bench/fastest_run.h).
constexpr int repetitions = 5;

}  // namespace

int main(int argc, char** argv) {
    for (const Pair& pair : pairs) {
        benchmark::RegisterBenchmark((std::string(pair.name) + "/ours").c_str(), pair.ours)
            ->Repetitions(repetitions);
        benchmark::RegisterBenchmark((std::string(pair.name) + "/openssl").c_str(), pair.openssl)
            ->Repetitions(repetitions);
    }
    benchmark::Initialize(&argc, argv);
    FastestRunReporter reporter(FastestRunReporter::Clock::cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nThroughput ours/OpenSSL on %zu-byte inputs (fastest of %d repetitions):\n",
                input_size, repetitions);
    for (const Pair& pair : pairs) {
        const std::string name = pair.name;
        const double ours = reporter.time_of(name + "/ours");
        const double peer = reporter.time_of(name + "/openssl");
        if (ours <= 0 || peer <= 0) continue;
        const double ratio = peer / ours;
        std::printf(
            "  %-14s ours %7.1f ns, OpenSSL %7.1f ns: ours/OpenSSL = %.2f (goal >= %.1f: %s)\n",
            pair.name, ours, peer, ratio, pair.goal, goal_verdict(ratio >= pair.goal));
    }
    benchmark::Shutdown();
    return 0;
}
