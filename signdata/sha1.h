// SHA-1 (FIPS 180-4, section 6.1) over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int sha1_digest_size = 20;

struct Sha1State {
    uint32_t h[5];
    uint32_t blocks;  // 64-byte blocks already compressed
    uint8_t buffer[64];
    int32_t fill;  // bytes pending in buffer, 0 to 63 between calls
};

void sha1_begin(Sha1State* state);
void sha1_feed(Sha1State* state, const void* bytes, size_t count);
void sha1_end(Sha1State* state, uint8_t out[sha1_digest_size]);
void digest_sha1(const void* bytes, size_t count, uint8_t out[sha1_digest_size]);
