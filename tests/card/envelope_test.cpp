/*
 * Checks the DER envelope the card driver builds from a SHA-1 digest and the card's signature
 * answer. der_put_tlv writes one tag-length-value element, and card_build_envelope keeps the
 * finished bytes in the shared card_state. card_envelope_base64 turns those bytes into text in a
 * caller's buffer. The fixture prepares an answer and a digest before each test and clears the
 * envelope after it, since card_state outlives a single test.
 */
#include "card/envelope.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "card/state.h"
#include "signdata/sha1.h"

namespace {

struct TlvCase {
    int32_t n;
    std::vector<uint8_t> header;  // tag and length bytes
};

TEST(DerPutTlv, LengthForms) {
    // One length byte is used up to 127, 0x81 and one byte from 128 to 255, and 0x82 and two bytes
    // up to 65535, so 1000 becomes 82 03 E8.
    const TlvCase cases[] = {
        {0, {0x04, 0x00}},
        {1, {0x04, 0x01}},
        {127, {0x04, 0x7F}},
        {128, {0x04, 0x81, 0x80}},
        {255, {0x04, 0x81, 0xFF}},
        {256, {0x04, 0x82, 0x01, 0x00}},
        {1000, {0x04, 0x82, 0x03, 0xE8}},
        {65535, {0x04, 0x82, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> content(static_cast<size_t>(c.n), 0x5A);
        // The 8 spare bytes are filled with 0xEE, so a write past the element shows up as a
        // changed sentinel.
        std::vector<uint8_t> output(content.size() + 8, 0xEE);
        int32_t out_length = -1;
        ASSERT_EQ(der_put_tlv(0x04, content.data(), c.n, output.data(), &out_length), 1) << c.n;
        EXPECT_EQ(out_length, static_cast<int32_t>(c.header.size()) + c.n) << c.n;
        EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + c.header.size()), c.header)
            << "length bytes for n = " << c.n;
        EXPECT_EQ(
            std::vector<uint8_t>(output.begin() + c.header.size(), output.begin() + out_length),
            content)
            << c.n;
        EXPECT_EQ(output[out_length], 0xEE) << "written past the element for n = " << c.n;
    }
}

TEST(DerPutTlv, RefusesLengthsItCannotEncode) {
    uint8_t content[1] = {0};
    uint8_t output[8];
    // Both lengths are outside what the encoder accepts: the call fails and out_length keeps its
    // 99.
    for (const int32_t n : {-1, 65536}) {
        int32_t out_length = 99;
        EXPECT_EQ(der_put_tlv(0x04, content, n, output, &out_length), 0) << n;
        EXPECT_EQ(out_length, 99) << n;
    }
}

class Envelope : public ::testing::Test {
protected:
    void SetUp() override {
        // Every answer byte differs from its neighbours, and the answer is 16 bytes longer than a
        // signature, so the layout shows which bytes were copied.
        for (int index = 0; index < envelope_signature_size + 16; ++index) {
            answer[index] = static_cast<uint8_t>(0xC0 + index);
        }
        digest_sha1("amount=10&nonstandard=&id=7", 27, digest);
    }
    void TearDown() override { card_envelope_clear(); }

    std::string text_of_envelope() {
        char text[envelope_buffer_size];
        int32_t length = sizeof text;
        EXPECT_EQ(card_envelope_base64(text, &length), 1);
        return std::string(text, static_cast<size_t>(length));
    }

    uint8_t answer[envelope_signature_size + 16];  // a card answer longer than the signature
    uint8_t digest[sha1_digest_size];
};

TEST_F(Envelope, ByteLayout) {
    ASSERT_EQ(card_build_envelope(answer, digest), 1);
    ASSERT_EQ(card_state.envelope_length, envelope_size);
    // The digest element (04 14 and 20 bytes) is 22 bytes and the signature element (04 81 80 and
    // 128 bytes) is 131, so the sequence holds 153 = 0x99 and needs the 81 99 length form.
    std::vector<uint8_t> expected = {0x30, 0x81, 0x99, 0x04, 0x14};
    expected.insert(expected.end(), digest, digest + sha1_digest_size);
    expected.insert(expected.end(), {0x04, 0x81, 0x80});
    expected.insert(expected.end(), answer, answer + envelope_signature_size);
    EXPECT_EQ(std::vector<uint8_t>(card_state.envelope_buffer,
                                   card_state.envelope_buffer + envelope_size),
              expected);
}

TEST_F(Envelope, TextIs208CharactersOfStandardBase64) {
    ASSERT_EQ(card_build_envelope(answer, digest), 1);
    const std::string text = text_of_envelope();
    // The 156 envelope bytes are 52 groups of three, so they make 208 Base64 characters with no
    // padding.
    ASSERT_EQ(text.size(), 208u);

    unsigned char reference[209];
    EVP_EncodeBlock(reference, card_state.envelope_buffer, envelope_size);
    EXPECT_EQ(text, reinterpret_cast<char*>(reference));
}

TEST_F(Envelope, TextStartsWithFixedPrefixAndDigestBits) {
    const struct {
        uint8_t first_digest_byte;
        char seventh;
    } cases[] = {{0x00, 'Q'}, {0x3F, 'Q'}, {0x40, 'R'}, {0x80, 'S'}, {0xFF, 'T'}};
    for (const auto& c : cases) {
        digest[0] = c.first_digest_byte;
        ASSERT_EQ(card_build_envelope(answer, digest), 1);
        const std::string text = text_of_envelope();
        EXPECT_EQ(text.substr(0, 7), std::string("MIGZBB") + c.seventh)
            << "first digest byte " << int{c.first_digest_byte};
    }
}

TEST_F(Envelope, TooSmallAreaIsLeftUntouched) {
    ASSERT_EQ(card_build_envelope(answer, digest), 1);
    char text[envelope_buffer_size];
    std::memset(text, 'x', sizeof text);
    // The text needs 208 characters and a NUL, so up to 208 the call refuses, keeps the length and
    // writes nothing.
    for (const int32_t capacity : {0, 100, 208}) {
        int32_t length = capacity;
        EXPECT_EQ(card_envelope_base64(text, &length), 0) << capacity;
        EXPECT_EQ(length, capacity);
        EXPECT_EQ(text[0], 'x') << "written into an area of " << capacity;
    }
    // At 209 the text fits exactly, with the NUL at index 208 and the byte after it untouched.
    int32_t length = 209;
    EXPECT_EQ(card_envelope_base64(text, &length), 1);
    EXPECT_EQ(length, 208);
    EXPECT_EQ(text[208], '\0');
    EXPECT_EQ(text[209], 'x');
}

TEST_F(Envelope, ClearForgetsTheEnvelope) {
    ASSERT_EQ(card_build_envelope(answer, digest), 1);
    card_envelope_clear();
    EXPECT_EQ(card_state.envelope_length, 0);
    for (const uint8_t byte : card_state.envelope_buffer) ASSERT_EQ(byte, 0);
    char text[envelope_buffer_size];
    int32_t length = sizeof text;
    EXPECT_EQ(card_envelope_base64(text, &length), 0) << "no envelope is held after clearing";
}

}  // namespace
