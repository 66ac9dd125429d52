// The DER primitives: length forms, tag probing, BOOLEAN and INTEGER rules, and that no
// read passes the end it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "signdata/der.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes in a heap block of exactly their size, so that any read past `end` is caught.
struct Exact {
    // At least one byte is allocated even for empty input, while end still marks the real size, so
    // an empty input has begin == end.
    explicit Exact(const Bytes& bytes)
        : block(new uint8_t[std::max<size_t>(bytes.size(), 1)]),
          begin(block.get()),
          end(begin + bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), block.get());
    }
    std::unique_ptr<uint8_t[]> block;
    const uint8_t* begin;
    const uint8_t* end;
};

// Filler bytes stand for element content, so a length header is followed by exactly that much
// data. With {0x05}, five bytes of filler fit and four give der_out_of_data.
Bytes with_filler(Bytes head, size_t filler) {
    head.insert(head.end(), filler, 0xEE);
    return head;
}

struct LengthCase {
    const char* what;
    Bytes bytes;
    int code;
    int32_t length;
    long header;  // bytes the cursor moves on success
};

// 0x81 takes one length byte and 0x82 two big-endian bytes: 0x80 gives 128 with a 2-byte header,
// 01 00 gives 256 with 3. 0x80 alone (indefinite) and 0x83 or above are invalid. A length larger
// than the bytes left (0x82 FF FF = 65535 over 100 bytes) is der_out_of_data.
TEST(DerReadLength, FormsAndRoomLeft) {
    const LengthCase cases[] = {
        {"no byte", {}, der_out_of_data, 0, 0},
        {"short form", with_filler({0x05}, 5), 0, 5, 1},
        {"short form longer than the data", with_filler({0x05}, 4), der_out_of_data, 0, 0},
        {"zero", {0x00}, 0, 0, 1},
        {"0x81", with_filler({0x81, 0x80}, 128), 0, 128, 2},
        {"0x81 without its byte", {0x81}, der_out_of_data, 0, 0},
        {"0x82", with_filler({0x82, 0x01, 0x00}, 256), 0, 256, 3},
        {"0x82 with one byte", {0x82, 0x01}, der_out_of_data, 0, 0},
        {"0x82 longer than the data", with_filler({0x82, 0xFF, 0xFF}, 100), der_out_of_data, 0, 0},
        {"indefinite 0x80", with_filler({0x80}, 4), der_invalid_length, 0, 0},
        {"0x83", with_filler({0x83, 0x00, 0x00, 0x01}, 1), der_invalid_length, 0, 0},
        {"0xFF", {0xFF}, der_invalid_length, 0, 0},
    };
    for (const LengthCase& c : cases) {
        const Exact input(c.bytes);
        const uint8_t* cursor = input.begin;
        int32_t length = -1;
        EXPECT_EQ(der_read_length(&cursor, input.end, &length), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(length, c.length) << c.what;
            EXPECT_EQ(cursor - input.begin, c.header) << c.what;
        } else {
            EXPECT_EQ(cursor, input.begin) << c.what << ": cursor moved on failure";
        }
    }
}

