/*
 * Records a file's device, inode, nanosecond change time and size from a stat record and checks a
 * later record against them. Matches rebuilds an identity through Of, so both sides read the same
 * fields the same way.
 */
#include "core/FileIdentity.h"

#include <sys/stat.h>

FileIdentity FileIdentity::Of(const struct stat& entry) {
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(entry.st_dev);
    identity.inode = static_cast<uint64_t>(entry.st_ino);
    identity.changeSeconds = static_cast<int64_t>(entry.st_ctim.tv_sec);
    identity.changeNanoseconds = static_cast<int64_t>(entry.st_ctim.tv_nsec);
    identity.size = static_cast<uint64_t>(entry.st_size);
    return identity;
}

bool FileIdentity::Matches(const struct stat& entry) const {
    const FileIdentity other = Of(entry);
    return S_ISREG(entry.st_mode) && other.device == device && other.inode == inode &&
           other.changeSeconds == changeSeconds && other.changeNanoseconds == changeNanoseconds && other.size == size;
}
