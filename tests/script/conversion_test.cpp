// Text and integer arguments from the page.
#include "script/conversion.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Encodes one code point as UTF-8 without checking it, so surrogates come out as three-byte
// sequences. Example: U+0151 gives 0xC5 (0xC0 | 5) and 0x91 (0x80 | 0x11).
std::string utf8(char32_t codePoint) {
    std::string bytes;
    if (codePoint < 0x80) {
        bytes += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        bytes += static_cast<char>(0xC0 | (codePoint >> 6));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        bytes += static_cast<char>(0xE0 | (codePoint >> 12));
        bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (codePoint >> 18));
        bytes += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return bytes;
}

// Passes the string's size, so embedded NULs reach the converter.
std::string latin2(const std::string& text) {
    return utf8ToLatin2(text.data(), static_cast<uint32_t>(text.size()));
}

// Spells each byte as two uppercase hex digits followed by a space, so 0xF5 becomes "F5 ".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
        out += ' ';
    }
    return out;
}

// glibc's own ISO 8859-2 table as the independent judge: the byte of a character, or -1
// when the code page has none.
int iconvLatin2(char32_t codePoint) {
    // A fresh converter for each call carries no state from one character to the next. -2 tells
    // the test that this libc has no such conversion.
    iconv_t converter = iconv_open("ISO-8859-2", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return -2;
    std::string in = utf8(codePoint);
    char out[4] = {};
    char* inPointer = in.data();
    size_t inLeft = in.size();
    char* outPointer = out;
    size_t outLeft = sizeof out;
    const size_t converted = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    // Success means exactly one of the four output bytes was used. An unconvertible character, or
    // any other output count, gives -1.
    if (converted == static_cast<size_t>(-1) || outLeft != sizeof out - 1) return -1;
    return static_cast<unsigned char>(out[0]);
}

TEST(Utf8ToLatin2, EveryBmpCharacterGetsItsLatin2ByteOrItsLowByte) {
    ASSERT_NE(iconvLatin2('a'), -2) << "no ISO-8859-2 converter in this libc";
    int moved = 0;
    // U+0000 is skipped because it ends the text. Surrogates are skipped because UTF-8 may not
    // carry them.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const int judged = iconvLatin2(c);
        // The rule checked for each character is its ISO 8859-2 byte if it has one, otherwise its
        // low byte, with a zero low byte replaced by '?'. Example: U+20AC has no Latin-2 byte and
        // gives 0xAC, while U+0100 would give 0 and becomes '?'.
        int expected = judged >= 0 ? judged : static_cast<int>(c & 0xFF);
        if (expected == 0) expected = '?';
        // moved counts the characters whose Latin-2 byte differs from their code point, and the
        // total must be 57.
        if (judged >= 0 && judged != static_cast<int>(c)) ++moved;
        const std::string got = latin2(utf8(c));
        // Every BMP character yields exactly one byte.
        ASSERT_EQ(got.size(), 1u) << "U+" << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(static_cast<unsigned char>(got[0]), expected)
            << "U+" << std::hex << static_cast<uint32_t>(c);
    }
    EXPECT_EQ(moved, 57);
}

TEST(Utf8ToLatin2, NamedCharacters) {
    EXPECT_EQ(hex(latin2(utf8(0x151))), "F5 ");   // ő
    EXPECT_EQ(hex(latin2(utf8(0x20AC))), "AC ");  // € keeps its low byte
    EXPECT_EQ(hex(latin2(utf8(0x150))), "D5 ");
    EXPECT_EQ(hex(latin2(utf8(0x171))), "FB ");
    EXPECT_EQ(hex(latin2(utf8(0x2C7))), "B7 ");
    EXPECT_EQ(hex(latin2(utf8(0xE1))), "E1 ");  // shared with Latin-1
    EXPECT_EQ(hex(latin2(utf8(0xF6))), "F6 ");
    // U+0159 and U+00ED each shrink from two UTF-8 bytes to one.
    EXPECT_EQ(latin2("P\xC5\x99\xC3\xADkaz"), "P\xF8\xEDkaz");
}

