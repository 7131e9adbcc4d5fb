// FileFinder: enumerates the entries of one directory whose names match a
// "*" pattern, or tests whether one path exists.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>

#include "core/WideString.h"

// The attribute bit of a directory in FileFinder::GetAttributes.
constexpr uint32_t FileAttributeDirectory = 0x10;

// A pattern is directory/name. When the name (the part behind the last
// "/") holds a "*", FindFirst enumerates the directory (the text before that
// "/") and yields the entries whose names match (fnmatch with FNM_PATHNAME:
// "*" also matches names beginning with ".", and "." and ".." themselves),
// each described by lstat, so a link to a directory is not a directory.
// Otherwise FindFirst tests whether the whole pattern exists (stat, links
// followed).
//
// How callers enumerate: FindFirst(dir + "/*"); while true: GetFileName,
// skip "." and "..", act by GetAttributes, FindNext.
//
// Every failure (a directory that cannot be opened, a missing path, an entry
// whose status cannot be read) is reported only by a false result. Entries
// come in the stream's order. A finder belongs to the thread that made it.
class FileFinder {
public:
    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // Starts an enumeration or an existence test of `pattern`; true when it
    // yields an entry. Closes a stream that is still open first.
    bool FindFirst(const WideString& pattern);
    // The next matching entry; false when none is left (the stream is then
    // closed), when the finder is not enumerating, or when the entry's status
    // cannot be read (the stream stays open, a further call goes on).
    bool FindNext();
    // The name of the current entry, without its directory.
    WideString GetFileName() const;
    // FileAttributeDirectory when the current entry is a directory, else 0.
    uint32_t GetAttributes() const;
    // Closes the stream when one is open.
    void Close();

private:
    WideString namePattern;  // the pattern behind its last "/", or all of it
    WideString pattern;      // the pattern given to FindFirst
    WideString foundName;    // the current entry's name
    DIR* dir;                // open while enumerating, else null
    struct stat status;      // the current entry's status
};
