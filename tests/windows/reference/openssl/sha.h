// Under Wine the portable tests compare with Windows' own implementations instead of OpenSSL,
// which mingw-w64 lacks: SHA-1 here is the system's CryptoAPI (Wine's rsaenh), as far as the
// tests call it.
#pragma once

#include <cstring>

#include "tests/windows/test_token/test_rsa.h"

#define SHA_DIGEST_LENGTH 20

inline unsigned char* SHA1(const unsigned char* data, size_t length, unsigned char* digest) {
    const TestBytes bytes = test_sha1(data, length);
    if (bytes.size() != SHA_DIGEST_LENGTH) return nullptr;
    std::memcpy(digest, bytes.data(), bytes.size());
    return digest;
}
