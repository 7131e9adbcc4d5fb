// Putting new contents in the place of a file's old ones, so that a failure
// never leaves the file damaged or split: the writer of the launcher's
// configuration files builds on it.
#pragma once

#include <string>

// Every replacement ends in one of these results; nothing is thrown. Each
// result but Replaced notes its reason for this thread (core/FailureReport.h).
enum class FileReplaceResult {
    // The file holds the new bytes, flushed to disk.
    Replaced,
    // Nothing was touched: the path names no place where a file can be put,
    // or the existing file may not be written, or it can only be rewritten
    // in place and its old bytes cannot be read (they could not be put back
    // after a failed write).
    Refused,
    // The new bytes could not be written or flushed; the file holds its old
    // bytes at its old length, and no new file is left beside it.
    NotWritten,
};

// Writes `bytes` as the whole contents of the file at `path` (bytes in the
// file system's encoding). Symbolic links in the last component are followed
// first, so that the file a link points to gets the bytes and the link stays
// (a dangling link gives the file where its target would be created). What a
// replacement promises depends on what stands there:
//
// - Renamed into place, the usual way, for a missing file and for a file of
//   this user with one name: the bytes go into a new file in the same
//   directory, which gets the old file's permission bits (the default bits
//   of a new file under the umask when there was none), is flushed to disk
//   and renamed over the path; the directory is then flushed too. A reader
//   sees the old contents or the new ones, never a mix, also after a crash.
//   On any failure the new file is removed and the old one is untouched.
//
// - Rewritten in place, for an existing file that a new one would change:
//   one with more than one name (a new file would leave the other names on
//   the old contents), one that belongs to another user (a new file would
//   belong to this one), and one whose directory does not let this user
//   create a file. The file keeps its identity, owner, group, mode and
//   every name. Its old bytes are read first and the room for the new ones
//   is reserved; when the write fails part-way (a full disk, a file size
//   limit), the old bytes and the old length are put back before the
//   result is given (they need no more room than the file held before). A
//   reader may see a mix while the write runs, and a crash during it may
//   leave one.
//
// - Refused, with nothing changed: a path that is empty, that ends in a loop
//   of links, whose directory is missing or cannot be reached, that names
//   something other than a regular file, or whose file this user may not
//   write; and, for a file that can only be rewritten in place, one that
//   this user may not read.
[[nodiscard]] FileReplaceResult ReplaceFileContents(const std::string& path, const std::string& bytes);
