// The handle-based file layer: open, read, write, seek, close, file times
// and truncation on POSIX descriptors carried in 64-bit handles.
#pragma once

#include <cstdint>

#include "core/FileError.h"
#include "core/WideString.h"

// Error contract: every operation returns a FileErrorCode (SeekFileHandle
// returns a position) and raises nothing; none closes a handle on failure.
// Outputs are written only as each function says. Which operations clear and
// set LastFileError is stated per function.

// A POSIX descriptor in the low 32 bits; exactly -1 means no file.
using FileHandle = int64_t;
constexpr FileHandle InvalidFileHandle = -1;

// 100-nanosecond ticks since 1601-01-01 00:00 UTC. Only whole seconds are
// ever produced or applied.
using FileTime = uint64_t;
// The FileTime of the Unix epoch, 1970-01-01 00:00 UTC.
constexpr FileTime UnixEpochFileTime = 116444736000000000ull;

// Access mask: from 0xC0000000 up read-write; else bit 30 write-only; else
// read-only.
using FileAccess = uint32_t;
constexpr FileAccess FileAccessRead = 0x80000000u;
constexpr FileAccess FileAccessWrite = 0x40000000u;
constexpr FileAccess FileAccessReadWrite = 0xC0000000u;

// Creation mode: 2 creates a missing file and keeps an existing one's
// contents, 5 empties an existing file, every other value (3) opens an
// existing file. Created files get 0660 less the process umask.
using FileDisposition = uint32_t;
constexpr FileDisposition FileOpenAlways = 2;
constexpr FileDisposition FileOpenExisting = 3;
constexpr FileDisposition FileTruncateExisting = 5;

// Attribute flags that callers pass to OpenFileHandle; the layer ignores them.
constexpr uint32_t FileAttributeNormal = 0x80;
constexpr uint32_t FileFlagSequentialScan = 0x08000000;

// Opens `path` (its units up to the first zero unit). Returns 0 and stores the
// descriptor in *handle, or 2 (ENOENT) or 87 and leaves *handle as it was; a
// null `handle` gives 87 without opening. Clears LastFileError on entry and
// stores a failure code in it. `shareMode` and `attributes` are ignored.
[[nodiscard]] FileErrorCode OpenFileHandle(const WideString& path, FileAccess access, uint32_t shareMode,
                                           FileDisposition disposition, FileHandle* handle, uint32_t attributes);

// Reads until `length` bytes are in `buffer` or the file ends; *count gets the
// bytes read (also those before a failing read). Without `count` and without
// `reserved`: 87; with only `reserved`: 0, nothing read. A refused read gives
// 2 or 87. A short count at the end of the file is no error. `reserved` is
// never dereferenced. Clears LastFileError on entry, stores a failure code.
[[nodiscard]] FileErrorCode ReadFileHandle(FileHandle handle, void* buffer, uint32_t length, uint32_t* count,
                                           void* reserved);

// One system write of `length` bytes; *count gets the bytes written (0 when
// refused). Checked in this order: no `count` and no `reserved` 87; handle -1
// 6; only `reserved` 0 without writing. A refused write gives 2, 112 when
// the file system is full (ENOSPC or EDQUOT), or 87; a short write is no
// error (the caller compares). `reserved` is never dereferenced. Clears
// LastFileError on entry, stores a failure code.
[[nodiscard]] FileErrorCode WriteFileHandle(FileHandle handle, const void* data, uint32_t length, uint32_t* count,
                                            void* reserved);

// Moves the position: origin 1 from the current position, 2 from the end,
// anything else from the start. Returns the new position from the start,
// 0xFFFFFFFF (not -1) for the handle -1 with LastFileError 6, or -1 when the
// system refuses, with the errno code in LastFileError. Clears it on entry.
[[nodiscard]] int64_t SeekFileHandle(FileHandle handle, int64_t offset, uint32_t origin);

// Closes the descriptor: 0, or 2 or 87 (the handle -1 gives 87). Does not
// clear LastFileError; stores a failure code in it.
FileErrorCode CloseFileHandle(FileHandle handle);

// Stores the status-change, access and modification times, in whole
// seconds, into each output that is given. 0, or 6 for the handle -1 or a
// failing fstat. Clears LastFileError on entry, stores 6 on failure.
[[nodiscard]] FileErrorCode GetFileHandleTimes(FileHandle handle, FileTime* creation, FileTime* lastAccess,
                                               FileTime* lastWrite);

// Sets both the access and the modification time to *lastWrite in whole
// seconds (the sub-second part is dropped). 0 whatever the system answers;
// 6 for the handle -1; 87 without a last-write time (nothing is changed).
// `creation` and `lastAccess` are ignored. Clears LastFileError on entry and
// stores a failure code.
FileErrorCode SetFileHandleTime(FileHandle handle, const FileTime* creation, const FileTime* lastAccess,
                                const FileTime* lastWrite);

// Cuts the file at its current position: 0, 6 for the handle -1, else the
// errno code (2 or 87). Clears LastFileError on entry, stores a failure code.
[[nodiscard]] FileErrorCode TruncateFileHandle(FileHandle handle);

// Whole Unix seconds of a FileTime (truncated), negative before 1970.
int64_t FileTimeToUnixSeconds(const FileTime& time);
// The FileTime of whole Unix seconds.
FileTime UnixSecondsToFileTime(const int64_t& seconds);
