#include "script/conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// The characters that ISO 8859-2 places at another code than ISO 8859-1, with their byte.
struct MovedCharacter {
    uint16_t unit;
    unsigned char byte;
};

constexpr MovedCharacter latin2Moved[] = {
    {0x0104, 0xA1}, {0x02D8, 0xA2}, {0x0141, 0xA3}, {0x013D, 0xA5}, {0x015A, 0xA6}, {0x0160, 0xA9},
    {0x015E, 0xAA}, {0x0164, 0xAB}, {0x0179, 0xAC}, {0x017D, 0xAE}, {0x017B, 0xAF}, {0x0105, 0xB1},
    {0x02DB, 0xB2}, {0x0142, 0xB3}, {0x013E, 0xB5}, {0x015B, 0xB6}, {0x02C7, 0xB7}, {0x0161, 0xB9},
    {0x015F, 0xBA}, {0x0165, 0xBB}, {0x017A, 0xBC}, {0x02DD, 0xBD}, {0x017E, 0xBE}, {0x017C, 0xBF},
    {0x0154, 0xC0}, {0x0102, 0xC3}, {0x0139, 0xC5}, {0x0106, 0xC6}, {0x010C, 0xC8}, {0x0118, 0xCA},
    {0x011A, 0xCC}, {0x010E, 0xCF}, {0x0110, 0xD0}, {0x0143, 0xD1}, {0x0147, 0xD2}, {0x0150, 0xD5},
    {0x0158, 0xD8}, {0x016E, 0xD9}, {0x0170, 0xDB}, {0x0162, 0xDE}, {0x0155, 0xE0}, {0x0103, 0xE3},
    {0x013A, 0xE5}, {0x0107, 0xE6}, {0x010D, 0xE8}, {0x0119, 0xEA}, {0x011B, 0xEC}, {0x010F, 0xEF},
    {0x0111, 0xF0}, {0x0144, 0xF1}, {0x0148, 0xF2}, {0x0151, 0xF5}, {0x0159, 0xF8}, {0x016F, 0xF9},
    {0x0171, 0xFB}, {0x0163, 0xFE}, {0x02D9, 0xFF},
};
static_assert(std::size(latin2Moved) == 57);

// A unit whose low 8 bits are zero (U+0100, U+0200, a surrogate...) would become a NUL
// that ends the text early, and the device would sign only what comes before it.
char latin2Byte(uint16_t unit) {
    for (const MovedCharacter& moved : latin2Moved) {
        if (moved.unit == unit) return static_cast<char>(moved.byte);
    }
    const char low = static_cast<char>(unit & 0xFF);
    return low ? low : unrepresentable_byte;
}

// One step of UTF-8 decoding: a character, or a malformed sequence of `length` bytes.
struct Utf8Step {
    uint32_t codePoint;
    size_t length;
    bool valid;
};

// Well-formed UTF-8 (Unicode table 3-7): the lead byte fixes the length and the range
// of the second byte; later bytes are 80..BF.
struct LeadByte {
    unsigned char first, last;
    size_t length;
    unsigned char secondLow, secondHigh;
    uint32_t bits;  // payload mask of the lead byte
};

constexpr LeadByte leadBytes[] = {
    {0x00, 0x7F, 1, 0x00, 0x00, 0x7F}, {0xC2, 0xDF, 2, 0x80, 0xBF, 0x1F},
    {0xE0, 0xE0, 3, 0xA0, 0xBF, 0x0F}, {0xE1, 0xEC, 3, 0x80, 0xBF, 0x0F},
    {0xED, 0xED, 3, 0x80, 0x9F, 0x0F}, {0xEE, 0xEF, 3, 0x80, 0xBF, 0x0F},
    {0xF0, 0xF0, 4, 0x90, 0xBF, 0x07}, {0xF1, 0xF3, 4, 0x80, 0xBF, 0x07},
    {0xF4, 0xF4, 4, 0x80, 0x8F, 0x07},
};

