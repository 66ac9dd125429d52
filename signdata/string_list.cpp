#include "signdata/string_list.h"

#include <climits>
#include <cstring>
#include <new>

StringList stored_texts;
StringList stored_signatures;
StringList stored_nonstd;
char* nonstd_chars = nullptr;

namespace {

constexpr char nonstd_marker[] = "nonstandard=";
constexpr size_t nonstd_marker_length = sizeof nonstd_marker - 1;
constexpr char nonstd_digits[] = "0123456789ABCDEF";
// Bytes above this value are the nonstandard ones; 0x80 itself is not.
constexpr unsigned char nonstd_threshold = 0x80;

char* allocate_zeroed(size_t size) { return new (std::nothrow) char[size](); }

void release_list(StringList* list) {
    delete[] list->data;
    list->data = nullptr;
    list->length = 0;
}

void release_nonstd() {
    delete[] nonstd_chars;
    nonstd_chars = nullptr;
}

}  // namespace

void string_list_append(StringList* list, const char* text) {
    // A missing text adds no entry: an empty entry would end the signing walks early.
    if (list == nullptr || text == nullptr) return;
    const size_t old_length = static_cast<size_t>(list->length);
    const size_t text_length = std::strlen(text);
    const size_t new_length = old_length + text_length + 1;
    // Past what `length` can count, or without memory, the list stays as it was.
    if (new_length >= INT32_MAX) return;
    char* buffer = allocate_zeroed(new_length + 1);
    if (buffer == nullptr) return;
    if (list->data != nullptr) std::memcpy(buffer, list->data, old_length);
    std::memcpy(buffer + old_length, text, text_length);
    delete[] list->data;
    list->data = buffer;
    list->length = static_cast<int32_t>(new_length);
}

void store_text(const char* text) { string_list_append(&stored_texts, text); }
void store_signature(const char* text) { string_list_append(&stored_signatures, text); }
void store_nonstd(const char* text) { string_list_append(&stored_nonstd, text); }

void string_lists_clear() {
    release_list(&stored_texts);
    release_list(&stored_signatures);
    release_list(&stored_nonstd);
}

const char* string_list_get(int32_t index, const StringList* list) {
    if (list == nullptr || list->data == nullptr) return nullptr;
    int32_t position = 0;
    for (int32_t step = 0; step < index; ++step) {
        // The final NUL at `length` ends every walk inside the buffer.
        position += static_cast<int32_t>(std::strlen(list->data + position)) + 1;
        if (position > list->length) return nullptr;
    }
    return list->data + position;
}

void nonstd_scan(const unsigned char* bytes, int32_t count) {
    release_nonstd();
    if (bytes == nullptr || count < 0) count = 0;
    const size_t size = 2 * static_cast<size_t>(count) + 1;
    // A list too long for nonstd_size, or no memory, leaves no list: signing then fails.
    if (size > INT32_MAX) return;
    char* list = allocate_zeroed(size);
    if (list == nullptr) return;
    char* digit = list;
    for (int32_t index = 0; index < count; ++index) {
        const unsigned char byte = bytes[index];
        if (byte <= nonstd_threshold) continue;
        *digit++ = nonstd_digits[byte >> 4];
        *digit++ = nonstd_digits[byte & 0x0F];
    }
    nonstd_chars = list;
}

std::unique_ptr<char[]> nonstd_insert(const char* text) {
    // Without a list the field cannot be filled truthfully: no text, and the caller fails.
    if (text == nullptr || nonstd_chars == nullptr) return nullptr;
    const size_t text_length = std::strlen(text);
    const char* marker = std::strstr(text, nonstd_marker);
    const size_t head_length =
        marker == nullptr ? text_length : static_cast<size_t>(marker - text) + nonstd_marker_length;
    const size_t list_length = marker == nullptr ? 0 : std::strlen(nonstd_chars);
    // No memory: no text, and the caller fails instead of signing something else.
    std::unique_ptr<char[]> result(allocate_zeroed(text_length + list_length + 1));
    if (result == nullptr) return nullptr;
    std::memcpy(result.get(), text, head_length);
    std::memcpy(result.get() + head_length, nonstd_chars, list_length);
    std::memcpy(result.get() + head_length + list_length, text + head_length,
                text_length - head_length);
    return result;
}

int32_t nonstd_size() {
    if (nonstd_chars == nullptr) return 0;
    return static_cast<int32_t>(std::strlen(nonstd_chars)) + 1;
}

int32_t nonstd_take(char* destination, int32_t capacity) {
    // No list reads as the empty text, so a page asking twice gets "" rather than an error.
    const char* list = nonstd_chars != nullptr ? nonstd_chars : "";
    const size_t size = std::strlen(list) + 1;
    if (destination == nullptr || capacity < 0 || static_cast<size_t>(capacity) < size) {
        return -1;
    }
    std::memset(destination, 0, static_cast<size_t>(capacity));
    std::memcpy(destination, list, size);
    release_nonstd();
    return 0;
}
