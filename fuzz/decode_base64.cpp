// Any text through decode_base64: the size query, then a decode into exactly that size,
// compared with a plain character-by-character reading of the same rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signdata/encoding.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "decode_base64: %s\n", what);
    std::abort();
}

// strchr would also match the alphabet's own terminating NUL, so a NUL is refused before the
// search; any other character maps to its index 0 to 63 in the alphabet, or to -1 if it is absent.
int value_of(char c) {
    if (c == '\0') return -1;
    const char* found = std::strchr(alphabet, c);
    return found == nullptr ? -1 : static_cast<int>(found - alphabet);
}

// What the character rules expect of decode_base64: its result code, the size a size query
// reports, and the bytes a full decode yields.
struct Reference {
    int32_t result = base64_ok;
    int32_t needed = 0;
    std::vector<uint8_t> bytes;
};

// The rules read one character at a time, with no regard for speed.
Reference reference_decode(const std::vector<char>& text) {
    Reference reference;
    std::vector<int> significant;  // 6-bit values, -1 for a pad
    int pads = 0;
    for (size_t position = 0; position < text.size(); ++position) {
        const char c = text[position];
        // A line feed is skipped anywhere, but a carriage return only when a line feed follows it,
        // so a lone one refuses the text.
        if (c == '\n') continue;
        if (c == '\r' && position + 1 < text.size() && text[position + 1] == '\n') continue;
        // A third pad refuses the whole text, and any alphabet character after a pad is refused,
        // so pads can only close the text.
        if (c == '=') {
            if (++pads > 2) return {base64_invalid, 0, {}};
            significant.push_back(-1);
        } else if (value_of(c) >= 0 && pads == 0) {
            significant.push_back(value_of(c));
        } else {
            return {base64_invalid, 0, {}};
        }
    }
    if (significant.empty()) return reference;
    // Pads count as characters here, so "QQ==" gives 4 values and (24 + 7) / 8 = 3 bytes needed,
    // though only 1 byte decodes.
    reference.needed = static_cast<int32_t>((6 * significant.size() + 7) / 8);
    int pads_seen = 0;
    // Only whole groups of four decode. pads_seen carries across groups, which works because pads
    // come last. Byte k of a group takes bits 16-8k to 23-8k of its 24, so a group with two pads
    // yields one byte.
    for (size_t start = 0; start + 4 <= significant.size(); start += 4) {
        uint32_t bits = 0;
        for (size_t index = start; index < start + 4; ++index) {
            pads_seen += significant[index] < 0 ? 1 : 0;
            bits = (bits << 6) |
                   static_cast<uint32_t>(significant[index] < 0 ? 0 : significant[index]);
        }
        for (int byte = 0; byte < 3 - pads_seen; ++byte) {
            reference.bytes.push_back(static_cast<uint8_t>(bits >> (16 - 8 * byte)));
        }
    }
    return reference;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // A copy of just the input's bytes, so ASan sees any read past the text.
    const std::vector<char> text(data, data + size);
    const auto text_length = static_cast<int32_t>(size);
    const Reference reference = reference_decode(text);

    int32_t needed = 0;
    // With no output area, a text that needs bytes has to answer too small and report the size it
    // needs.
    const int32_t asked = decode_base64(nullptr, &needed, text.data(), text_length);
    // Any other answer must match the rules, and success fits only texts that need nothing, such
    // as an empty one or only line feeds.
    if (asked != base64_too_small) {
        check(asked == reference.result, "result differs from the character-by-character rules");
        check(asked == base64_invalid || reference.needed == 0, "size query answered 0 wrongly");
        check(needed == 0, "a call that wrote nothing changed the length");
        return 0;
    }
    check(reference.result == base64_ok, "accepted a text the rules refuse");
    check(needed == reference.needed, "size needed differs from the rules");

    std::vector<uint8_t> output(static_cast<size_t>(needed));
    // The reported length may fall short of the queried size, as with pads.
    int32_t length = needed;
    check(decode_base64(output.data(), &length, text.data(), text_length) == base64_ok,
          "decoding failed after the size query succeeded");
    check(length >= 0 && length <= needed, "reported length exceeds the area");
    output.resize(static_cast<size_t>(length));
    check(output == reference.bytes, "decoded bytes differ from the rules");

    // An area one byte short must be refused, with the full size reported again.
    int32_t smaller = needed - 1;
    check(decode_base64(output.data(), &smaller, text.data(), text_length) == base64_too_small,
          "an area one byte short was accepted");
    check(smaller == needed, "the second size query disagrees");
    return 0;
}
