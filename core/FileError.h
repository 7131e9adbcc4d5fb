// The file layer's result codes (Windows system error numbering, 0 for
// success), the one process-wide last-error value, and a name for each code.
#pragma once

#include <atomic>
#include <cstdint>

// A 32-bit unsigned result: 0 for success, otherwise one of the codes below.
using FileErrorCode = uint32_t;

constexpr FileErrorCode FileErrorSuccess = 0;
constexpr FileErrorCode FileErrorNotFound = 2;              // ENOENT; failed mkdir -p; mv exit status 1
constexpr FileErrorCode FileErrorPathNotFound = 3;          // no existing parent directory
constexpr FileErrorCode FileErrorInvalidHandle = 6;         // the handle -1; failed fstat
constexpr FileErrorCode FileErrorInvalidData = 13;          // a malformed or short kit
constexpr FileErrorCode FileErrorSharingViolation = 32;     // another run holds the target directory
constexpr FileErrorCode FileErrorInvalidParameter = 87;     // every other errno; missing outputs; no shell
constexpr FileErrorCode FileErrorDiskFull = 112;            // a write refused with ENOSPC, EDQUOT or EFBIG
constexpr FileErrorCode FileErrorAlreadyExists = 183;       // accepted as success when making a directory
constexpr FileErrorCode FileErrorTempFileNotCreated = 1013; // CreateTempFile failed
constexpr FileErrorCode FileErrorCancelled = 1223;          // the install was cancelled

// The outcome of the most recent handle operation that wrote it: one value
// for the whole process, not per thread, 0 at start. The system never runs
// handle operations in two threads at once; the value is atomic (relaxed) so
// that a read from the other thread is still well defined.
extern std::atomic<FileErrorCode> LastFileError;

// The current LastFileError.
FileErrorCode GetLastFileError();
// Stores `code` in LastFileError.
void SetLastFileError(FileErrorCode code);

// ENOENT gives FileErrorNotFound, every other errno value
// FileErrorInvalidParameter; the result is also stored in LastFileError, and
// the system's text for the value is noted as this thread's failure reason
// (core/FailureReport.h).
FileErrorCode MapErrnoToFileError(int errnoValue);

// A short English name of a code ("file not found", ...), or "unknown code",
// for test output and debugging. Never null.
const char* FileErrorName(FileErrorCode code);
