// DirectoryLock: flock on the directory, tried without blocking and waited
// for with one deadline.
#include "core/DirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/Sleep.h"

namespace {

// The pause between two tries: short beside the wait, so that a save whose
// turn comes goes on soon after.
constexpr uint32_t kRetryPauseMilliseconds = 20;

int64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

DirectoryLock::DirectoryLock(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // A blocking flock could not be bounded; trying without blocking can.
    const int64_t deadline = MonotonicMilliseconds() + kDirectoryLockWaitMilliseconds;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            descriptor_ = fd;
            return;
        }
        const int error = errno;
        if (error == EINTR) continue;
        const int64_t left = deadline - MonotonicMilliseconds();
        if (error != EWOULDBLOCK || left <= 0) {
            error_ = error;
            break;
        }
        SleepMilliseconds(static_cast<uint32_t>(left < kRetryPauseMilliseconds ? left : kRetryPauseMilliseconds));
    }
    close(fd);
}

DirectoryLock::~DirectoryLock() {
    // Closing the only descriptor of the open directory releases the lock.
    if (descriptor_ >= 0) close(descriptor_);
}
