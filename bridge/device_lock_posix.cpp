#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "bridge/device_lock.h"

namespace {

constexpr char lock_name[] = "rarazir2-device.lock";

// A lock file that another user planted (or a link to someone else's file) is not ours to
// lock: O_NOFOLLOW refuses links, and the owner and type are checked on what was opened.
int open_lock_file(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return -1;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

std::string device_lock_path_default() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/" + lock_name;
    // /tmp is shared by every user: the user id keeps one user's lock from another's.
    return "/tmp/rarazir2-" + std::to_string(geteuid()) + "-device.lock";
}

DeviceLock::DeviceLock(const std::string& path) : descriptor_(open_lock_file(path)) {
    if (descriptor_ < 0) return;
    int result;
    do result = flock(descriptor_, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result == 0) return;
    close(descriptor_);
    descriptor_ = -1;
}

DeviceLock::~DeviceLock() {
    if (descriptor_ < 0) return;
    flock(descriptor_, LOCK_UN);
    close(descriptor_);
}
