// One device operation at a time across all of the user's pages: each page has a host
// process of its own, and a card or token must never see two pages' commands interleave.
#pragma once

#include <string>

// The lock file: in $XDG_RUNTIME_DIR when the session has one, else in /tmp.
std::string device_lock_path_default();

// Holds the machine-wide lock at `path` from construction until destruction (waiting for
// another page's call to end). `held()` is false when the lock file could not be opened
// safely.
class DeviceLock {
public:
    explicit DeviceLock(const std::string& path);
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    bool held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};
