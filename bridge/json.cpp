/*
 * Parses a request's JSON text into a JsonValue tree by recursive descent over a view that shrinks
 * from the front, and writes strings back as JSON. Each Reader step either advances past what it
 * accepted or returns false, and a document succeeds only when one value and white space use up
 * the whole text. Raw string bytes are checked sequence by sequence against the UTF-8 table, and
 * one escape table serves both reading and writing.
 */
#include "bridge/json.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (Unicode 15, table
// 3-7: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    struct Row {
        unsigned char lead_first, lead_last, second_first, second_last;
        size_t length;
    };
    static constexpr Row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    // Each row gives a range of lead bytes, the range allowed for the second byte and the sequence
    // length; every later byte must lie in 80 to BF. A lead byte that falls in no row, such as a
    // lone continuation byte, gives 0.
    for (const Row& row : rows) {
        if (lead < row.lead_first || lead > row.lead_last) continue;
        // A sequence cut off by the end of the text counts as malformed and is not read past.
        if (text.size() < row.length) return 0;
        if (byte(1) < row.second_first || byte(1) > row.second_last) return 0;
        for (size_t i = 2; i < row.length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
        return row.length;
    }
    return 0;
}

bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const size_t length = utf8_sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// Callers pass at most U+10FFFF: a hex escape gives at most FFFF with lone surrogates already
// replaced, a surrogate pair combines into 10000 to 10FFFF, and the ISO 8859-1 path gives 80 to
// FF.
void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// A lone UTF-16 surrogate has no UTF-8 form; browsers put U+FFFD in its place when they
// hand a page's string to a plug-in, and so do we.
constexpr uint32_t replacement_character = 0xFFFD;

