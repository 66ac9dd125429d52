// Any bytes through nonstd_scan and nonstd_insert, as one text signature uses them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "signdata/string_list.h"

namespace {

constexpr char marker[] = "nonstandard=";

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "nonstd: %s\n", what);
    std::abort();
}

// Each byte above 0x80 becomes two uppercase hex digits, in input order, so 0xE9 gives "E9"; 0x80
// and every byte below it add nothing.
std::string expected_list(const std::vector<unsigned char>& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string list;
    for (const unsigned char byte : bytes) {
        if (byte <= 0x80) continue;
        list += digits[byte >> 4];
        list += digits[byte & 0x0F];
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // The scan sees every byte; the insertion sees the text up to its first NUL.
    const std::vector<unsigned char> bytes(data, data + size);
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));

    // The scan leaves its list in nonstd_chars, and nonstd_size counts the list's terminating NUL
    // as well.
    nonstd_scan(bytes.data(), static_cast<int32_t>(size));
    check(nonstd_chars != nullptr, "no list after a scan");
    const std::string list = nonstd_chars;
    check(list == expected_list(bytes), "list differs from the bytes above 0x80");
    check(static_cast<int32_t>(list.size()) + 1 == nonstd_size(), "size is not length + 1");

    const auto result = nonstd_insert(text.c_str());
    check(result != nullptr, "no text from the insertion");
    const size_t at = text.find(marker);
    std::string expected = text;
    // Only the first marker gets the list. sizeof counts the marker's NUL, hence the -1, so a
    // marker at 0 puts the list at 12.
    if (at != std::string::npos) expected.insert(at + sizeof marker - 1, list);
    check(std::strlen(result.get()) == text.size() + (at == std::string::npos ? 0 : list.size()),
          "result length is not text length + list length");
    check(expected == result.get(), "list not placed after the first marker");

    // Taking has to come after the insertion, because a successful take hands the list over and
    // leaves nonstd_chars null. A capacity equal to the list length is refused with -1 and must
    // still leave the list for the second take.
    std::vector<char> destination(list.size() + 1);
    check(nonstd_take(destination.data(), static_cast<int32_t>(list.size())) == -1,
          "a destination without room for the NUL was accepted");
    check(nonstd_take(destination.data(), static_cast<int32_t>(destination.size())) == 0,
          "take refused a destination of the right size");
    check(list == destination.data() && nonstd_chars == nullptr, "take did not hand over");
    return 0;
}
