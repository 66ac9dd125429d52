// Under Wine the portable tests compare with Windows' own tables instead of glibc's iconv:
// UTF-8 to ISO 8859-2 here is code page 28592 through the system's conversion calls, for one
// whole input at a time, as the tests call it.
#pragma once

#include <windows.h>

#include <cstring>

using iconv_t = void*;

inline iconv_t iconv_open(const char* to, const char* from) {
    const bool known = std::strcmp(to, "ISO-8859-2") == 0 && std::strcmp(from, "UTF-8") == 0;
    return reinterpret_cast<iconv_t>(known ? 28592 : -1);
}

// Converts all of the input or nothing: (size_t)-1 when a character has no byte in the code
// page (no best-fit substitutes) or the input is not UTF-8.
inline size_t iconv(iconv_t, char** in, size_t* in_left, char** out, size_t* out_left) {
    wchar_t wide[16];
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, *in,
                                          static_cast<int>(*in_left), wide, 16);
    if (count <= 0) return static_cast<size_t>(-1);
    BOOL defaulted = FALSE;
    const int written = WideCharToMultiByte(28592, WC_NO_BEST_FIT_CHARS, wide, count, *out,
                                            static_cast<int>(*out_left), nullptr, &defaulted);
    if (written <= 0 || defaulted) return static_cast<size_t>(-1);
    *in += *in_left;
    *in_left = 0;
    *out += written;
    *out_left -= static_cast<size_t>(written);
    return 0;
}

inline int iconv_close(iconv_t) { return 0; }
