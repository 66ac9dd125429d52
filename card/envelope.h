// The DER envelope of a card text signature: the SHA-1 digest and the 128-byte RSA
// signature, sent to the page as 208 Base64 characters. The envelope is built in
// card_state.envelope_buffer (card/state.h).
// Results: 1 on success, 0 when the arguments or the held envelope cannot be encoded.
#pragma once

#include <cstdint>

inline constexpr int32_t envelope_buffer_size = 1024;
inline constexpr int32_t envelope_size = 156;
inline constexpr int32_t envelope_signature_size = 128;

int der_put_tlv(uint8_t tag, const uint8_t* content, int32_t n, uint8_t* output,
                int32_t* out_length);
// `answer` holds at least envelope_signature_size bytes; `digest` 20 bytes.
int card_build_envelope(const uint8_t* answer, const uint8_t* digest);
// Writes the Base64 text of the held envelope and a NUL; *out_length carries the
// capacity in and the characters written out.
int card_envelope_base64(char* output, int32_t* out_length);
// Clears envelope_buffer and envelope_length after use.
void card_envelope_clear();
