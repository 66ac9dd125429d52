// Strict DER primitives over a cursor that never passes `end`. Tags are single bytes;
// lengths have at most two bytes (elements up to 65535 bytes). Each returns 0 or one of
// the der_ codes of cert.h and moves the cursor only on success.
#pragma once

#include <cstdint>

#include "signdata/cert.h"

// Universal and context tags of X.509 (single bytes, as DER writes them).
inline constexpr uint8_t der_tag_boolean = 0x01;
inline constexpr uint8_t der_tag_integer = 0x02;
inline constexpr uint8_t der_tag_bit_string = 0x03;
inline constexpr uint8_t der_tag_octet_string = 0x04;
inline constexpr uint8_t der_tag_null = 0x05;
inline constexpr uint8_t der_tag_oid = 0x06;
inline constexpr uint8_t der_tag_utc_time = 0x17;
inline constexpr uint8_t der_tag_generalized_time = 0x18;
inline constexpr uint8_t der_tag_sequence = 0x30;
inline constexpr uint8_t der_tag_set = 0x31;

// Reads the length bytes at *cursor and checks that the content fits before `end`.
int der_read_length(const uint8_t** cursor, const uint8_t* end, int32_t* length);
// Checks the tag byte at *cursor, then reads the length; a different tag gives
// der_unexpected_tag with the cursor unmoved, so optional fields can be probed.
int der_expect_tag(const uint8_t** cursor, const uint8_t* end, uint8_t tag, int32_t* length);
// True when the next byte exists and is `tag`.
bool der_peek_tag(const uint8_t* cursor, const uint8_t* end, uint8_t tag);
// BOOLEAN of exactly one byte; any non-zero byte is true.
int der_read_bool(const uint8_t** cursor, const uint8_t* end, int32_t* value);
// Non-negative INTEGER of 1 to 4 bytes.
int der_read_small_int(const uint8_t** cursor, const uint8_t* end, int32_t* value);
// INTEGER read as an unsigned big-endian number: `magnitude` spans its content after
// the leading zero bytes.
int der_read_big_int(const uint8_t** cursor, const uint8_t* end, DerSpan* magnitude);
