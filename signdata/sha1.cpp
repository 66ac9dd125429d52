/*
 * Computes SHA-1 digests in one call, or streamed through begin, any number of feeds, then end.
 * sha1_feed keeps a partial block in the state's buffer and hands each complete 64-byte block to
 * sha1_compress. It counts those blocks so sha1_end can derive the message length for the final
 * padding. sha1_compress loads a 16-word ring schedule and runs 80 unrolled steps over a copy of
 * the hash words. sha1_end leaves the state used, so a new message needs sha1_begin again.
 */
#include "signdata/sha1.h"

#include <cstring>
#include <utility>

namespace {

constexpr size_t block_size = 64;
// The offset of the 8-byte big-endian bit length in the last padded block; a 0x80 byte at 56 or
// later leaves no room for it.
constexpr int32_t length_position = 56;
constexpr uint32_t initial_state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};

// Called here only with 1, 5 and 30, so the right shift never reaches 32.
inline uint32_t rotate_left(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

inline uint32_t load_big_endian(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           bytes[3];
}

inline void store_big_endian(uint32_t value, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

// One of the 80 steps. Instead of shifting the five working words after each step, their
// roles rotate: the word that plays `a` in step I plays `b` in step I + 1, and so on, so
// the fully unrolled block needs no moves.
template <int I>
inline __attribute__((always_inline)) void sha1_step(uint32_t* words, uint32_t* schedule) {
    // For I = 0 the roles are words 0 to 4 in order; at I = 1 `a` is words[4], the word that step
    // 0 updated as `e`.
    uint32_t& a = words[(5 - I % 5) % 5];
    uint32_t& b = words[(6 - I % 5) % 5];
    uint32_t& c = words[(7 - I % 5) % 5];
    uint32_t& d = words[(8 - I % 5) % 5];
    uint32_t& e = words[(9 - I % 5) % 5];
    if constexpr (I >= 16) {
        // The ring holds the last 16 schedule words: slot I & 15 still holds word I - 16 until it
        // is overwritten with word I.
        schedule[I & 15] = rotate_left(schedule[(I - 3) & 15] ^ schedule[(I - 8) & 15] ^
                                           schedule[(I - 14) & 15] ^ schedule[I & 15],
                                       1);
    }
    uint32_t mix;
    uint32_t constant;
    if constexpr (I < 20) {
        mix = d ^ (b & (c ^ d));
        constant = 0x5A827999u;
    } else if constexpr (I < 40) {
        mix = b ^ c ^ d;
        constant = 0x6ED9EBA1u;
    } else if constexpr (I < 60) {
        mix = (b & c) | (d & (b | c));
        constant = 0x8F1BBCDCu;
    } else {
        mix = b ^ c ^ d;
        constant = 0xCA62C1D6u;
    }
    // Adding into `e` makes it the next step's `a`, and rotating `b` makes it the next step's `c`,
    // which is the usual word shift done without moves.
    e += rotate_left(a, 5) + mix + constant + schedule[I & 15];
    b = rotate_left(b, 30);
}

template <int... I>
inline __attribute__((always_inline)) void sha1_steps(uint32_t* words, uint32_t* schedule,
                                                      std::integer_sequence<int, I...>) {
    (sha1_step<I>(words, schedule), ...);
}

void sha1_compress(uint32_t h[5], const uint8_t* block) {
    uint32_t schedule[16];
    for (int index = 0; index < 16; ++index) schedule[index] = load_big_endian(block + 4 * index);
    uint32_t words[5] = {h[0], h[1], h[2], h[3], h[4]};
    sha1_steps(words, schedule, std::make_integer_sequence<int, 80>{});
    // After 80 steps (a multiple of 5) every word is back in its starting role.
    for (int index = 0; index < 5; ++index) h[index] += words[index];
}

}  // namespace

void sha1_begin(Sha1State* state) {
    std::memcpy(state->h, initial_state, sizeof state->h);
    state->blocks = 0;
    state->fill = 0;
}

void sha1_feed(Sha1State* state, const void* bytes, size_t count) {
    if (count == 0) return;
    const auto* input = static_cast<const uint8_t*>(bytes);
    // Tops up a partial buffer first so bytes stay in order; if the input does not fill it,
    // nothing is compressed.
    if (state->fill != 0) {
        const size_t room = block_size - static_cast<size_t>(state->fill);
        const size_t taken = count < room ? count : room;
        std::memcpy(state->buffer + state->fill, input, taken);
        state->fill += static_cast<int32_t>(taken);
        input += taken;
        count -= taken;
        if (state->fill < static_cast<int32_t>(block_size)) return;
        sha1_compress(state->h, state->buffer);
        ++state->blocks;
        state->fill = 0;
    }
    // Whole blocks are compressed straight from the input without being copied.
    for (; count >= block_size; input += block_size, count -= block_size) {
        sha1_compress(state->h, input);
        ++state->blocks;
    }
    std::memcpy(state->buffer, input, count);
    state->fill = static_cast<int32_t>(count);
}

void sha1_end(Sha1State* state, uint8_t out[sha1_digest_size]) {
    const int32_t fill = state->fill;
    // Taken before padding: 2 blocks plus 5 bytes give (128 + 5) * 8 = 1064 bits.
    const uint64_t bit_length = (uint64_t{state->blocks} * block_size + fill) * 8;
    state->buffer[fill] = 0x80;
    // With fill 60 the 0x80 goes at 60, bytes 61 to 63 are zeroed and compressed, and the length
    // goes into a fresh block whose first 56 bytes are zero. With fill 10, bytes 11 to 55 are
    // zeroed and one block suffices.
    if (fill >= length_position) {
        std::memset(state->buffer + fill + 1, 0, block_size - fill - 1);
        sha1_compress(state->h, state->buffer);
        ++state->blocks;
        std::memset(state->buffer, 0, length_position);
    } else {
        std::memset(state->buffer + fill + 1, 0, length_position - fill - 1);
    }
    store_big_endian(static_cast<uint32_t>(bit_length >> 32), state->buffer + length_position);
    store_big_endian(static_cast<uint32_t>(bit_length), state->buffer + length_position + 4);
    sha1_compress(state->h, state->buffer);
    for (int index = 0; index < 5; ++index) store_big_endian(state->h[index], out + 4 * index);
}

void digest_sha1(const void* bytes, size_t count, uint8_t out[sha1_digest_size]) {
    Sha1State state;
    sha1_begin(&state);
    sha1_feed(&state, bytes, count);
    sha1_end(&state, out);
}
