/*
 * Checks digest_sha1 and the begin/feed/end interface against fixed SHA-1 vectors and against
 * OpenSSL's SHA1 on generated inputs. Each digest is turned into lower-case hex, so results
 * compare as plain strings. fed_in_pieces drives the incremental path with chunk sizes placed
 * around block boundaries. pattern supplies reproducible, non-uniform input for the comparisons.
 */
#include "signdata/sha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each byte becomes two lower-case hex digits, written by snprintf into a 3-byte buffer that holds
// the two digits and the terminator, so a digest of n bytes yields 2n characters.
std::string hex_of(const uint8_t* digest) {
    std::string text;
    char pair[3];
    for (int index = 0; index < sha1_digest_size; ++index) {
        std::snprintf(pair, sizeof pair, "%02x", digest[index]);
        text += pair;
    }
    return text;
}

std::string our_digest(const std::vector<uint8_t>& input) {
    uint8_t digest[sha1_digest_size];
    digest_sha1(input.data(), input.size(), digest);
    return hex_of(digest);
}

// Splits the input into chunks of at most piece bytes, with a shorter last chunk: 10 bytes with
// piece 4 are fed as 4, 4 and 2. Empty input feeds nothing at all, so only begin and end run.
std::string fed_in_pieces(const std::vector<uint8_t>& input, size_t piece) {
    Sha1State state;
    sha1_begin(&state);
    for (size_t start = 0; start < input.size(); start += piece) {
        const size_t count = input.size() - start < piece ? input.size() - start : piece;
        sha1_feed(&state, input.data() + start, count);
        // An empty feed with a null pointer between chunks checks that zero-length input leaves
        // the state unchanged.
        sha1_feed(&state, nullptr, 0);
    }
    uint8_t digest[sha1_digest_size];
    sha1_end(&state, digest);
    return hex_of(digest);
}

std::string openssl_digest(const std::vector<uint8_t>& input) {
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(input.data(), input.size(), digest);
    return hex_of(digest);
}

// Byte i is (i*131+7) mod 256 through the uint8_t cast: index 1 gives 138 and index 2 gives 269
// mod 256 = 13. A dropped or reordered byte therefore changes the digest.
std::vector<uint8_t> pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<uint8_t>(index * 131 + 7);
    }
    return bytes;
}

TEST(Sha1, PublishedVectors) {
    const struct {
        std::string input;
        std::string digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(our_digest({c.input.begin(), c.input.end()}), c.digest) << "'" << c.input << "'";
    }
    // A null pointer with zero length must hash exactly like the empty string.
    uint8_t digest[sha1_digest_size];
    digest_sha1(nullptr, 0, digest);
    EXPECT_EQ(hex_of(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, AgreesWithOpenSslWholeAndInPieces) {
    // The piece sizes sit around 55/56 and 63/64/65, the 64-byte SHA-1 block and the point where
    // the length padding stops fitting. Sizes 0 to 200 cover inputs spanning several blocks.
    const size_t pieces[] = {1, 3, 7, 55, 56, 63, 64, 65, 100};
    for (size_t size = 0; size <= 200; ++size) {
        const auto input = pattern(size);
        const std::string expected = openssl_digest(input);
        ASSERT_EQ(our_digest(input), expected) << size << " bytes fed whole";
        for (const size_t piece : pieces) {
            ASSERT_EQ(fed_in_pieces(input, piece), expected)
                << size << " bytes fed in pieces of " << piece;
        }
    }
}

TEST(Sha1, MillionBytes) {
    const std::vector<uint8_t> million_a(1000000, 'a');
    EXPECT_EQ(our_digest(million_a), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    const auto input = pattern(1000000);
    const std::string expected = openssl_digest(input);
    EXPECT_EQ(our_digest(input), expected);
    // 4093 leaves a remainder of 61 when divided by 64, so chunk boundaries drift across block
    // boundaries through the million bytes.
    EXPECT_EQ(fed_in_pieces(input, 4093), expected);
}

}  // namespace
