// Any text through decode_base64: the size query, then a decode into exactly that size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "signdata/encoding.h"

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "decode_base64: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // A copy of just the input's bytes, so ASan sees any read past the text.
    const std::vector<char> text(data, data + size);
    const auto text_length = static_cast<int32_t>(size);

    int32_t needed = 0;
    const int32_t asked = decode_base64(nullptr, &needed, text.data(), text_length);
    if (asked != base64_too_small) {
        check(asked == base64_ok || asked == base64_invalid, "unknown result code");
        check(needed == 0, "a call that wrote nothing changed the length");
        return 0;
    }
    check(needed > 0, "size query gave no size");

    std::vector<uint8_t> output(static_cast<size_t>(needed));
    int32_t length = needed;
    check(decode_base64(output.data(), &length, text.data(), text_length) == base64_ok,
          "decoding failed after the size query succeeded");
    check(length >= 0 && length <= needed, "reported length exceeds the area");

    int32_t smaller = needed - 1;
    check(decode_base64(output.data(), &smaller, text.data(), text_length) == base64_too_small,
          "an area one byte short was accepted");
    check(smaller == needed, "the second size query disagrees");
    return 0;
}
