#include "core/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/FailureReport.h"
#include "core/TextConversion.h"

namespace {

constexpr uint64_t TicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t EpochDifferenceSeconds = 11644473600;

// The descriptor is the handle's low 32 bits.
int Descriptor(FileHandle handle) { return static_cast<int>(static_cast<uint32_t>(handle)); }

int OpenFlags(FileAccess access, FileDisposition disposition) {
    int flags = O_RDONLY;
    if (access >= FileAccessReadWrite) {
        flags = O_RDWR;
    } else if (access & FileAccessWrite) {
        flags = O_WRONLY;
    }
    if (disposition == FileTruncateExisting) {
        flags |= O_TRUNC;
    } else if (disposition == FileOpenAlways) {
        flags |= O_CREAT;
    }
    return flags | O_CLOEXEC;
}

}  // namespace

FileErrorCode OpenFileHandle(const WideString& path, FileAccess access, uint32_t /*shareMode*/,
                             FileDisposition disposition, FileHandle* handle, uint32_t /*attributes*/) {
    SetLastFileError(FileErrorSuccess);
    if (handle == nullptr) {
        SetLastFileError(FileErrorInvalidParameter);
        return FileErrorInvalidParameter;
    }
    // The whole path: one holding a zero unit converts to the empty text,
    // which open refuses, and never to the file named by its part before it.
    const NarrowString narrow = WideToNarrow(path);
    // Opened without blocking, so that a named pipe or a device at the path
    // can never hold the caller (the worker) for ever; reads and writes on
    // the handle then block as usual.
    const int fd = open(narrow.Data(), OpenFlags(access, disposition) | O_NONBLOCK, 0660);
    if (fd < 0) {
        return MapErrnoToFileError(errno);
    }
    const int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags != -1) (void)fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    *handle = static_cast<FileHandle>(fd);
    return FileErrorSuccess;
}

FileErrorCode ReadFileHandle(FileHandle handle, void* buffer, uint32_t length, uint32_t* count, void* reserved) {
    SetLastFileError(FileErrorSuccess);
    if (count == nullptr) {
        if (reserved == nullptr) {
            SetLastFileError(FileErrorInvalidParameter);
            return FileErrorInvalidParameter;
        }
        return FileErrorSuccess;
    }
    *count = 0;
    char* bytes = static_cast<char*>(buffer);
    while (*count < length) {
        const ssize_t got = read(Descriptor(handle), bytes + *count, length - *count);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MapErrnoToFileError(errno);
        }
        if (got == 0) {
            break;
        }
        *count += static_cast<uint32_t>(got);
    }
    return FileErrorSuccess;
}

FileErrorCode WriteFileHandle(FileHandle handle, const void* data, uint32_t length, uint32_t* count,
                              void* reserved) {
    SetLastFileError(FileErrorSuccess);
    if (count == nullptr && reserved == nullptr) {
        SetLastFileError(FileErrorInvalidParameter);
        return FileErrorInvalidParameter;
    }
    if (handle == InvalidFileHandle) {
        SetLastFileError(FileErrorInvalidHandle);
        return FileErrorInvalidHandle;
    }
    if (count == nullptr) {
        return FileErrorSuccess;
    }
    ssize_t written;
    do {
        written = write(Descriptor(handle), data, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        *count = 0;
        // A full file system, or a file that reached the file size limit, is
        // told apart from the other refusals, so that the user can be told to
        // make room rather than that the data is bad.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            NoteSystemFailure(errno);
            SetLastFileError(FileErrorDiskFull);
            return FileErrorDiskFull;
        }
        return MapErrnoToFileError(errno);
    }
    *count = static_cast<uint32_t>(written);
    return FileErrorSuccess;
}

int64_t SeekFileHandle(FileHandle handle, int64_t offset, uint32_t origin) {
    SetLastFileError(FileErrorSuccess);
    if (handle == InvalidFileHandle) {
        SetLastFileError(FileErrorInvalidHandle);
        return 0xFFFFFFFF;
    }
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const off_t position = lseek(Descriptor(handle), static_cast<off_t>(offset), whence);
    if (position < 0) {
        MapErrnoToFileError(errno);
        return -1;
    }
    return static_cast<int64_t>(position);
}

FileErrorCode CloseFileHandle(FileHandle handle) {
    // No retry on EINTR: on Linux the descriptor is released even then.
    if (close(Descriptor(handle)) != 0) {
        return MapErrnoToFileError(errno);
    }
    return FileErrorSuccess;
}

FileErrorCode GetFileHandleTimes(FileHandle handle, FileTime* creation, FileTime* lastAccess,
                                 FileTime* lastWrite) {
    SetLastFileError(FileErrorSuccess);
    struct stat status;
    if (handle == InvalidFileHandle || fstat(Descriptor(handle), &status) != 0) {
        SetLastFileError(FileErrorInvalidHandle);
        return FileErrorInvalidHandle;
    }
    if (creation != nullptr) {
        *creation = UnixSecondsToFileTime(static_cast<int64_t>(status.st_ctime));
    }
    if (lastAccess != nullptr) {
        *lastAccess = UnixSecondsToFileTime(static_cast<int64_t>(status.st_atime));
    }
    if (lastWrite != nullptr) {
        *lastWrite = UnixSecondsToFileTime(static_cast<int64_t>(status.st_mtime));
    }
    return FileErrorSuccess;
}

FileErrorCode SetFileHandleTime(FileHandle handle, const FileTime* /*creation*/, const FileTime* /*lastAccess*/,
                                const FileTime* lastWrite) {
    SetLastFileError(FileErrorSuccess);
    if (handle == InvalidFileHandle) {
        SetLastFileError(FileErrorInvalidHandle);
        return FileErrorInvalidHandle;
    }
    if (lastWrite == nullptr) {
        SetLastFileError(FileErrorInvalidParameter);
        return FileErrorInvalidParameter;
    }
    struct timeval times[2] = {};
    times[0].tv_sec = static_cast<time_t>(FileTimeToUnixSeconds(*lastWrite));
    times[1].tv_sec = times[0].tv_sec;
    // A refused time change is not reported: the copied file itself is sound.
    (void)futimes(Descriptor(handle), times);
    return FileErrorSuccess;
}

FileErrorCode TruncateFileHandle(FileHandle handle) {
    SetLastFileError(FileErrorSuccess);
    if (handle == InvalidFileHandle) {
        SetLastFileError(FileErrorInvalidHandle);
        return FileErrorInvalidHandle;
    }
    const int fd = Descriptor(handle);
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(fd, position) != 0) {
        return MapErrnoToFileError(errno);
    }
    return FileErrorSuccess;
}

int64_t FileTimeToUnixSeconds(const FileTime& time) {
    return static_cast<int64_t>(time / TicksPerSecond) - EpochDifferenceSeconds;
}

FileTime UnixSecondsToFileTime(const int64_t& seconds) {
    // Unsigned arithmetic: a time before 1601 wraps instead of overflowing.
    return static_cast<uint64_t>(seconds) * TicksPerSecond + UnixEpochFileTime;
}
