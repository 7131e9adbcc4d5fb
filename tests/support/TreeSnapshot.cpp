/*
 * Records a directory tree as a map from relative path to TreeEntry by walking it recursively with
 * lstat, so links are recorded and never followed, and compares two such maps path by path.
 * Snapshot entries always carry their permission bits while FileEntry and DirectoryEntry leave
 * them unset, so an expected tree matches whatever mode the run left. Differences walks both
 * sorted maps and names each path lost, changed or left behind, using operator<< to describe both
 * sides of a change.
 */
#include "tests/support/TreeSnapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/ScratchDirectory.h"

namespace testing_support {

namespace {

// A failure message shows this much of a file's content.
constexpr size_t kShownBytes = 80;

std::string LinkTarget(const std::string& path) {
    char target[4096] = {};
    // A failed readlink gives n of -1, which becomes an empty target rather than a negative
    // length.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
}

void Snapshot(const std::string& root, const std::string& relative, TreeSnapshot& tree) {
    const std::string directory = relative.empty() ? root : root + "/" + relative;
    DIR* listing = opendir(directory.c_str());
    // A directory that cannot be opened, a missing root included, adds nothing below it.
    if (listing == nullptr) {
        return;
    }
    while (const dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + path;
        struct stat info {};
        if (lstat(full.c_str(), &info) != 0) {
            continue;
        }
        TreeEntry entry;
        // The permission bits with setuid, setgid and sticky, but without the type bits, which
        // kind holds instead.
        entry.mode = static_cast<uint32_t>(info.st_mode & 07777);
        // A directory or a link keeps modified at 0, so only files and Others are compared by
        // time; a regular file keeps the default kind File.
        if (S_ISDIR(info.st_mode)) {
            entry.kind = TreeEntry::Kind::Directory;
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = TreeEntry::Kind::Link;
            entry.bytes = LinkTarget(full);
        } else if (S_ISREG(info.st_mode)) {
            // A file that this user may not read is known by its size.
            entry.bytes = access(full.c_str(), R_OK) == 0
                              ? ReadFileBytes(full)
                              : "(unreadable, " + std::to_string(info.st_size) + " bytes)";
            entry.modified = info.st_mtime;
        } else {
            entry.kind = TreeEntry::Kind::Other;
            entry.modified = info.st_mtime;
        }
        tree[path] = entry;
        // The recursion runs after the entry is stored and passes the path relative to root, so
        // nested names read as "a/b/c".
        if (entry.kind == TreeEntry::Kind::Directory) {
            Snapshot(root, path, tree);
        }
    }
    closedir(listing);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
    switch (entry.kind) {
        case TreeEntry::Kind::Directory:
            out << "directory";
            break;
        case TreeEntry::Kind::File:
            // Content past 80 bytes is cut off and the full size shown instead: a 200-byte file
            // prints its first 80 bytes, then "... (200 bytes)".
            out << "file \"" << entry.bytes.substr(0, kShownBytes) << "\""
                << (entry.bytes.size() > kShownBytes ? "... (" + std::to_string(entry.bytes.size()) + " bytes)" : "")
                << " modified " << entry.modified;
            break;
        case TreeEntry::Kind::Link:
            out << "link to \"" << entry.bytes << "\"";
            break;
        case TreeEntry::Kind::Other:
            out << "special file modified " << entry.modified;
            break;
    }
    if (entry.mode) {
        std::ostringstream octal;
        octal << std::oct << *entry.mode;
        out << " mode " << octal.str();
    }
    return out;
}

TreeSnapshot SnapshotTree(const std::string& root) {
    TreeSnapshot tree;
    Snapshot(root, "", tree);
    return tree;
}

TreeEntry FileEntry(const std::string& bytes, int64_t modified) {
    TreeEntry entry;
    entry.bytes = bytes;
    entry.modified = modified;
    return entry;
}

TreeEntry DirectoryEntry() {
    TreeEntry entry;
    entry.kind = TreeEntry::Kind::Directory;
    return entry;
}

std::string Differences(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::ostringstream out;
    for (const auto& [path, entry] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            out << "lost: " << path << "\n";
        } else if (found->second != entry) {
            out << "changed: " << path << " (" << entry << " before, " << found->second << " after)\n";
        }
    }
    for (const auto& [path, entry] : after) {
        if (before.count(path) == 0) {
            out << "left behind: " << path << "\n";
        }
    }
    return out.str();
}

}  // namespace testing_support
