// Snapshots of directory trees, with which tests compare what a run left on
// disk: every path with its kind, permissions, content and time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace testing_support {

// One entry of a directory tree as the tests compare them.
struct TreeEntry {
    enum class Kind { Directory, File, Link, Other };

    Kind kind = Kind::File;
    std::string bytes;     // a file's content, a link's target
    int64_t modified = 0;  // last-write time in Unix seconds, of a file or an Other (a pipe or the like)
    // The permission bits. An expected entry (FileEntry, DirectoryEntry)
    // has none and then matches any.
    std::optional<uint32_t> mode;

    bool operator==(const TreeEntry& other) const {
        return kind == other.kind && bytes == other.bytes && modified == other.modified &&
               (!mode || !other.mode || *mode == *other.mode);
    }
    bool operator!=(const TreeEntry& other) const { return !(*this == other); }
};
std::ostream& operator<<(std::ostream& out, const TreeEntry& entry);

// Every entry below a root, by path relative to it ("a/b.txt"); empty when
// the root does not exist. Symbolic links are recorded, not followed, and an
// Other is never opened.
using TreeSnapshot = std::map<std::string, TreeEntry>;
TreeSnapshot SnapshotTree(const std::string& root);

// Expected entries, of any mode.
TreeEntry FileEntry(const std::string& bytes, int64_t modified);
TreeEntry DirectoryEntry();

// The paths that differ between two snapshots, one a line ("lost: ",
// "changed: ", "left behind: "); empty when they are equal.
std::string Differences(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace testing_support