struct Escape {
    char letter;
    char byte;
};
// The letter after a backslash and the byte it stands for, used by the reader to decode and by
// json_append_string to encode.
constexpr Escape escapes[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                              {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};

class Reader {
public:
    explicit Reader(std::string_view text) : rest_(text) {}

    bool document(JsonValue* value) {
        skip_space();
        if (!parse_value(value, 0)) return false;
        skip_space();
        // Text left after the one value, as in "1 2", fails the whole document.
        return rest_.empty();
    }

private:
    std::string_view rest_;

    void skip_space() {
        while (!rest_.empty() &&
               (rest_[0] == ' ' || rest_[0] == '\t' || rest_[0] == '\n' || rest_[0] == '\r'))
            rest_.remove_prefix(1);
    }

    bool take(char expected) {
        if (rest_.empty() || rest_[0] != expected) return false;
        rest_.remove_prefix(1);
        return true;
    }

    bool take_word(std::string_view word) {
        if (rest_.substr(0, word.size()) != word) return false;
        rest_.remove_prefix(word.size());
        return true;
    }

    // depth counts open containers. Each object or array opens at depth + 1 and parses its
    // children at that depth, so 32 nested containers pass and the 33rd is refused. Scalars need
    // no check.
    bool parse_value(JsonValue* value, int depth) {
        if (rest_.empty()) return false;
        switch (rest_[0]) {
            case '{':
                return parse_object(value, depth + 1);
            case '[':
                return parse_array(value, depth + 1);
            case '"':
                value->type = JsonType::Text;
                return parse_string(&value->text);
            case 't':
            case 'f':
                value->type = JsonType::Boolean;
                value->boolean = rest_[0] == 't';
                // A 't' or 'f' fixes the value first, and a word such as "tru" then fails here.
                return take_word(value->boolean ? "true" : "false");
            case 'n':
                value->type = JsonType::Null;
                return take_word("null");
            default:
                // Any other first character is left to the number grammar, which refuses it unless
                // it is '-' or a digit.
                return parse_number(value);
        }
    }

    bool parse_object(JsonValue* value, int depth) {
        if (depth > json_max_depth) return false;
        value->type = JsonType::Object;
        take('{');
        skip_space();
        if (take('}')) return true;
        do {
            skip_space();
            JsonMember member;
            if (!parse_string(&member.name)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            if (!parse_value(&member.value, depth)) return false;
            // Duplicate names are all kept in their order; json_member later finds the first of
            // them.
            value->members.push_back(std::move(member));
            skip_space();
        } while (take(','));
        // A missing comma or closing brace fails here, as in {"a":1 "b":2}. On failure, value may
        // already hold the members read so far.
        return take('}');
    }

    bool parse_array(JsonValue* value, int depth) {
        if (depth > json_max_depth) return false;
        value->type = JsonType::Array;
        take('[');
        skip_space();
        if (take(']')) return true;
        do {
            skip_space();
            JsonValue item;
            if (!parse_value(&item, depth)) return false;
            value->items.push_back(std::move(item));
            skip_space();
        } while (take(','));
        return take(']');
    }

    bool parse_hex4(uint32_t* unit) {
        if (rest_.size() < 4) return false;
        // from_chars into an unsigned type takes no sign, and the end check demands exactly four
        // hex digits, so "12g4" fails.
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + 4, *unit, 16);
        if (error != std::errc() || end != rest_.data() + 4) return false;
        rest_.remove_prefix(4);
        return true;
    }

    // After "\u": one UTF-16 unit, or a surrogate pair written as two escapes.
    bool parse_unicode_escape(std::string* text) {
        uint32_t unit = 0;
        if (!parse_hex4(&unit)) return false;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A high surrogate followed by another escape is tried as a pair. For example, D83D then
        // DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second hex fails to parse,
        // the whole string fails.
        if (high && rest_.substr(0, 2) == "\\u") {
            std::string_view saved = rest_;
            rest_.remove_prefix(2);
            uint32_t second = 0;
            if (!parse_hex4(&second)) return false;
            if (second >= 0xDC00 && second <= 0xDFFF) {
                append_utf8(*text, 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00));
                return true;
            }
            rest_ = saved;  // the second escape is a character of its own
        }
        // A lone high or low surrogate becomes U+FFFD. After a restored second escape, the string
        // loop reads that escape again as a character of its own.
        append_utf8(*text, high || low ? replacement_character : unit);
        return true;
    }

    bool parse_escape(std::string* text) {
        if (rest_.empty()) return false;
        const char letter = rest_[0];
        rest_.remove_prefix(1);
        if (letter == 'u') return parse_unicode_escape(text);
        for (const Escape& escape : escapes) {
            if (escape.letter != letter) continue;
            *text += escape.byte;
            return true;
        }
        return false;
    }

    bool parse_string(std::string* text) {
        if (!take('"')) return false;
        for (;;) {
            if (rest_.empty()) return false;
            const unsigned char byte = static_cast<unsigned char>(rest_[0]);
            if (byte == '"') {
                rest_.remove_prefix(1);
                return true;
            }
            // DEL (7F) is not refused here and passes as a one-byte sequence.
            if (byte < 0x20) return false;  // control characters must be escaped
            if (byte == '\\') {
                rest_.remove_prefix(1);
                if (!parse_escape(text)) return false;
                continue;
            }
            // Unescaped bytes are copied one whole sequence at a time, so malformed UTF-8 anywhere
            // in a string fails the parse.
            const size_t length = utf8_sequence_length(rest_);
            if (length == 0) return false;
            text->append(rest_.substr(0, length));
            rest_.remove_prefix(length);
        }
    }

    size_t count_digits(size_t from) const {
        size_t at = from;
        while (at < rest_.size() && rest_[at] >= '0' && rest_[at] <= '9') ++at;
        return at - from;
    }

    static double out_of_range_value(std::string_view number) {
        // Only a negative exponent marks underflow: "1e-400" becomes 0 and "1e400" becomes
        // infinity, each negated for a leading '-'.
        const bool tiny = number.find("e-") != number.npos || number.find("E-") != number.npos;
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return number[0] == '-' ? -magnitude : magnitude;
    }

    // The grammar of RFC 8259 section 6, checked before the text is converted.
    bool parse_number(JsonValue* value) {
        size_t at = rest_.substr(0, 1) == "-" ? 1 : 0;
        const size_t integer_digits = count_digits(at);
        if (integer_digits == 0) return false;
        // A leading zero may not be followed by more digits: "0" and "0.5" pass, "01" fails.
        if (integer_digits > 1 && rest_[at] == '0') return false;
        at += integer_digits;
        bool integral = true;
        if (at < rest_.size() && rest_[at] == '.') {
            const size_t fraction_digits = count_digits(at + 1);
            if (fraction_digits == 0) return false;
            at += 1 + fraction_digits;
            integral = false;
        }
        if (at < rest_.size() && (rest_[at] == 'e' || rest_[at] == 'E')) {
            ++at;
            if (at < rest_.size() && (rest_[at] == '+' || rest_[at] == '-')) ++at;
            const size_t exponent_digits = count_digits(at);
            if (exponent_digits == 0) return false;
            at += exponent_digits;
            integral = false;
        }
        // The number ends where the grammar stops; what follows, such as ',' or ']', is left for
        // the caller.
        const char* first = rest_.data();
        const char* last = first + at;
        value->type = JsonType::Number;
        // Out of range numbers become infinities or zero, as JavaScript reads them.
        const auto converted = std::from_chars(first, last, value->number);
        if (converted.ec == std::errc::result_out_of_range)
            value->number = out_of_range_value(rest_.substr(0, at));
        else if (converted.ec != std::errc() || converted.ptr != last)
            return false;
        // is_integer needs the text to fit int32_t exactly. "2147483647" passes; "2147483648" and
        // "1.0" do not; "-0" is the integer 0.
        if (integral) {
            const auto whole = std::from_chars(first, last, value->integer);
            value->is_integer = whole.ec == std::errc() && whole.ptr == last;
        }
        rest_.remove_prefix(at);
        return true;
    }
};

}  // namespace

// The value is reset first, so nothing from an earlier tree survives, but after a failure it may
// hold a partial tree.
bool json_parse(std::string_view text, JsonValue* value) {
    *value = JsonValue();
    return Reader(text).document(value);
}

const JsonValue* json_member(const JsonValue& value, std::string_view name) {
    if (value.type != JsonType::Object) return nullptr;
    for (const JsonMember& member : value.members)
        if (member.name == name) return &member.value;
    return nullptr;
}

void json_append_string(std::string& out, std::string_view text) {
    // The choice is made once for the whole text. One bad byte sends every high byte through ISO
    // 8859-1, so a valid C3 A9 next to a stray FF comes out as U+00C3 and U+00A9, not one
    // character.
    const bool utf8 = valid_utf8(text);
    out += '"';
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        bool escaped = false;
        for (const Escape& escape : escapes) {
            // The '/' entry is the one table entry skipped here, so writing leaves '/' as it is.
            if (escape.byte != c || escape.letter == '/') continue;
            out += '\\';
            out += escape.letter;
            escaped = true;
            break;
        }
        if (escaped) continue;
        if (byte < 0x20 || byte == 0x7F) {
            char unit[8];
            std::snprintf(unit, sizeof unit, "\\u%04x", byte);
            out += unit;
        } else if (byte >= 0x80 && !utf8) {
            // A byte such as E9 becomes the two bytes C3 A9, its code point written as UTF-8.
            append_utf8(out, byte);
        } else {
            out += c;
        }
    }
    out += '"';
}
