// The text-to-sign buffer: queued texts, their signatures and nonstandard-character
// lists, and the current nonstandard-character list of the text signed last.
#pragma once

#include <cstdint>
#include <memory>

// An owned, growable sequence of NUL-terminated entries. When data is present it holds
// length + 1 bytes: the entries back to back, each with its NUL, then one extra NUL, so
// the content always ends with an empty entry.
struct StringList {
    char* data = nullptr;
    int32_t length = 0;
};

// Process-wide lists shared by both drivers.
extern StringList stored_texts;
extern StringList stored_signatures;
extern StringList stored_nonstd;

// The current nonstandard-character list (upper-case hex of every byte above 0x80),
// or null when there is none.
extern char* nonstd_chars;

void string_list_append(StringList* list, const char* text);
void store_text(const char* text);
void store_signature(const char* text);
void store_nonstd(const char* text);
void string_lists_clear();

// Read-only view of entry `index` (0 or negative: the first), or null.
const char* string_list_get(int32_t index, const StringList* list);

void nonstd_scan(const unsigned char* bytes, int32_t count);
// `text` with the current list written after its first "nonstandard=".
std::unique_ptr<char[]> nonstd_insert(const char* text);
int32_t nonstd_size();
int32_t nonstd_take(char* destination, int32_t capacity);
