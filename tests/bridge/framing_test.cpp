// Frames from the browser: whole, split across reads, too long, or cut short.
#include "bridge/framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A stream that hands out at most `step` bytes per read, as a pipe may.
struct Stream {
    std::string bytes;
    size_t at = 0;
    // The default step is larger than any frame used here, so reads are then limited only by the
    // size the caller asks for.
    size_t step = 1 << 20;

    static size_t read(void* context, char* buffer, size_t size) {
        auto* self = static_cast<Stream*>(context);
        // Returns 0 once at reaches the end, which frame_read must take as the end of the stream.
        size_t count = std::min({size, self->step, self->bytes.size() - self->at});
        std::memcpy(buffer, self->bytes.data() + self->at, count);
        self->at += count;
        return count;
    }
    ByteSource source() { return ByteSource{read, this}; }
};

// Copies the length's bytes as they lie in memory, so the prefix is in host byte order, like
// frame_write's.
std::string prefix(uint32_t length) { return std::string(reinterpret_cast<char*>(&length), 4); }

std::string frame(const std::string& body) {
    return prefix(static_cast<uint32_t>(body.size())) + body;
}

TEST(Framing, ReadsMessagesInOrderWhateverTheReadSize) {
    // Steps of 1 and 3 bytes split both prefixes and bodies across reads, so frame_read has to
    // keep reading until each part is whole.
    for (size_t step : {size_t{1}, size_t{3}, size_t{1} << 20}) {
        Stream stream{frame("{\"a\":1}") + frame("") + frame("[2]"), 0, step};
        std::string message;
        EXPECT_EQ(frame_read(stream.source(), &message), FrameRead::message);
        EXPECT_EQ(message, "{\"a\":1}");
        EXPECT_EQ(frame_read(stream.source(), &message), FrameRead::message);
        // A zero-length frame is a message of its own, not the end of the stream.
        EXPECT_EQ(message, "");
        EXPECT_EQ(frame_read(stream.source(), &message), FrameRead::message);
        EXPECT_EQ(message, "[2]");
        EXPECT_EQ(frame_read(stream.source(), &message), FrameRead::ended);
    }
}

TEST(Framing, TooLongIsSkippedAndTheNextMessageRead) {
    // The oversized body is consumed rather than left in the stream, so the next prefix is read
    // from the right place.
    Stream stream{frame(std::string(message_size_limit + 1, 'x')) + frame("next")};
    std::string message;
    EXPECT_EQ(frame_read(stream.source(), &message), FrameRead::too_long);
    EXPECT_EQ(frame_read(stream.source(), &message), FrameRead::message);
    EXPECT_EQ(message, "next");
    // Exactly message_size_limit bytes is still a message; only more counts as too long.
    Stream exact{frame(std::string(message_size_limit, 'x'))};
    EXPECT_EQ(frame_read(exact.source(), &message), FrameRead::message);
}

TEST(Framing, AStreamCutShortEnds) {
    const std::string cases[] = {
        "", std::string("\x05\x00", 2),  // part of a prefix
        prefix(10) + "short",            // a prefix larger than what follows
        prefix(0xFFFFFFFF) + "tiny",     // a huge prefix: skipped until the stream ends
    };
    // Each stream runs out before a whole frame, and the answer is ended, never a partial message,
    // even when the prefix alone is over the limit.
    for (const std::string& bytes : cases) {
        Stream stream{bytes};
        std::string message;
        EXPECT_EQ(frame_read(stream.source(), &message), FrameRead::ended) << bytes.size();
    }
}

TEST(Framing, WritesThePrefixInTheMachinesOrder) {
    std::string written;
    ByteSink sink{[](void* context, const char* buffer, size_t size) {
                      static_cast<std::string*>(context)->append(buffer, size);
                      return true;
                  },
                  &written};
    ASSERT_TRUE(frame_write(sink, "{\"id\":1}"));
    EXPECT_EQ(written, frame("{\"id\":1}"));
    // A sink that refuses the bytes makes frame_write return false.
    ByteSink broken{[](void*, const char*, size_t) { return false; }, nullptr};
    EXPECT_FALSE(frame_write(broken, "{}"));
}

}  // namespace