struct Case {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(Utf8ToLatin2, MalformedSequencesGiveOneQuestionMarkEach) {
    // Stray bytes, overlong forms, surrogates and values past U+10FFFF cost one '?' per byte. A
    // sequence cut short, by the end of the text or by a byte that is not a continuation, costs a
    // single '?'.
    const Case cases[] = {
        {"lone continuation byte", "a\x80z", "a?z"},
        {"truncated two-byte at the end", "a\xC3", "a?"},
        {"truncated three-byte in the middle", "x\xE2\x82y", "x?y"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three-byte", "\xE0\x80\x80", "???"},
        {"UTF-8 of a surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"bytes never in UTF-8", "\xFE\xFF", "??"},
        {"truncated four-byte", "\xF0\x9F\x98", "?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(latin2(c.input), c.expected) << c.what;
    }
}

TEST(Utf8ToLatin2, NoNulInsideTheText) {
    // A NUL would end the signed text early: U+0100 and surrogate units have a zero low byte.
    EXPECT_EQ(latin2(utf8(0x100) + "b"), "?b");
    // U+1F600 is D83D DE00 in UTF-16: two bytes, the second '?' instead of NUL.
    EXPECT_EQ(hex(latin2(utf8(0x1F600))), "3D 3F ");
    // The text ends at U+0000.
    EXPECT_EQ(latin2(std::string("ab\0cd", 5)), "ab");
}

// The output holds at most 1023 units whatever the input length. Each ő is two input bytes but
// only one unit.
TEST(Utf8ToLatin2, LongTextsAreCutTo1023Units) {
    EXPECT_EQ(latin2(std::string(1023, 'a')).size(), 1023u);
    EXPECT_EQ(latin2(std::string(1024, 'a')).size(), 1023u);
    EXPECT_EQ(latin2(std::string(5000, 'a')).size(), 1023u);
    std::string accented;
    for (int i = 0; i < 1100; ++i) accented += utf8(0x151);
    EXPECT_EQ(latin2(accented), std::string(1023, '\xF5'));
    // A surrogate pair that does not fit whole is left out.
    EXPECT_EQ(latin2(std::string(1022, 'a') + utf8(0x1F600)), std::string(1022, 'a'));
    // 1021 units plus the pair's 2 make exactly 1023, so the pair fits.
    EXPECT_EQ(latin2(std::string(1021, 'a') + utf8(0x1F600)).size(), 1023u);
}

// Null characters or a zero length give the empty text, and so does any script value that is not
// text.
TEST(Utf8ToLatin2, EmptyAndNonStringArguments) {
    EXPECT_EQ(utf8ToLatin2(nullptr, 5), "");
    EXPECT_EQ(utf8ToLatin2("abc", 0), "");
    EXPECT_EQ(utf8ToLatin2(integerValue(42)), "");
    EXPECT_EQ(utf8ToLatin2(nullValue()), "");
    EXPECT_EQ(utf8ToLatin2(undefinedValue()), "");
    EXPECT_EQ(utf8ToLatin2(textValue("ok")), "ok");
    EXPECT_EQ(utf8ToLatin2(textValue({})), "");
    // The page's text carries its length: a NUL inside it ends the converted text there.
    EXPECT_EQ(utf8ToLatin2(textValue(std::string_view("o\xC5\x91\0k", 5))), "o\xF5");
}

TEST(ToInteger, ByValueType) {
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    constexpr int32_t min = std::numeric_limits<int32_t>::min();
    // Text gives leading blanks, an optional sign, then digits up to the first other character, or
    // 0 when there are none. Text and doubles beyond range clamp to the int32 limits. Other
    // doubles truncate toward zero, and NaN gives 0. Null, booleans and undefined give no integer.
    const struct {
        const char* what;
        ScriptValue argument;
        std::optional<int32_t> expected;
    } cases[] = {
        {"\"2\"", textValue("2"), 2},
        {"2", integerValue(2), 2},
        {"2.9", doubleValue(2.9), 2},
        {"-2.9", doubleValue(-2.9), -2},
        {"\"x\"", textValue("x"), 0},
        {"\" \\t-17abc\"", textValue(" \t-17abc"), -17},
        {"\"+8\"", textValue("+8"), 8},
        {"\"99999999999\"", textValue("99999999999"), max},
        {"\"-99999999999\"", textValue("-99999999999"), min},
        {"1e20", doubleValue(1e20), max},
        {"-1e20", doubleValue(-1e20), min},
        {"NaN", doubleValue(std::nan("")), 0},
        {"null", nullValue(), std::nullopt},
        {"true", booleanValue(true), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toInteger(c.argument), c.expected) << c.what;
    }
    EXPECT_EQ(toInteger(undefinedValue()), std::nullopt);
}

}  // namespace
