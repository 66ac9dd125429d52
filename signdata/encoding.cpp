#include "signdata/encoding.h"

#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>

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

// Two characters per 12 bits, the first in the low byte: the encoder looks up 12 bits at a time.
constexpr std::array<uint16_t, 4096> make_pair_table() {
    std::array<uint16_t, 4096> table{};
    for (int bits = 0; bits < 4096; ++bits) {
        const auto first = static_cast<uint8_t>(base64_alphabet[bits >> 6]);
        const auto second = static_cast<uint8_t>(base64_alphabet[bits & 63]);
        table[bits] = static_cast<uint16_t>(first | (second << 8));
    }
    return table;
}
constexpr std::array<uint16_t, 4096> pair_table = make_pair_table();

constexpr int64_t encoded_size(int64_t input_length) { return 4 * ((input_length + 2) / 3); }

// Writes four characters held first-in-low-byte; one store where the byte order allows.
inline void put_quad(char* output, uint32_t characters) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(output, &characters, 4);
    } else {
        for (int index = 0; index < 4; ++index) {
            output[index] = static_cast<char>(characters >> (8 * index));
        }
    }
}

inline uint32_t quad_of(uint32_t bits) {
    return pair_table[(bits >> 12) & 0xFFF] | (uint32_t{pair_table[bits & 0xFFF]} << 16);
}

void encode_groups(const uint8_t* input, int32_t groups, char* output) {
    for (int32_t group = 0; group < groups; ++group, input += 3, output += 4) {
        put_quad(output,
                 quad_of((uint32_t{input[0]} << 16) | (uint32_t{input[1]} << 8) | input[2]));
    }
}

// The 1 or 2 bytes after the last whole group, zero-padded and completed with "=".
void encode_tail(const uint8_t* input, int32_t remaining, char* output) {
    const uint32_t second = remaining == 2 ? input[1] : 0;
    const uint32_t bits = (uint32_t{input[0]} << 16) | (second << 8);
    const uint32_t characters = quad_of(bits);
    output[0] = static_cast<char>(characters);
    output[1] = static_cast<char>(characters >> 8);
    output[2] = remaining == 2 ? static_cast<char>(characters >> 16) : '=';
    output[3] = '=';
}

struct Base64Scan {
    int32_t significant = 0;  // alphabet characters and pads
    int32_t pads = 0;
    bool has_line_breaks = false;
};

inline uint8_t class_of(const uint8_t* text, int32_t position) {
    return decode_table[text[position]];
}

// Whether sixteen characters are all alphabet, tested eight at a time in 64-bit words:
// for bytes below 0x80, adding 0x80 - low sets a byte's top bit exactly when it is >= low.
constexpr int32_t check_block_size = 16;
constexpr uint64_t every_byte = 0x0101010101010101u;
constexpr uint64_t top_bits = 0x8080808080808080u;

constexpr uint64_t bytes_in_range(uint64_t word, uint8_t low, uint8_t high) {
    const uint64_t at_least_low = word + every_byte * (0x80u - low);
    const uint64_t above_high = word + every_byte * (0x7Fu - high);
    return at_least_low & ~above_high;
}

// Top bit of each byte set where the byte is in the alphabet: OR 0x20 folds upper-case
// letters onto lower-case ones (and nothing else onto them), OR 0x04 folds "+" onto "/".
constexpr uint64_t alphabet_bytes(uint64_t word) {
    return (bytes_in_range(word | every_byte * 0x20, 'a', 'z') | bytes_in_range(word, '0', '9') |
            bytes_in_range(word | every_byte * 0x04, '/', '/')) &
           top_bits;
}

inline bool is_alphabet_block(const uint8_t* block) {
    uint64_t first;
    uint64_t second;
    std::memcpy(&first, block, sizeof first);
    std::memcpy(&second, block + sizeof first, sizeof second);
    if (((first | second) & top_bits) != 0) return false;
    return (alphabet_bytes(first) & alphabet_bytes(second)) == top_bits;
}

// Length of the run of alphabet characters from `position`.
int32_t alphabet_run(const uint8_t* text, int32_t position, int32_t text_length) {
    int32_t end = position;
    while (text_length - end >= check_block_size && is_alphabet_block(text + end)) {
        end += check_block_size;
    }
    while (end < text_length && class_of(text, end) < 64) ++end;
    return end - position;
}

bool is_skipped_break(const uint8_t* text, int32_t position, int32_t text_length) {
    const uint8_t cls = class_of(text, position);
    if (cls == class_line_feed) return true;
    return cls == class_carriage_return && position + 1 < text_length &&
           class_of(text, position + 1) == class_line_feed;
}

// Checks the text and counts its significant characters; false on a character not
// allowed at its place.
bool scan_base64(const uint8_t* text, int32_t text_length, Base64Scan* scan) {
    int32_t significant = 0;
    int32_t pads = 0;
    bool has_line_breaks = false;
    int32_t position = 0;
    while (position < text_length) {
        if (pads == 0) {
            const int32_t run = alphabet_run(text, position, text_length);
            significant += run;
            position += run;
            if (position == text_length) break;
        }
        const uint8_t cls = class_of(text, position);
        if (is_skipped_break(text, position, text_length)) {
            has_line_breaks = true;
        } else if (cls == class_pad && pads < 2) {
            ++pads;
            ++significant;
        } else {
            return false;
        }
        ++position;
    }
    *scan = {significant, pads, has_line_breaks};
    return true;
}