// der_expect_tag moves past the tag and length only, so {30 02 05 00} leaves the cursor at the
// content, begin + 2. On a wrong tag, an empty input or an invalid length it fails without moving.
// der_peek_tag takes the cursor by value.
TEST(DerExpectTag, ProbesWithoutMovingOnAnotherTag) {
    const Exact input({0x30, 0x02, 0x05, 0x00});
    const uint8_t* cursor = input.begin;
    int32_t length = 0;
    EXPECT_EQ(der_expect_tag(&cursor, input.end, 0x31, &length), der_unexpected_tag);
    EXPECT_EQ(cursor, input.begin);
    EXPECT_FALSE(der_peek_tag(cursor, input.end, 0x31));
    EXPECT_TRUE(der_peek_tag(cursor, input.end, 0x30));
    ASSERT_EQ(der_expect_tag(&cursor, input.end, 0x30, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(cursor, input.begin + 2);

    const Exact empty({});
    cursor = empty.begin;
    EXPECT_EQ(der_expect_tag(&cursor, empty.end, 0x30, &length), der_out_of_data);
    EXPECT_FALSE(der_peek_tag(cursor, empty.end, 0x30));
    const Exact bad_length({0x30, 0x83, 0x00, 0x00, 0x00});
    cursor = bad_length.begin;
    EXPECT_EQ(der_expect_tag(&cursor, bad_length.end, 0x30, &length), der_invalid_length);
    EXPECT_EQ(cursor, bad_length.begin);
}

struct ValueCase {
    const char* what;
    Bytes bytes;
    int code;
    int32_t value;
};

// On success the cursor must reach end exactly, so each case holds one whole element and the
// reader consumes all of it.
void check_values(int (*read)(const uint8_t**, const uint8_t*, int32_t*),
                  const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        const Exact input(c.bytes);
        const uint8_t* cursor = input.begin;
        int32_t value = -7;
        EXPECT_EQ(read(&cursor, input.end, &value), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(value, c.value) << c.what;
            EXPECT_EQ(cursor, input.end) << c.what << ": not past the element";
        } else {
            EXPECT_EQ(cursor, input.begin) << c.what << ": cursor moved on failure";
        }
    }
}

// The BOOLEAN content must be exactly one byte, and any non-zero byte reads as 1. A declared byte
// that is absent gives der_out_of_data rather than der_invalid_length.
TEST(DerReadBool, ExactlyOneByte) {
    check_values(der_read_bool, {
                                    {"true", {0x01, 0x01, 0xFF}, 0, 1},
                                    {"any non-zero", {0x01, 0x01, 0x02}, 0, 1},
                                    {"false", {0x01, 0x01, 0x00}, 0, 0},
                                    {"two bytes", {0x01, 0x02, 0x00, 0x00}, der_invalid_length, 0},
                                    {"empty", {0x01, 0x00}, der_invalid_length, 0},
                                    {"INTEGER", {0x02, 0x01, 0x01}, der_unexpected_tag, 0},
                                    {"content missing", {0x01, 0x01}, der_out_of_data, 0},
                                });
}

// INTEGER contents of one to four big-endian bytes; a set high bit in the first byte counts as
// negative and is refused. Five bytes are refused even when the value (00 01 00 00 00) would fit
// in int32_t.
TEST(DerReadSmallInt, OneToFourNonNegativeBytes) {
    check_values(
        der_read_small_int,
        {
            {"one byte", {0x02, 0x01, 0x05}, 0, 5},
            {"big-endian", {0x02, 0x02, 0x01, 0x00}, 0, 256},
            {"largest", {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, 0, 0x7FFFFFFF},
            {"five bytes", {0x02, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00}, der_invalid_length, 0},
            {"negative", {0x02, 0x01, 0x80}, der_invalid_length, 0},
            {"empty content", {0x02, 0x00}, der_invalid_length, 0},
            {"content missing", {0x02, 0x02, 0x01}, der_out_of_data, 0},
            {"BOOLEAN", {0x01, 0x01, 0x01}, der_unexpected_tag, 0},
        });
}

// Leading zero bytes are skipped: 00 00 80 01 yields a span of two bytes at begin + 4, while the
// cursor still passes the whole element to begin + 6. A declared length of 3 with one byte present
// fails without moving the cursor.
TEST(DerReadBigInt, UnsignedWithoutLeadingZeros) {
    const Exact input({0x02, 0x04, 0x00, 0x00, 0x80, 0x01, 0x02, 0x01, 0x80});
    const uint8_t* cursor = input.begin;
    DerSpan number{};
    ASSERT_EQ(der_read_big_int(&cursor, input.end, &number), 0);
    EXPECT_EQ(number.length, 2);
    EXPECT_EQ(number.start, input.begin + 4);
    EXPECT_EQ(cursor, input.begin + 6);
    ASSERT_EQ(der_read_big_int(&cursor, input.end, &number), 0);
    EXPECT_EQ(number.length, 1) << "a high first bit is not a sign";
    EXPECT_EQ(cursor, input.end);

    const Exact truncated({0x02, 0x03, 0x01});
    cursor = truncated.begin;
    EXPECT_EQ(der_read_big_int(&cursor, truncated.end, &number), der_out_of_data);
    EXPECT_EQ(cursor, truncated.begin);
}

}  // namespace
