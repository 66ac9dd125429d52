// Arguments from the page and results to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "script/value.h"

// The conversion passes through at most this many UTF-16 units; a longer text is cut to
// one less, never in the middle of a surrogate pair.
inline constexpr int utf16_buffer_units = 1024;

// Stands for each malformed UTF-8 sequence (the longest start of a valid sequence, or
// one byte) and for a unit whose byte would be NUL: '?' cannot be mistaken for a letter
// of the signed text.
inline constexpr char unrepresentable_byte = '?';

// UTF-8 bytes to 8-bit ISO 8859-2 text, one byte per UTF-16 unit: the characters that
// ISO 8859-2 moves get their byte there, every other unit keeps its low 8 bits (a zero
// byte becomes '?'). The text ends at the first U+0000 and never holds a NUL.
std::string utf8ToLatin2(const char* utf8, uint32_t length);
// A text argument converted as above; any other argument is the empty text.
std::string utf8ToLatin2(const ScriptValue& argument);
// A text to be signed or queued, converted as above, or nothing when the conversion would
// cut it (1024 units or more, or a U+0000 inside): a signature over a prefix of what the
// page asked for would be a wrong answer, not a shorter one.
std::optional<std::string> textToSign(const ScriptValue& argument);

// An integer argument: a text read as `atol` reads it (clamped to 32 bits), an
// integer, or a double truncated toward zero (clamped; not-a-number gives 0). Other
// types are not convertible.
std::optional<int32_t> toInteger(const ScriptValue& argument);

// The text in a device's output buffer: up to its first NUL, never past `size` bytes.
std::string_view textInBuffer(const char* buffer, size_t size);
