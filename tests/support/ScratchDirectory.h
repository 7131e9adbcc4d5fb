// A private scratch directory for one test, removed with everything in it
// when the test ends, and small helpers to make and read files in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // The directory's absolute path, without a trailing "/".
    const std::string& Path() const { return path_; }
    // Path() + "/" + relative.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Writes bytes to a file, creating its missing parent directories.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The whole content of a file; fails the current test when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// The names in a directory, without "." and ".." and in no particular order;
// empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);
// Sets the last-write (and last-access) time of a path to whole Unix
// seconds; a symbolic link gets the time itself. Fails the current test when
// the time cannot be set.
void SetModified(const std::string& path, int64_t seconds);
bool PathExists(const std::string& path);  // lstat finds an entry
// Removes a path and everything below it; missing paths are fine.
void RemoveTree(const std::string& path);

}  // namespace testing_support
