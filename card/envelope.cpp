#include "card/envelope.h"

#include <cstring>

#include "card/state.h"
#include "signdata/encoding.h"
#include "signdata/sha1.h"

namespace {

uint8_t* const envelope_buffer = card_state.envelope_buffer;
int32_t& envelope_length = card_state.envelope_length;

constexpr uint8_t der_octet_string = 0x04;
constexpr uint8_t der_sequence = 0x30;
// 04 14 digest 04 81 80 signature.
constexpr int32_t envelope_content_size = 2 + sha1_digest_size + 3 + envelope_signature_size;
// Bytes of the envelope's Base64 text (no padding: 156 is a multiple of 3).
constexpr int32_t envelope_text_size = 4 * ((envelope_size + 2) / 3);
static_assert(envelope_size + envelope_text_size + 1 <= envelope_buffer_size);

// DER definite length: short form below 128, then one or two length bytes after 81 / 82.
int32_t der_length_bytes(int32_t n, uint8_t* output) {
    if (n < 0x80) {
        output[0] = static_cast<uint8_t>(n);
        return 1;
    }
    if (n < 0x100) {
        output[0] = 0x81;
        output[1] = static_cast<uint8_t>(n);
        return 2;
    }
    output[0] = 0x82;
    output[1] = static_cast<uint8_t>(n >> 8);
    output[2] = static_cast<uint8_t>(n & 0xFF);
    return 3;
}

}  // namespace

int der_put_tlv(uint8_t tag, const uint8_t* content, int32_t n, uint8_t* output,
                int32_t* out_length) {
    // Lengths beyond the two-byte form, or negative, have no encoding here.
    if (n < 0 || n > 0xFFFF || output == nullptr || out_length == nullptr) return 0;
    if (n > 0 && content == nullptr) return 0;
    output[0] = tag;
    const int32_t header = 1 + der_length_bytes(n, output + 1);
    if (n > 0) std::memmove(output + header, content, static_cast<size_t>(n));
    *out_length = header + n;
    return 1;
}

int card_build_envelope(const uint8_t* answer, const uint8_t* digest) {
    card_envelope_clear();
    if (answer == nullptr || digest == nullptr) return 0;
    uint8_t content[envelope_content_size];
    int32_t written = 0;
    int32_t part = 0;
    der_put_tlv(der_octet_string, digest, sha1_digest_size, content, &part);
    written += part;
    der_put_tlv(der_octet_string, answer, envelope_signature_size, content + written, &part);
    written += part;
    der_put_tlv(der_sequence, content, written, envelope_buffer, &envelope_length);
    return 1;
}

int card_envelope_base64(char* output, int32_t* out_length) {
    if (output == nullptr || out_length == nullptr || envelope_length != envelope_size) return 0;
    // The text is built behind the envelope first, so a caller's area too small for it
    // stays untouched.
    char* text = reinterpret_cast<char*>(envelope_buffer + envelope_size);
    int32_t text_length = envelope_buffer_size - envelope_size;
    if (encode_base64(text, &text_length, envelope_buffer, envelope_size) != base64_ok) return 0;
    if (*out_length < text_length + 1) return 0;
    std::memcpy(output, text, static_cast<size_t>(text_length) + 1);
    *out_length = text_length;
    return 1;
}

void card_envelope_clear() {
    std::memset(envelope_buffer, 0, envelope_buffer_size);
    envelope_length = 0;
}
