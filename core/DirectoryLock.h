// DirectoryLock: an advisory lock on a directory, by which the installer's
// processes take turns at a file in it.
#pragma once

#include <cstdint>
#include <string>

// How long a lock is waited for in all, from the first try to the last.
constexpr uint32_t kDirectoryLockWaitMilliseconds = 5000;

// An exclusive flock on the directory itself, opened read-only: the
// directory stays when files in it are replaced, so every process that
// locks it meets the same lock, and nothing new appears in it. The lock is
// advisory: it makes only those who take it wait. The descriptor is never
// passed on to a started program (which could keep the lock after this
// process has released it), and the lock ends with the descriptor: when the
// object is destroyed, or when the process ends in any way.
class DirectoryLock {
public:
    // Tries at once and then again after short pauses, for at most
    // kDirectoryLockWaitMilliseconds in all; a signal does not shorten the
    // wait. Never blocks beyond that.
    explicit DirectoryLock(const std::string& directory);
    // Releases the lock.
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool Held() const { return descriptor_ >= 0; }
    // Why the lock is not held: the errno value of the open or of the flock
    // that failed (ENOLCK, EOPNOTSUPP, ... where the file system has no such
    // locks), or EWOULDBLOCK when another held it for the whole wait. 0 when
    // held.
    int Error() const { return error_; }

private:
    int descriptor_ = -1;
    int error_ = 0;
};
