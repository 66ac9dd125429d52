/*
 * Tests a Base64 encoder and decoder and an uppercase hex encoder. They share a size convention:
 * the capacity goes in through a length pointer; if it is too small the call returns
 * base64_too_small with the size needed; on success the length written comes back. The encoder is
 * checked against OpenSSL's EVP_EncodeBlock for every input length up to 300. The decoder is
 * checked for which line breaks, pads and bytes it accepts, and for round trips of OpenSSL text.
 * Guard bytes around each decode area catch writes past the capacity given.
 */
#include "signdata/encoding.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL and returns the count
// without the NUL, so 4 input bytes need 9 chars and leave 8 after the resize.
std::string openssl_base64(const std::vector<uint8_t>& input) {
    std::string text(4 * ((input.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), input.data(),
                                        static_cast<int>(input.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

// Seeding with the size gives each length its own reproducible bytes; only the low 8 bits of each
// draw are kept.
std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}

// Guard bytes around the output area show any write past the capacity passed in.
constexpr uint8_t guard = 0xA5;
constexpr int32_t guard_size = 8;

// The decoder's return code, the length it left (the capacity on entry), and the decoded bytes,
// which are kept only on success within the capacity.
struct Decoded {
    int32_t result;
    int32_t length;
    std::vector<uint8_t> bytes;
};

// The area is the capacity plus eight guard bytes, which must keep the guard value whatever the
// result.
Decoded decode(const std::string& text, int32_t capacity) {
    std::vector<uint8_t> area(static_cast<size_t>(capacity + guard_size), guard);
    Decoded decoded{0, capacity, {}};
    decoded.result =
        decode_base64(area.data(), &decoded.length, text.data(), static_cast<int32_t>(text.size()));
    for (int32_t index = capacity; index < capacity + guard_size; ++index) {
        EXPECT_EQ(area[index], guard) << "decoding '" << text << "' wrote past " << capacity;
    }
    if (decoded.result == base64_ok && decoded.length <= capacity) {
        decoded.bytes.assign(area.begin(), area.begin() + decoded.length);
    }
    return decoded;
}

// Output is padded to a multiple of 4 and ends with a NUL, but the length returned leaves the NUL
// out: "ABCD" gives 8.
TEST(EncodeBase64, SmallInputsPadAndTerminate) {
    const struct {
        std::string input;
        std::string text;
    } cases[] = {{"ABC", "QUJD"}, {"AB", "QUI="}, {"A", "QQ=="}, {"ABCD", "QUJDRA=="}};
    for (const auto& c : cases) {
        char output[16];
        std::memset(output, 'x', sizeof output);
        int32_t length = sizeof output;
        const auto input = bytes_of(c.input);
        EXPECT_EQ(encode_base64(output, &length, input.data(), static_cast<int32_t>(input.size())),
                  base64_ok)
            << c.input;
        EXPECT_EQ(length, static_cast<int32_t>(c.text.size())) << c.input;
        EXPECT_STREQ(output, c.text.c_str());
    }
}

// Three bytes need 4 characters plus the NUL, 5 in all. A capacity of 4 gets base64_too_small, the
// length set to 5, and no write. A null area with length 0 is the same size query.
TEST(EncodeBase64, TooSmallAreaAsksForTextAndNul) {
    char output[8];
    std::memset(output, 'x', sizeof output);
    const uint8_t input[] = {0x41, 0x42, 0x43};
    int32_t length = 4;
    EXPECT_EQ(encode_base64(output, &length, input, 3), base64_too_small);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(output[0], 'x') << "nothing may be written when the area is too small";

    length = 0;
    EXPECT_EQ(encode_base64(nullptr, &length, input, 3), base64_too_small);
    EXPECT_EQ(length, 5);

    length = 5;
    EXPECT_EQ(encode_base64(output, &length, input, 3), base64_ok);
    EXPECT_STREQ(output, "QUJD");
}

// A zero or negative input length returns base64_ok without touching the length or the output, not
// even with a NUL.
TEST(EncodeBase64, EmptyInputTouchesNothing) {
    char output[4] = {'x', 'x', 'x', 'x'};
    const uint8_t input[] = {0};
    for (const int32_t input_length : {0, -1}) {
        int32_t length = 77;
        EXPECT_EQ(encode_base64(output, &length, input, input_length), base64_ok);
        EXPECT_EQ(length, 77);
        EXPECT_EQ(output[0], 'x');
    }
}

TEST(EncodeBase64, AgreesWithOpenSslForEveryLengthUpTo300) {
    for (size_t size = 1; size <= 300; ++size) {
        const auto input = random_bytes(size, static_cast<uint32_t>(size));
        std::string text(4 * ((size + 2) / 3) + 1, '\0');
        int32_t length = static_cast<int32_t>(text.size());
        ASSERT_EQ(encode_base64(text.data(), &length, input.data(), static_cast<int32_t>(size)),
                  base64_ok);
        text.resize(static_cast<size_t>(length));
        ASSERT_EQ(text, openssl_base64(input)) << "input of " << size << " bytes";
    }
}

// LF and CR LF may sit anywhere, even between pads. An unfinished last group is dropped without
// error: "QUI" gives nothing and "QUJDRA" gives "ABC".
TEST(DecodeBase64, AcceptedTexts) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QU\r\nJD", "ABC"},
        {"Q\nU\nJ\nD\n", "ABC"},
        {"\r\nQUJD\r\n\n", "ABC"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QQ=\r\n=", "A"},
        {"QUJDRA==", "ABCD"},
        {"QUI", ""},  // an unfinished last group emits nothing
        {"QUJDRA", "ABC"},
        {"QUJ==", "AB"},  // the second pad falls into a group that never
                          // completes
        {"==", ""},
    };
    for (const auto& c : cases) {
        const Decoded decoded = decode(c.text, 16);
        EXPECT_EQ(decoded.result, base64_ok) << "'" << c.text << "'";
        EXPECT_EQ(decoded.bytes, bytes_of(c.bytes)) << "'" << c.text << "'";
    }
}

// Blanks, tabs, a lone CR, non-ASCII bytes, NUL, characters outside the alphabet, data after pads
// and three pads are all refused. Refusal must leave the length as it was.
TEST(DecodeBase64, RefusedTexts) {
    const std::string refused[] = {
        "QU JD",
        "QU\tJD",
        "QU\rJD",
        "QUJD\r",
        "QU-D",
        "QQ=A",
        "Q===",
        "====",
        "QUJD\x80",
        "QUJ\xC3\xA9",
        std::string("QU\0D", 4),
        "QQ==QUJD",
    };
    for (const auto& text : refused) {
        const Decoded decoded = decode(text, 16);
        EXPECT_EQ(decoded.result, base64_invalid) << "'" << text << "'";
        EXPECT_EQ(decoded.length, 16) << "'" << text << "' changed the length";
    }
}

// Long texts go through the decoder's block checks: every byte value at every place of a
// 40-character text must be judged as the single-character rules say (a pad only at the end).
TEST(DecodeBase64, EveryByteValueAtEveryPlaceOfALongText) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Forty characters is ten whole groups, long enough to go through the decoder's block checks.
    const std::string valid = alphabet.substr(3, 40);
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const bool in_alphabet = value != 0 && alphabet.find(byte) != std::string::npos;
        for (size_t place = 0; place < valid.size(); ++place) {
            std::string text = valid;
            text[place] = byte;
            const bool last = place + 1 == valid.size();
            // One byte at one place is allowed only if it is an alphabet character or LF, or '='
            // in the last place. A lone CR is refused, as in RefusedTexts.
            const bool allowed = in_alphabet || byte == '\n' || (last && byte == '=');
            int32_t length = 64;
            uint8_t output[64];
            const int32_t result =
                decode_base64(output, &length, text.data(), static_cast<int32_t>(text.size()));
            ASSERT_EQ(result, allowed ? base64_ok : base64_invalid)
                << "byte " << value << " at place " << place;
        }
    }
}

