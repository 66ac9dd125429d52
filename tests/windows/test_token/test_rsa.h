// RSA for the Windows token tests, where mingw-w64 has no OpenSSL: the raw RSA operation on
// the committed fixture keys, PKCS#1 v1.5 block type 1, and SHA-1 from Windows' own
// CryptoAPI (an implementation independent of the plug-in's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using TestBytes = std::vector<uint8_t>;

struct TestRsaKey {
    TestBytes modulus;
    TestBytes public_exponent;
    TestBytes private_exponent;  // empty for a public key
};

// The key of an RSA private key in PKCS#8 or PKCS#1 DER (`openssl pkey -outform DER` writes
// either, by version); false when the bytes are not one.
bool test_rsa_private_key(const TestBytes& der, TestRsaKey* key);
// The public key of an X.509 certificate with an RSA key; false otherwise.
bool test_rsa_certificate_key(const TestBytes& der, TestRsaKey* key);

// base^exponent mod modulus, as many bytes as the modulus; empty when the base is not below
// the modulus or the modulus is even.
TestBytes test_rsa_power(const TestBytes& base, const TestBytes& exponent,
                         const TestBytes& modulus);

// PKCS#1 v1.5 block type 1 of `size` bytes around `data`; empty when it does not fit.
TestBytes test_rsa_pad(const TestBytes& data, size_t size);
// The data of a block type 1; empty when the block is not one.
TestBytes test_rsa_unpad(const TestBytes& block);

// SHA-1 DigestInfo (the DER prefix of RFC 8017 before the digest) of `data`.
TestBytes test_sha1_digest_info(const uint8_t* data, size_t length);
// SHA-1 of `data` by the CryptoAPI of the system (Wine's rsaenh under Wine).
TestBytes test_sha1(const uint8_t* data, size_t length);
