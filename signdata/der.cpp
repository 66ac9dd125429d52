/*
 * Reads the DER elements of a certificate one at a time from a byte cursor bounded by `end`.
 * der_read_length checks every length against the bytes left, and der_expect_tag joins a tag check
 * to it. The value readers go through content_of, so they can inspect an element's content before
 * moving the caller's cursor past it. Each reader writes its result and advances *cursor only when
 * it returns 0.
 */
#include "signdata/der.h"

namespace {

constexpr uint8_t der_long_form_one_byte = 0x81;
constexpr uint8_t der_long_form_two_bytes = 0x82;
constexpr int32_t small_int_max_bytes = 4;

// Returns 0 once the cursor reaches or passes `end`, so every comparison against it refuses
// further reads.
int32_t bytes_left(const uint8_t* cursor, const uint8_t* end) {
    return cursor < end ? static_cast<int32_t>(end - cursor) : 0;
}

}  // namespace

int der_read_length(const uint8_t** cursor, const uint8_t* end, int32_t* length) {
    const uint8_t* at = *cursor;
    if (bytes_left(at, end) < 1) return der_out_of_data;
    const uint8_t first = *at++;
    int32_t value = 0;
    if (first < 0x80) {
        value = first;
    } else if (first == der_long_form_one_byte || first == der_long_form_two_bytes) {
        // Only 0x81 and 0x82 reach here, so count is 1 or 2 and the value is at most 65535; 0x82
        // 0x01 0x00 gives 256.
        const int32_t count = first & 0x7F;
        if (bytes_left(at, end) < count) return der_out_of_data;
        for (int32_t i = 0; i < count; ++i) value = (value << 8) | *at++;
    } else {
        return der_invalid_length;
    }
    // The declared content must also fit, so readers can index content[0..length) without further
    // checks.
    if (value > bytes_left(at, end)) return der_out_of_data;
    *cursor = at;
    *length = value;
    return 0;
}

bool der_peek_tag(const uint8_t* cursor, const uint8_t* end, uint8_t tag) {
    return bytes_left(cursor, end) >= 1 && *cursor == tag;
}

int der_expect_tag(const uint8_t** cursor, const uint8_t* end, uint8_t tag, int32_t* length) {
    if (bytes_left(*cursor, end) < 1) return der_out_of_data;
    if (**cursor != tag) return der_unexpected_tag;
    const uint8_t* at = *cursor + 1;
    const int code = der_read_length(&at, end, length);
    if (code != 0) return code;
    *cursor = at;
    return 0;
}

namespace {

// The content of the element with `tag` at `cursor`, which stays where it is.
int content_of(const uint8_t* cursor, const uint8_t* end, uint8_t tag, const uint8_t** content,
               int32_t* length) {
    // The cursor is a copy here. On failure it is unmoved and *content points at the tag, but
    // every caller returns before using it.
    const int code = der_expect_tag(&cursor, end, tag, length);
    *content = cursor;
    return code;
}

}  // namespace

int der_read_bool(const uint8_t** cursor, const uint8_t* end, int32_t* value) {
    const uint8_t* content = nullptr;
    int32_t length = 0;
    const int code = content_of(*cursor, end, der_tag_boolean, &content, &length);
    if (code != 0) return code;
    if (length != 1) return der_invalid_length;
    *value = content[0] != 0 ? 1 : 0;
    *cursor = content + length;
    return 0;
}

int der_read_small_int(const uint8_t** cursor, const uint8_t* end, int32_t* value) {
    const uint8_t* content = nullptr;
    int32_t length = 0;
    const int code = content_of(*cursor, end, der_tag_integer, &content, &length);
    if (code != 0) return code;
    // An INTEGER has at least one content byte; an empty one is refused rather than read.
    if (length < 1 || length > small_int_max_bytes || (content[0] & 0x80) != 0) {
        return der_invalid_length;
    }
    uint32_t result = 0;
    // A clear top bit and at most four bytes keep the result within 0..0x7FFFFFFF; content 01 00
    // gives 256.
    for (int32_t i = 0; i < length; ++i) result = (result << 8) | content[i];
    *value = static_cast<int32_t>(result);
    *cursor = content + length;
    return 0;
}

int der_read_big_int(const uint8_t** cursor, const uint8_t* end, DerSpan* magnitude) {
    const uint8_t* content = nullptr;
    int32_t length = 0;
    const int code = content_of(*cursor, end, der_tag_integer, &content, &length);
    if (code != 0) return code;
    *cursor = content + length;
    // Content 00 FF 01 leaves a magnitude of FF 01 with length 2; an INTEGER of zero written as 00
    // leaves length 0.
    while (length > 0 && *content == 0) {
        ++content;
        --length;
    }
    *magnitude = {der_tag_integer, length, content};
    return 0;
}
