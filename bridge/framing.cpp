/*
 * Reads and writes native-messaging frames over byte callbacks the caller supplies. frame_read
 * takes the four-byte prefix, then either reads the body or, past message_size_limit, skips it so
 * that the next prefix is read where it starts.
 */
#include "bridge/framing.h"

#include <cstring>

namespace {

constexpr size_t skip_chunk_size = 64 * 1024;

// Reads exactly `size` bytes; false when the stream ends first.
bool read_exactly(const ByteSource& source, char* buffer, size_t size) {
    while (size > 0) {
        const size_t got = source.read(source.context, buffer, size);
        // A source that claims more bytes than were asked for is treated like its end, so the
        // pointer never walks past the buffer.
        if (got == 0 || got > size) return false;
        buffer += got;
        size -= got;
    }
    return true;
}

bool skip_exactly(const ByteSource& source, size_t size) {
    // Skipped bytes pass through one fixed stack chunk, so an oversized body costs no allocation.
    char chunk[skip_chunk_size];
    while (size > 0) {
        const size_t part = size < sizeof chunk ? size : sizeof chunk;
        if (!read_exactly(source, chunk, part)) return false;
        size -= part;
    }
    return true;
}

}  // namespace

FrameRead frame_read(const ByteSource& source, std::string* message) {
    message->clear();
    char prefix[frame_prefix_size];
    if (!read_exactly(source, prefix, sizeof prefix)) return FrameRead::ended;
    uint32_t length = 0;
    std::memcpy(&length, prefix, sizeof length);  // the machine's own byte order
    if (length > message_size_limit)
        return skip_exactly(source, length) ? FrameRead::too_long : FrameRead::ended;
    message->resize(length);
    return read_exactly(source, message->data(), length) ? FrameRead::message : FrameRead::ended;
}

bool frame_write(const ByteSink& sink, std::string_view message) {
    // The prefix holds 32 bits, so a longer body cannot be framed and nothing at all is written.
    if (message.size() > UINT32_MAX) return false;
    const uint32_t length = static_cast<uint32_t>(message.size());
    char prefix[frame_prefix_size];
    std::memcpy(prefix, &length, sizeof length);
    return sink.write(sink.context, prefix, sizeof prefix) &&
           sink.write(sink.context, message.data(), message.size());
}
