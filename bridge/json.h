// JSON (RFC 8259) as the browser's native messaging carries it: a reader for the page's
// requests and the pieces of the host's answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class JsonType { Null, Boolean, Number, Text, Array, Object };

struct JsonMember;

struct JsonValue {
    JsonType type = JsonType::Null;
    bool boolean = false;
    double number = 0.0;
    // A number written without fraction or exponent that fits 32 bits, as a page's
    // integer argument arrives.
    bool is_integer = false;
    int32_t integer = 0;
    std::string text;  // UTF-8; may hold NUL bytes (from \u0000)
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Nesting deeper than this is refused: the reader recurses once per level.
inline constexpr int json_max_depth = 32;

// Parses one JSON text (surrounding white space allowed). False for anything that is not
// exactly one valid value, for malformed UTF-8 and for nesting beyond json_max_depth.
bool json_parse(std::string_view text, JsonValue* value);

// The first member named `name` of an object, or null (also when `value` is no object).
const JsonValue* json_member(const JsonValue& value, std::string_view name);

// Appends `text` as a JSON string. Valid UTF-8 passes as it is; text that is not valid
// UTF-8 is taken byte by byte as ISO 8859-1, as NPAPI browsers read a plug-in's string.
void json_append_string(std::string& out, std::string_view text);
