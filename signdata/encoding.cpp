#include "signdata/encoding.h"

#include <array>
#include <climits>
#include <cstddef>

namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char hex_digits[] = "0123456789ABCDEF";

// Classes of a text byte for decoding: 0..63 its value, then the three non-value classes.
constexpr uint8_t class_pad = 64;
constexpr uint8_t class_line_feed = 65;
constexpr uint8_t class_carriage_return = 66;
constexpr uint8_t class_invalid = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = class_invalid;
    for (int value = 0; value < 64; ++value) {
        table[static_cast<uint8_t>(base64_alphabet[value])] = static_cast<uint8_t>(value);
    }
    table['='] = class_pad;
    table['\n'] = class_line_feed;
    table['\r'] = class_carriage_return;
    return table;
}
constexpr std::array<uint8_t, 256> decode_table = make_decode_table();

// Two characters per byte pair index: the encoder looks up 12 bits at a time.
constexpr std::array<uint16_t, 4096> make_pair_table() {
    std::array<uint16_t, 4096> table{};
    for (int bits = 0; bits < 4096; ++bits) {
        const auto high = static_cast<uint8_t>(base64_alphabet[bits >> 6]);
        const auto low = static_cast<uint8_t>(base64_alphabet[bits & 63]);
        // Stored in memory order so a plain two-byte copy writes them.
        table[bits] = static_cast<uint16_t>(high | (low << 8));
    }
    return table;
}
constexpr std::array<uint16_t, 4096> pair_table = make_pair_table();

constexpr int64_t encoded_size(int64_t input_length) { return 4 * ((input_length + 2) / 3); }

void put_pair(char* output, uint32_t twelve_bits) {
    const uint16_t pair = pair_table[twelve_bits & 0xFFF];
    output[0] = static_cast<char>(pair & 0xFF);
    output[1] = static_cast<char>(pair >> 8);
}

void encode_groups(const uint8_t* input, int32_t groups, char* output) {
    for (int32_t group = 0; group < groups; ++group, input += 3, output += 4) {
        const uint32_t bits = (uint32_t{input[0]} << 16) | (uint32_t{input[1]} << 8) | input[2];
        put_pair(output, bits >> 12);
        put_pair(output + 2, bits);
    }
}

// The 1 or 2 bytes after the last whole group, zero-padded and completed with "=".
void encode_tail(const uint8_t* input, int32_t remaining, char* output) {
    const uint32_t second = remaining == 2 ? input[1] : 0;
    const uint32_t bits = (uint32_t{input[0]} << 16) | (second << 8);
    put_pair(output, bits >> 12);
    output[2] = remaining == 2 ? base64_alphabet[(bits >> 6) & 63] : '=';
    output[3] = '=';
}

struct Base64Scan {
    int32_t significant = 0;  // alphabet characters and pads
    int32_t pads = 0;
    bool has_line_breaks = false;
};

bool is_skipped_break(const char* text, int32_t position, int32_t text_length) {
    const uint8_t cls = decode_table[static_cast<uint8_t>(text[position])];
    if (cls == class_line_feed) return true;
    return cls == class_carriage_return && position + 1 < text_length && text[position + 1] == '\n';
}

// Checks the text and counts its significant characters; false on a character not
// allowed at its place.
bool scan_base64(const char* text, int32_t text_length, Base64Scan* scan) {
    int32_t position = 0;
    while (position < text_length) {
        // Fast path: four alphabet characters in a row, while no pad has been seen.
        if (scan->pads == 0 && position + 4 <= text_length) {
            const auto* quad = reinterpret_cast<const uint8_t*>(text + position);
            if ((decode_table[quad[0]] | decode_table[quad[1]] | decode_table[quad[2]] |
                 decode_table[quad[3]]) < 64) {
                scan->significant += 4;
                position += 4;
                continue;
            }
        }
        const uint8_t cls = decode_table[static_cast<uint8_t>(text[position])];
        if (is_skipped_break(text, position, text_length)) {
            scan->has_line_breaks = true;
        } else if (cls == class_pad) {
            if (++scan->pads > 2) return false;
            ++scan->significant;
        } else if (cls < 64 && scan->pads == 0) {
            ++scan->significant;
        } else {
            return false;
        }
        ++position;
    }
    return true;
}

