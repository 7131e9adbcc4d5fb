/*
 * Holds the one process-wide last file error in a relaxed atomic, turns an errno value into a file
 * error code while noting the system's reason and storing that code, and gives each code a short
 * name for messages.
 */
#include "core/FileError.h"

#include <cerrno>

#include "core/FailureReport.h"

std::atomic<FileErrorCode> LastFileError{FileErrorSuccess};

FileErrorCode GetLastFileError() { return LastFileError.load(std::memory_order_relaxed); }

void SetLastFileError(FileErrorCode code) { LastFileError.store(code, std::memory_order_relaxed); }

FileErrorCode MapErrnoToFileError(int errnoValue) {
    NoteSystemFailure(errnoValue);
    // Only ENOENT is told apart: EACCES, for one, gives FileErrorInvalidParameter (87).
    const FileErrorCode code = errnoValue == ENOENT ? FileErrorNotFound : FileErrorInvalidParameter;
    SetLastFileError(code);
    return code;
}

const char* FileErrorName(FileErrorCode code) {
    switch (code) {
    case FileErrorSuccess: return "success";
    case FileErrorNotFound: return "file not found";
    case FileErrorPathNotFound: return "path not found";
    case FileErrorInvalidHandle: return "invalid handle";
    case FileErrorInvalidData: return "invalid data";
    case FileErrorSharingViolation: return "in use by another run";
    case FileErrorInvalidParameter: return "invalid parameter";
    case FileErrorDiskFull: return "disk full";
    case FileErrorAlreadyExists: return "already exists";
    case FileErrorTempFileNotCreated: return "temporary file not created";
    case FileErrorCancelled: return "cancelled";
    // Any value not listed, such as 5, falls through to here, so the result is never null.
    default: return "unknown code";
    }
}
