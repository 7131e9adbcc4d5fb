/*
 * Gives each test a fresh directory under /tmp made by mkdtemp, removed with everything in it on
 * destruction, plus file helpers that report trouble through ADD_FAILURE instead of returning
 * errors, so the test goes on and fails at its end.
 */
#include "tests/support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

ScratchDirectory::ScratchDirectory() {
    const char* base = "/tmp";
    // mkdtemp replaces the six X's in place, which is why the pattern is a mutable string and
    // path_ is taken from it afterwards.
    std::string pattern = std::string(base) + "/installer-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

static void MakeParents(const std::string& path) {
    // Each prefix ending at a slash becomes a directory, starting past the leading "/" and never
    // the last part: "/tmp/a/b/f" makes "/tmp", "/tmp/a" and "/tmp/a/b", and mkdir failing on one
    // that exists is ignored.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    MakeParents(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

void SetModified(const std::string& path, int64_t seconds) {
    const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (lutimes(path.c_str(), times) != 0) {
        ADD_FAILURE() << "lutimes " << path << ": " << std::strerror(errno);
    }
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void RemoveTree(const std::string& path) {
    if (path.empty() || !PathExists(path)) return;
    // FTW_DEPTH removes a directory's contents before the directory itself, FTW_PHYS removes links
    // rather than their targets, and a remove that fails does not stop the walk.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry) == 0 ? 0 : 0; },
        16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace testing_support