// The needed size is 3 per group of four significant characters, pads included. "QQ==" needs 3
// though it decodes to one byte, and "QUJDRA==" needs 6.
TEST(DecodeBase64, SizeCheckCountsPads) {
    Decoded decoded = decode("QQ==", 2);
    EXPECT_EQ(decoded.result, base64_too_small);
    EXPECT_EQ(decoded.length, 3);

    decoded = decode("QQ==", 3);
    EXPECT_EQ(decoded.result, base64_ok);
    EXPECT_EQ(decoded.bytes, bytes_of("A"));

    int32_t length = 0;
    EXPECT_EQ(decode_base64(nullptr, &length, "QUJDRA==", 8), base64_too_small);
    EXPECT_EQ(length, 6);
}

// Empty text, or text of nothing but line breaks, returns base64_ok and leaves the length alone,
// as does a negative text length.
TEST(DecodeBase64, NothingSignificantLeavesLengthAlone) {
    for (const std::string text : {"", "\r\n", "\n\n\r\n"}) {
        int32_t length = 0;
        EXPECT_EQ(decode_base64(nullptr, &length, text.data(), static_cast<int32_t>(text.size())),
                  base64_ok)
            << "'" << text << "'";
        EXPECT_EQ(length, 0);
    }
    int32_t length = 9;
    EXPECT_EQ(decode_base64(nullptr, &length, "QUJD", -4), base64_ok);
    EXPECT_EQ(length, 9);
}

// The OpenSSL text is tried as one line and wrapped at 64 characters with CR LF. The size query
// with capacity 0 gives the capacity, and the decode must fit exactly into it.
TEST(DecodeBase64, RoundTripsOpenSslTextWithAndWithoutLineBreaks) {
    for (size_t size = 1; size <= 300; size += 7) {
        const auto input = random_bytes(size, static_cast<uint32_t>(1000 + size));
        const std::string flat = openssl_base64(input);
        std::string wrapped;
        for (size_t start = 0; start < flat.size(); start += 64) {
            wrapped += flat.substr(start, 64) + "\r\n";
        }
        for (const std::string& text : {flat, wrapped}) {
            int32_t capacity = 0;
            ASSERT_EQ(
                decode_base64(nullptr, &capacity, text.data(), static_cast<int32_t>(text.size())),
                base64_too_small);
            const Decoded decoded = decode(text, capacity);
            ASSERT_EQ(decoded.result, base64_ok) << size;
            ASSERT_EQ(decoded.bytes, input) << "input of " << size << " bytes";
        }
    }
}

// Two uppercase digits per byte, then a NUL, so three bytes need seven chars. A zero or negative
// count writes only the NUL.
TEST(HexEncodeUpper, DigitsAndNul) {
    const uint8_t bytes[] = {0x00, 0x9F, 0xFF};
    char output[7];
    std::memset(output, 'x', sizeof output);
    hex_encode_upper(bytes, 3, output);
    EXPECT_STREQ(output, "009FFF");

    for (const int32_t count : {0, -2}) {
        char empty[2] = {'x', 'x'};
        hex_encode_upper(bytes, count, empty);
        EXPECT_EQ(empty[0], '\0');
        EXPECT_EQ(empty[1], 'x');
    }
}

}  // namespace
