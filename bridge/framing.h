// The native-messaging frame: every message is a 32-bit length in the machine's byte order
// followed by that many bytes of UTF-8 JSON, in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Requests longer than this are refused unread (their bytes are skipped).
inline constexpr uint32_t message_size_limit = 1024 * 1024;
inline constexpr size_t frame_prefix_size = 4;

// A byte stream: reads up to `size` bytes, returns how many arrived (0 at its end).
struct ByteSource {
    size_t (*read)(void* context, char* buffer, size_t size);
    void* context;
};

// A byte sink: writes all `size` bytes or answers false.
struct ByteSink {
    bool (*write)(void* context, const char* buffer, size_t size);
    void* context;
};

enum class FrameRead {
    message,   // `message` holds the body
    too_long,  // the body was longer than message_size_limit and has been skipped
    ended,     // the stream ended, also in the middle of a prefix or a body
};

FrameRead frame_read(const ByteSource& source, std::string* message);
// Writes `message` with its prefix; false when the sink fails.
bool frame_write(const ByteSink& sink, std::string_view message);
