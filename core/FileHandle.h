// The handle-based file layer: open, read, write, seek, close, file times
// and truncation on POSIX descriptors carried in 64-bit handles.
#pragma once

#include <cstdint>

#include "core/FileError.h"
#include "core/WideString.h"

// Error contract: every operation returns a FileErrorCode (SeekFileHandle
// returns a position) and raises nothing; none closes a handle on failure.
// Outputs are written only as each function says. The codes:
//   FileErrorSuccess           the operation was done;
//   FileErrorNotFound          the system refused it with ENOENT;
//   FileErrorInvalidParameter  the system refused it with any other errno
//                              value (so also the handle -1 where a function
//                              does not check for it first), or an output
//                              the function needs is missing;
//   FileErrorInvalidHandle     the handle -1 where a function checks for it,
//                              or a descriptor whose status cannot be read;
//   FileErrorDiskFull          a write refused because the file system is
//                              full (ENOSPC or EDQUOT) or because the file
//                              would pass the file size limit (EFBIG, with
//                              SIGXFSZ ignored): for the user both are a
//                              lack of room.
// Every operation but CloseFileHandle clears LastFileError on entry, and
// every one stores the code of its failure there.
// A refusal of the system also notes its errno text as this thread's failure
// reason (core/FailureReport.h).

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

// Creation mode: FileOpenAlways creates a missing file and keeps an existing
// one's contents, FileTruncateExisting empties an existing file, every other
// value (FileOpenExisting) opens an existing file. Created files get 0660
// less the process umask.
using FileDisposition = uint32_t;
constexpr FileDisposition FileOpenAlways = 2;
constexpr FileDisposition FileOpenExisting = 3;
constexpr FileDisposition FileTruncateExisting = 5;

// Attribute flags that callers pass to OpenFileHandle; the layer ignores them.
constexpr uint32_t FileAttributeNormal = 0x80;
constexpr uint32_t FileFlagSequentialScan = 0x08000000;

// Opens `path` and stores the descriptor in *handle; a failure leaves
// *handle as it was, and a null `handle` fails without opening. A path that
// cannot be converted, one holding a zero unit among them, opens nothing
// (FileErrorNotFound). `shareMode` and `attributes` are ignored.
[[nodiscard]] FileErrorCode OpenFileHandle(const WideString& path, FileAccess access, uint32_t shareMode,
                                           FileDisposition disposition, FileHandle* handle, uint32_t attributes);

// Reads until `length` bytes are in `buffer` or the file ends; *count gets the
// bytes read (also those before a failing read). A short count at the end of
// the file is no error. Without `count` nothing is read: a success when
// `reserved` is given, else a missing output. `reserved` is never
// dereferenced.
[[nodiscard]] FileErrorCode ReadFileHandle(FileHandle handle, void* buffer, uint32_t length, uint32_t* count,
                                           void* reserved);

// One system write of `length` bytes; *count gets the bytes written (0 when
// refused); a short write is no error (the caller compares). Checked in this
// order before writing: no `count` and no `reserved` (a missing output), the
// handle -1, only `reserved` (a success without writing). `reserved` is never
// dereferenced.
[[nodiscard]] FileErrorCode WriteFileHandle(FileHandle handle, const void* data, uint32_t length, uint32_t* count,
                                            void* reserved);

// Moves the position: origin 1 from the current position, 2 from the end,
// anything else from the start. Returns the new position from the start;
// 0xFFFFFFFF (not -1) for the handle -1, with FileErrorInvalidHandle in
// LastFileError; -1 when the system refuses, with its code in LastFileError.
[[nodiscard]] int64_t SeekFileHandle(FileHandle handle, int64_t offset, uint32_t origin);

// Closes the descriptor. The handle -1 is not checked: the system refuses
// it. Leaves LastFileError alone on success.
FileErrorCode CloseFileHandle(FileHandle handle);

// Stores the status-change, access and modification times, in whole
// seconds, into each output that is given. Every failure, the handle -1
// included, counts as an invalid handle.
[[nodiscard]] FileErrorCode GetFileHandleTimes(FileHandle handle, FileTime* creation, FileTime* lastAccess,
                                               FileTime* lastWrite);

// Sets both the access and the modification time to *lastWrite in whole
// seconds (the sub-second part is dropped). A success whatever the system
// answers; fails only for the handle -1 or without a last-write time (a
// missing output), and then changes nothing. `creation` and `lastAccess` are
// ignored.
FileErrorCode SetFileHandleTime(FileHandle handle, const FileTime* creation, const FileTime* lastAccess,
                                const FileTime* lastWrite);

// Cuts the file at its current position.
[[nodiscard]] FileErrorCode TruncateFileHandle(FileHandle handle);

// Whole Unix seconds of a FileTime (truncated), negative before 1970.
int64_t FileTimeToUnixSeconds(const FileTime& time);
// The FileTime of whole Unix seconds.
FileTime UnixSecondsToFileTime(const int64_t& seconds);