// Emits `bytes` (1 to 3) of a group of four 6-bit values; a pad's class masks to zero bits.
void emit_group(const uint8_t classes[4], int32_t bytes, uint8_t* output) {
    const uint32_t bits = (uint32_t{classes[0] & 63u} << 18) | (uint32_t{classes[1] & 63u} << 12) |
                          (uint32_t{classes[2] & 63u} << 6) | (classes[3] & 63u);
    output[0] = static_cast<uint8_t>(bits >> 16);
    if (bytes > 1) output[1] = static_cast<uint8_t>(bits >> 8);
    if (bytes > 2) output[2] = static_cast<uint8_t>(bits);
}

int32_t bytes_in_group(const uint8_t classes[4], int32_t pads_before) {
    int32_t pads = pads_before;
    for (int index = 0; index < 4; ++index) pads += classes[index] == class_pad ? 1 : 0;
    return 3 - pads;
}

// Text without line breaks: every character is significant and checked already.
int32_t decode_contiguous(const char* text, int32_t text_length, uint8_t* output) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const int32_t groups = text_length / 4;
    int32_t written = 0;
    for (int32_t group = 0; group + 1 < groups; ++group, bytes += 4, written += 3) {
        const uint32_t bits = (uint32_t{decode_table[bytes[0]]} << 18) |
                              (uint32_t{decode_table[bytes[1]]} << 12) |
                              (uint32_t{decode_table[bytes[2]]} << 6) | decode_table[bytes[3]];
        output[written] = static_cast<uint8_t>(bits >> 16);
        output[written + 1] = static_cast<uint8_t>(bits >> 8);
        output[written + 2] = static_cast<uint8_t>(bits);
    }
    if (groups == 0) return 0;
    const uint8_t last[4] = {decode_table[bytes[0]], decode_table[bytes[1]], decode_table[bytes[2]],
                             decode_table[bytes[3]]};
    const int32_t bytes_out = bytes_in_group(last, 0);
    emit_group(last, bytes_out, output + written);
    return written + bytes_out;
}

// Text with line breaks: skip every CR and LF (the scan allowed only CR LF pairs).
int32_t decode_with_breaks(const char* text, int32_t text_length, uint8_t* output) {
    uint8_t group[4];
    int32_t collected = 0;
    int32_t pads_seen = 0;
    int32_t written = 0;
    for (int32_t position = 0; position < text_length; ++position) {
        const uint8_t cls = decode_table[static_cast<uint8_t>(text[position])];
        if (cls == class_line_feed || cls == class_carriage_return) continue;
        group[collected++] = cls;
        if (collected < 4) continue;
        const int32_t bytes_out = bytes_in_group(group, pads_seen);
        for (const uint8_t value : group) pads_seen += value == class_pad ? 1 : 0;
        emit_group(group, bytes_out, output + written);
        written += bytes_out;
        collected = 0;
    }
    return written;
}

}  // namespace

int32_t encode_base64(char* output, int32_t* length, const uint8_t* input, int32_t input_length) {
    // A negative input length is taken as empty, like 0.
    if (input_length <= 0) return base64_ok;
    if (length == nullptr || input == nullptr) return base64_invalid;
    const int64_t characters = encoded_size(input_length);
    // A text whose size cannot be stated in the in/out length is refused outright.
    if (characters + 1 > INT32_MAX) return base64_invalid;
    if (output == nullptr || *length < characters + 1) {
        *length = static_cast<int32_t>(characters + 1);
        return base64_too_small;
    }
    const int32_t groups = input_length / 3;
    const int32_t remaining = input_length % 3;
    encode_groups(input, groups, output);
    if (remaining != 0) encode_tail(input + 3 * groups, remaining, output + 4 * groups);
    output[characters] = '\0';
    *length = static_cast<int32_t>(characters);
    return base64_ok;
}

int32_t decode_base64(uint8_t* output, int32_t* length, const char* text, int32_t text_length) {
    if (text_length <= 0) return base64_ok;
    if (length == nullptr || text == nullptr) return base64_invalid;
    Base64Scan scan;
    if (!scan_base64(text, text_length, &scan)) return base64_invalid;
    if (scan.significant == 0) return base64_ok;
    const auto needed = static_cast<int32_t>((int64_t{6} * scan.significant + 7) / 8);
    if (output == nullptr || *length < needed) {
        *length = needed;
        return base64_too_small;
    }
    *length = scan.has_line_breaks ? decode_with_breaks(text, text_length, output)
                                   : decode_contiguous(text, text_length, output);
    return base64_ok;
}

void hex_encode_upper(const uint8_t* bytes, int32_t count, char* output) {
    for (int32_t index = 0; index < count; ++index) {
        output[2 * index] = hex_digits[bytes[index] >> 4];
        output[2 * index + 1] = hex_digits[bytes[index] & 0x0F];
    }
    output[count > 0 ? 2 * count : 0] = '\0';
}
