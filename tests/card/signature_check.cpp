/*
 * Decodes a Base64 text signature and checks it as a DER envelope: a SHA-1 digest of the signed
 * text, then a 128-byte signature that OpenSSL must verify over that text with the card's public
 * key.
 */
#include "tests/card/signature_check.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <memory>

ByteVector decode_base64_text(const std::string& text) {
    ByteVector bytes(text.size());
    int size = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the bytes the padding stands for.
    size_t padding = text.empty() ? 0 : text.size() - text.find_last_not_of('=') - 1;
    // EVP_DecodeBlock turns "QQ==" into 3 bytes, 2 of them padding, which leaves 1. A negative
    // result from invalid input gives an empty vector.
    bytes.resize(size < 0 ? 0 : static_cast<size_t>(size) - padding);
    return bytes;
}

void verify_envelope(const std::string& base64, const std::string& signed_text, EVP_PKEY* key) {
    // 208 Base64 characters are 156 bytes, and 30 81 99 opens a sequence of 0x99 = 153 bytes, so 3
    // + 153 = 156.
    ASSERT_EQ(base64.size(), 208u) << base64;
    ByteVector envelope = decode_base64_text(base64);
    ASSERT_EQ(envelope.size(), 156u);
    EXPECT_EQ(bytes_hex(envelope.data(), 5), "30 81 99 04 14");
    // After the 5-byte header and the 20-byte digest, offset 25 holds the header of the 128-byte
    // signature, which starts at offset 28.
    EXPECT_EQ(bytes_hex(envelope.data() + 25, 3), "04 81 80");
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(signed_text.data()), signed_text.size(), digest);
    EXPECT_EQ(bytes_hex(envelope.data() + 5, 20), bytes_hex(digest, sizeof digest));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key), 1);
    EXPECT_EQ(
        EVP_DigestVerify(context.get(), envelope.data() + 28, 128,
                         reinterpret_cast<const uint8_t*>(signed_text.data()), signed_text.size()),
        1)
        << "the signature does not verify for: " << signed_text;
}
