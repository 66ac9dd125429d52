// The page's requests as the browser writes them, and text in the host's answers.
#include "bridge/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Whitespace around the top-level value is allowed, and every short escape of the JSON grammar is
// decoded.
TEST(Json, ReadsEveryKindOfValue) {
    JsonValue value;
    ASSERT_TRUE(json_parse(
        R"( {"s":"a\"\\\/\b\f\n\r\t","n":null,"t":true,"f":false,"i":-42,"d":2.9,"e":1E2,)"
        R"("big":4294967296,"a":[1,[]],"o":{}} )",
        &value));
    ASSERT_EQ(value.type, JsonType::Object);
    EXPECT_EQ(json_member(value, "s")->text, "a\"\\/\b\f\n\r\t");
    EXPECT_EQ(json_member(value, "n")->type, JsonType::Null);
    EXPECT_TRUE(json_member(value, "t")->boolean);
    EXPECT_FALSE(json_member(value, "f")->boolean);
    // is_integer is set only for plain digits that fit in 32 bits; a fraction, an exponent or a
    // larger value gives a double in number.
    EXPECT_TRUE(json_member(value, "i")->is_integer);
    EXPECT_EQ(json_member(value, "i")->integer, -42);
    EXPECT_FALSE(json_member(value, "d")->is_integer);
    EXPECT_DOUBLE_EQ(json_member(value, "d")->number, 2.9);
    EXPECT_FALSE(json_member(value, "e")->is_integer) << "an exponent makes a double";
    EXPECT_DOUBLE_EQ(json_member(value, "e")->number, 100.0);
    EXPECT_FALSE(json_member(value, "big")->is_integer) << "beyond 32 bits is a double";
    EXPECT_DOUBLE_EQ(json_member(value, "big")->number, 4294967296.0);
    // Only the two top-level items are counted; the inner empty array is one of them.
    EXPECT_EQ(json_member(value, "a")->items.size(), 2u);
    EXPECT_EQ(json_member(value, "o")->type, JsonType::Object);
    EXPECT_EQ(json_member(value, "missing"), nullptr);
}

// Escapes come out as UTF-8: U+0151 takes the two bytes C5 91 and U+20AC three, a surrogate pair
// joins into one four-byte character, and each unpaired surrogate becomes U+FFFD.
TEST(Json, UnicodeEscapesBecomeUtf8) {
    struct Case {
        const char* json;
        std::string text;
    } cases[] = {
        {R"("\u0151")", "\xC5\x91"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},          // a pair is one character
        {R"("\ud83dx")", "\xEF\xBF\xBDx"},                  // a lone high surrogate: U+FFFD
        {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high: two of them
        {R"("\ud83d\u0041")",
         "\xEF\xBF\xBD"
         "A"},                                      // the next escape stays itself
        {R"("a\u0000b")", std::string("a\0b", 3)},  // NUL is kept for the method
        {"\"\xC5\x91\"", "\xC5\x91"},               // raw UTF-8 passes
    };
    for (const Case& c : cases) {
        JsonValue value;
        ASSERT_TRUE(json_parse(c.json, &value)) << c.json;
        EXPECT_EQ(value.text, c.text) << c.json;
    }
}

// Only strict JSON passes: trailing commas, unquoted keys, single quotes, leading zeros, bare
// signs or dots, hex, NaN, a second value, raw control characters or NUL in strings, malformed
// UTF-8 and a byte order mark are all refused.
TEST(Json, RefusesWhatIsNotExactlyOneValidValue) {
    const std::string cases[] = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "'a'",
        "\"a",
        "tru",
        "nul",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "+1",
        "0x10",
        "NaN",
        "Infinity",
        "1 2",
        "{} {}",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "\"a\tb\"",
        std::string("\"a\0b\"", 5),
        "\"\xC0\x80\"",          // overlong NUL
        "\"\xED\xA0\x80\"",      // an encoded surrogate
        "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
        "\"\xC5\"",              // cut short
        "\xEF\xBB\xBF{}",        // a byte order mark
    };
    for (const std::string& text : cases) {
        JsonValue value;
        EXPECT_FALSE(json_parse(text, &value)) << "accepted: " << text;
    }
}

TEST(Json, NestingIsBounded) {
    JsonValue value;
    // json_max_depth opening brackets is the deepest nesting still accepted; one more is refused.
    const std::string within = std::string(json_max_depth, '[') + std::string(json_max_depth, ']');
    EXPECT_TRUE(json_parse(within, &value));
    const std::string beyond =
        std::string(json_max_depth + 1, '[') + std::string(json_max_depth + 1, ']');
    EXPECT_FALSE(json_parse(beyond, &value));
    // A run of 100000 unclosed brackets, far past the limit, must also give false.
    EXPECT_FALSE(json_parse(std::string(100000, '['), &value));
}

TEST(Json, NumbersOutOfRangeAreReadAsJavaScriptReadsThem) {
    JsonValue value;
    // Exponents out of range give infinity or zero, not a failure.
    ASSERT_TRUE(json_parse("1e999", &value));
    EXPECT_TRUE(std::isinf(value.number) && value.number > 0);
    ASSERT_TRUE(json_parse("-1e999", &value));
    EXPECT_TRUE(std::isinf(value.number) && value.number < 0);
    ASSERT_TRUE(json_parse("1e-999", &value));
    EXPECT_EQ(value.number, 0.0);
    // The integer range is that of int32_t: 2147483648 is one past INT32_MAX and becomes a double,
    // while -2147483648 is INT32_MIN and stays an integer.
    ASSERT_TRUE(json_parse("2147483648", &value));
    EXPECT_FALSE(value.is_integer);
    ASSERT_TRUE(json_parse("-2147483648", &value));
    EXPECT_TRUE(value.is_integer);
    EXPECT_EQ(value.integer, INT32_MIN);
}

// Each written string is parsed back as well, so the output must be valid JSON in every case.
TEST(Json, WrittenStringsAreValidJsonOfTheSameText) {
    struct Case {
        std::string text;
        const char* json;
    } cases[] = {
        {"MIIB+/==", R"("MIIB+/==")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"Bad PIN!\n2 attempts\tleft.", R"("Bad PIN!\n2 attempts\tleft.")"},
        {std::string("\x01\x7F", 2), R"("\u0001\u007f")"},
        {"\xC5\x91", "\"\xC5\x91\""},          // valid UTF-8 as it is
        {"\xF5\xE1", "\"\xC3\xB5\xC3\xA1\""},  // 8-bit bytes read as ISO 8859-1, like QtWebKit
    };
    for (const Case& c : cases) {
        std::string out;
        json_append_string(out, c.text);
        EXPECT_EQ(out, c.json);
        JsonValue back;
        EXPECT_TRUE(json_parse(out, &back)) << out;
    }
}

}  // namespace
