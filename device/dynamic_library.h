// The platform's dynamic loader, kept behind three calls so the device layer and the
// token driver stay free of platform headers.
#pragma once

// Loads a library by bare file name through the loader's usual search; null on failure.
void* library_open(const char* name);
// The address of an exported symbol, or null.
void* library_symbol(void* library, const char* name);
void library_close(void* library);

// The token vendors' PKCS#11 library file names on this platform, in the order tried.
inline constexpr int token_library_count = 2;
extern const char* const token_library_names[token_library_count];