const LeadByte* findLead(unsigned char byte) {
    for (const LeadByte& lead : leadBytes) {
        if (byte >= lead.first && byte <= lead.last) return &lead;
    }
    return nullptr;
}

Utf8Step decodeUtf8(const unsigned char* bytes, size_t remaining) {
    const LeadByte* lead = findLead(bytes[0]);
    if (!lead) return {0, 1, false};
    uint32_t codePoint = bytes[0] & lead->bits;
    for (size_t i = 1; i < lead->length; ++i) {
        const unsigned char low = i == 1 ? lead->secondLow : 0x80;
        const unsigned char high = i == 1 ? lead->secondHigh : 0xBF;
        if (i >= remaining || bytes[i] < low || bytes[i] > high) return {0, i, false};
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    return {codePoint, lead->length, true};
}

struct Utf16Text {
    size_t count;   // units written
    bool complete;  // false when U+0000 or the capacity ended the text early
};

// UTF-8 to UTF-16 units, at most `capacity` - 1 of them; stops at U+0000.
Utf16Text utf8ToUtf16(const unsigned char* bytes, size_t length, uint16_t* units, size_t capacity) {
    size_t count = 0;
    size_t position = 0;
    while (position < length) {
        const Utf8Step step = decodeUtf8(bytes + position, length - position);
        const uint32_t codePoint =
            step.valid ? step.codePoint : static_cast<uint32_t>(unrepresentable_byte);
        if (codePoint == 0) return {count, false};
        const size_t needed = codePoint >= 0x10000 ? 2 : 1;
        if (count + needed > capacity - 1) return {count, false};
        position += step.length;
        if (needed == 2) {
            units[count++] = static_cast<uint16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            units[count++] = static_cast<uint16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            units[count++] = static_cast<uint16_t>(codePoint);
        }
    }
    return {count, true};
}

std::optional<std::string> convertText(const char* utf8, uint32_t length, bool wholeOnly) {
    if (!utf8) return std::string();
    uint16_t units[utf16_buffer_units] = {};
    const Utf16Text converted = utf8ToUtf16(reinterpret_cast<const unsigned char*>(utf8), length,
                                            units, utf16_buffer_units);
    if (wholeOnly && !converted.complete) return std::nullopt;
    std::string text(converted.count, '\0');
    for (size_t i = 0; i < converted.count; ++i) text[i] = latin2Byte(units[i]);
    return text;
}

// Only the first 1023 units are read, so a length beyond 32 bits changes nothing.
std::optional<std::string> convertArgument(const ScriptValue& argument, bool wholeOnly) {
    if (argument.type != ScriptValueType::Text) return std::string();
    const size_t length =
        std::min<size_t>(argument.text.size(), std::numeric_limits<uint32_t>::max());
    return convertText(argument.text.data(), static_cast<uint32_t>(length), wholeOnly);
}

int32_t clampToInt32(long long value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `atol` in the C locale, saturating at the 32-bit limits.
int32_t readDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr long long saturated = 1LL << 32;  // beyond both limits
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (magnitude < saturated) magnitude = magnitude * 10 + (text[i] - '0');
    }
    return clampToInt32(negative ? -magnitude : magnitude);
}

int32_t truncateDouble(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

std::string utf8ToLatin2(const char* utf8, uint32_t length) {
    return *convertText(utf8, length, false);
}

std::string utf8ToLatin2(const ScriptValue& argument) { return *convertArgument(argument, false); }

std::optional<std::string> textToSign(const ScriptValue& argument) {
    return convertArgument(argument, true);
}

std::optional<int32_t> toInteger(const ScriptValue& argument) {
    switch (argument.type) {
        case ScriptValueType::Text:
            return readDecimal(utf8ToLatin2(argument));
        case ScriptValueType::Integer:
            return argument.integer;
        case ScriptValueType::Double:
            return truncateDouble(argument.number);
        default:
            return std::nullopt;
    }
}

std::string_view textInBuffer(const char* buffer, size_t size) {
    return {buffer, strnlen(buffer, size)};
}
