// rarazir2-host: the native-messaging host that Chromium and Firefox start for one page's
// port (the extension opens one port per page document), so each page's stored texts,
// lists and settings live in a process of their own. It ends when the browser closes the
// port.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "bridge/serve.h"

namespace {

struct Channel {
    int descriptor;
};

size_t read_descriptor(void* context, char* buffer, size_t size) {
    const int descriptor = static_cast<Channel*>(context)->descriptor;
    for (;;) {
        const ssize_t got = read(descriptor, buffer, size);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return 0;
    }
}

bool write_descriptor(void* context, const char* buffer, size_t size) {
    const int descriptor = static_cast<Channel*>(context)->descriptor;
    while (size > 0) {
        const ssize_t written = write(descriptor, buffer, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        buffer += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The answers get a descriptor of their own and standard output becomes standard error:
// a library that prints (GTK warnings, a PKCS#11 module) must not corrupt a frame.
int take_answer_channel() {
    const int answers = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answers < 0) return -1;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return -1;
    return answers;
}

}  // namespace

int main() {
    // A browser that goes away while an answer is written must end us quietly.
    std::signal(SIGPIPE, SIG_IGN);
    Channel input{STDIN_FILENO};
    Channel output{take_answer_channel()};
    if (output.descriptor < 0) return 1;
    bridge_serve(ByteSource{read_descriptor, &input}, ByteSink{write_descriptor, &output},
                 bridge_settings_default());
    return 0;
}