// The bits of one character at each of the four places of a group (a pad gives zero bits):
// a group's 24 bits are then four look-ups joined by OR.
constexpr std::array<std::array<uint32_t, 256>, 4> make_placed_table() {
    std::array<std::array<uint32_t, 256>, 4> table{};
    for (int place = 0; place < 4; ++place) {
        for (int byte = 0; byte < 256; ++byte) {
            const uint8_t cls = decode_table[byte];
            table[place][byte] = cls < 64 ? uint32_t{cls} << (18 - 6 * place) : 0;
        }
    }
    return table;
}
constexpr std::array<std::array<uint32_t, 256>, 4> placed_table = make_placed_table();

constexpr uint64_t swap_bytes(uint64_t value) {
#if defined(__GNUC__)
    return __builtin_bswap64(value);
#else
    value = ((value & 0x00FF00FF00FF00FFu) << 8) | ((value >> 8) & 0x00FF00FF00FF00FFu);
    value = ((value & 0x0000FFFF0000FFFFu) << 16) | ((value >> 16) & 0x0000FFFF0000FFFFu);
    return (value << 32) | (value >> 32);
#endif
}

// Writes the eight bytes of `value` from its top byte down in one store.
inline void put_big_endian(uint64_t value, uint8_t* output) {
    if constexpr (std::endian::native == std::endian::little) value = swap_bytes(value);
    std::memcpy(output, &value, sizeof value);
}

// Eight characters as one word, the first in the lowest byte, so the look-ups index
// from a register instead of loading each character.
inline uint64_t load_eight(const uint8_t* text) {
    uint64_t word;
    std::memcpy(&word, text, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = swap_bytes(word);
    return word;
}

// The 24 bits of a group whose four characters are held first-in-low-byte.
inline uint32_t word_group_bits(uint32_t four) {
    return placed_table[0][four & 0xFF] | placed_table[1][(four >> 8) & 0xFF] |
           placed_table[2][(four >> 16) & 0xFF] | placed_table[3][four >> 24];
}

inline uint32_t group_bits(const uint8_t* group) {
    return word_group_bits(uint32_t{group[0]} | (uint32_t{group[1]} << 8) |
                           (uint32_t{group[2]} << 16) | (uint32_t{group[3]} << 24));
}

// Writes the six bytes of the two groups in `eight` and two spare bytes behind them.
inline void put_two_groups(uint64_t eight, uint8_t* output) {
    const uint64_t bits = (uint64_t{word_group_bits(static_cast<uint32_t>(eight))} << 24) |
                          word_group_bits(static_cast<uint32_t>(eight >> 32));
    put_big_endian(bits << 16, output);
}

// Emits `bytes` (1 to 3) of a group's 24 bits.
void emit_group(uint32_t bits, int32_t bytes, uint8_t* output) {
    output[0] = static_cast<uint8_t>(bits >> 16);
    if (bytes > 1) output[1] = static_cast<uint8_t>(bits >> 8);
    if (bytes > 2) output[2] = static_cast<uint8_t>(bits);
}

int32_t bytes_in_group(const uint8_t* group, int32_t pads_before) {
    int32_t pads = pads_before;
    for (int index = 0; index < 4; ++index) pads += group[index] == '=' ? 1 : 0;
    return 3 - pads;
}

// Text without line breaks: every character is significant and checked already. Only
// the last whole group can hold pads.
int32_t decode_contiguous(const uint8_t* text, int32_t text_length, uint8_t* output) {
    const int32_t groups = text_length / 4;
    if (groups == 0) return 0;
    int32_t written = 0;
    int32_t group = 0;
    // Two groups at a time; their two spare bytes land where the next group writes all three.
    for (; group + 3 < groups; group += 2, text += 8, written += 6) {
        put_two_groups(load_eight(text), output + written);
    }
    for (; group + 1 < groups; ++group, text += 4, written += 3) {
        emit_group(group_bits(text), 3, output + written);
    }
    const int32_t bytes_out = bytes_in_group(text, 0);
    emit_group(group_bits(text), bytes_out, output + written);
    return written + bytes_out;
}

// Text with line breaks: skip every CR and LF (the scan allowed only CR LF pairs).
int32_t decode_with_breaks(const uint8_t* text, int32_t text_length, uint8_t* output) {
    uint8_t group[4];
    int32_t collected = 0;
    int32_t pads_seen = 0;
    int32_t written = 0;
    for (int32_t position = 0; position < text_length; ++position) {
        const uint8_t cls = class_of(text, position);
        if (cls == class_line_feed || cls == class_carriage_return) continue;
        group[collected++] = text[position];
        if (collected < 4) continue;
        const int32_t bytes_out = bytes_in_group(group, pads_seen);
        pads_seen = 3 - bytes_out;
        emit_group(group_bits(group), bytes_out, output + written);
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
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    Base64Scan scan;
    if (!scan_base64(bytes, text_length, &scan)) return base64_invalid;
    if (scan.significant == 0) return base64_ok;
    const auto needed = static_cast<int32_t>((int64_t{6} * scan.significant + 7) / 8);
    if (output == nullptr || *length < needed) {
        *length = needed;
        return base64_too_small;
    }
    *length = scan.has_line_breaks ? decode_with_breaks(bytes, text_length, output)
                                   : decode_contiguous(bytes, text_length, output);
    return base64_ok;
}

void hex_encode_upper(const uint8_t* bytes, int32_t count, char* output) {
    for (int32_t index = 0; index < count; ++index) {
        output[2 * index] = hex_digits[bytes[index] >> 4];
        output[2 * index + 1] = hex_digits[bytes[index] & 0x0F];
    }
    output[count > 0 ? 2 * count : 0] = '\0';
}
