// What a file is, as far as a later look at it can tell: the one test by
// which the installer decides that a path still leads to a file it made or
// saved before acting on it.
#pragma once

#include <cstdint>

struct stat;

// Device and inode name a file only while it exists: a file system may give
// a file made right after another was deleted the same inode number (ext4
// does). The change time (to the nanosecond) and the size are added so that
// such a newcomer, and a file that another program has written or renamed
// since, no longer count as the same file. The change time moves with every
// change of content, of links and of names, so an identity must be taken
// after the last change that its owner makes itself.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changeSeconds = 0;
    int64_t changeNanoseconds = 0;
    uint64_t size = 0;

    // The identity of what `entry` (from stat, lstat or fstat) describes.
    static FileIdentity Of(const struct stat& entry);

    // True when `entry` describes a regular file with this identity, all
    // five fields alike.
    bool Matches(const struct stat& entry) const;
};
