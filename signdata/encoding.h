// Base64 (RFC 4648 section 4) and upper-case hexadecimal.
#pragma once

#include <cstdint>

// Result codes of the Base64 functions. On 16 the in/out length holds the size needed.
inline constexpr int32_t base64_ok = 0;
inline constexpr int32_t base64_too_small = 16;
inline constexpr int32_t base64_invalid = 18;

// `length` carries the output capacity in and the characters written out (NUL not
// counted); the output gets a terminating NUL.
int32_t encode_base64(char* output, int32_t* length, const uint8_t* input, int32_t input_length);
// `output` may be null with *length 0 to ask for the size needed.
int32_t decode_base64(uint8_t* output, int32_t* length, const char* text, int32_t text_length);
// Writes 2 * count characters and a NUL: output must hold 2 * count + 1 bytes.
void hex_encode_upper(const uint8_t* bytes, int32_t count, char* output);
