// Under Wine the portable tests compare with Windows' own implementations instead of OpenSSL,
// which mingw-w64 lacks: Base64 here is crypt32's, as far as the tests call it.
#pragma once

#include <windows.h>

// Writes the Base64 of `length` bytes and a NUL to `text`; the count of characters, or -1.
inline int EVP_EncodeBlock(unsigned char* text, const unsigned char* bytes, int length) {
    if (length == 0) {
        text[0] = '\0';
        return 0;
    }
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = static_cast<DWORD>(4 * ((length + 2) / 3) + 1);
    if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(length), flags,
                              reinterpret_cast<char*>(text), &size)) {
        return -1;
    }
    return static_cast<int>(size);
}
