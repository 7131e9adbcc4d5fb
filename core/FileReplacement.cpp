#include "core/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/FailureReport.h"

namespace {

// Closes a descriptor when the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }

private:
    int fd_;
};

// Follows symbolic links in the last component, so that the file a link
// points to is replaced and the link stays. A dangling link gives the path
// where its target would be created. False for a link that cannot be read
// (or changed while it was read) and for a loop of links, which opening the
// path would refuse as well.
[[nodiscard]] bool ResolveFinalLinks(std::string& path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
        const ssize_t n = readlink(path.c_str(), &target[0], target.size());
        if (n <= 0 || static_cast<size_t>(n) == target.size()) {
            NoteSystemFailure(n < 0 ? errno : EAGAIN);
            return false;
        }
        target.resize(static_cast<size_t>(n));
        if (target[0] != '/') {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) {
                target = path.substr(0, slash + 1) + target;
            }
        }
        path = target;
    }
    NoteSystemFailure(ELOOP);
    return false;
}

std::string UniqueSuffix() {
    static std::atomic<uint32_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char text[64];
    std::snprintf(text, sizeof text, "%ld.%lx%x", static_cast<long>(getpid()), static_cast<unsigned long>(now.tv_nsec),
                  counter.fetch_add(1, std::memory_order_relaxed));
    return text;
}

// Writes all of `bytes` from the start of the file.
[[nodiscard]] bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the whole file from its start.
[[nodiscard]] bool ReadAll(int fd, std::string& bytes) {
    bytes.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// The new file until it is renamed into place: removed again on every path
// that does not commit it.
class ReplacementFile {
public:
    enum class Creation { Created, DirectoryRefuses, Failed };

    ReplacementFile() = default;
    ~ReplacementFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!path_.empty() && !committed_) {
            unlink(path_.c_str());
        }
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the new file, with a name of its own, in the directory of
    // `target`. DirectoryRefuses: this user may not create a file there; the
    // caller may still write the file in place, so the refusal is not noted
    // but kept in Refusal(). Failed: the reason is noted.
    [[nodiscard]] Creation Create(const std::string& target) {
        const size_t slash = target.rfind('/');
        const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = directory + "." + name + ".new-" + UniqueSuffix();
            // Mode 0666 under the umask: the default bits of a new file.
            fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd_ >= 0) {
                path_ = path;
                return Creation::Created;
            }
            if (errno == EACCES || errno == EPERM) {
                refusal_ = errno;
                return Creation::DirectoryRefuses;
            }
            if (errno != EEXIST) {
                NoteSystemFailure(errno);
                return Creation::Failed;
            }
        }
        NoteSystemFailure(EEXIST);
        return Creation::Failed;
    }

    int Get() const { return fd_; }
    // The errno value of a DirectoryRefuses.
    int Refusal() const { return refusal_; }

    // Writes `bytes`, flushes them to disk and renames the file over
    // `target`.
    [[nodiscard]] bool Commit(const std::string& bytes, const std::string& target) {
        const bool written = WriteAll(fd_, bytes) && fsync(fd_) == 0;
        const int writeError = errno;
        const bool closed = close(fd_) == 0;
        const int closeError = errno;
        fd_ = -1;
        if (!written || !closed) {
            NoteSystemFailure(!written ? writeError : closeError);
            return false;
        }
        if (rename(path_.c_str(), target.c_str()) != 0) {
            NoteSystemFailure(errno);
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    int refusal_ = 0;
    bool committed_ = false;
};

// Makes the rename durable too; a failure here loses nothing already renamed.
void SyncDirectoryOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// Makes the open file hold exactly `bytes`, flushed to disk. The room is
// reserved first where the file system can do so, so that a full disk
// mostly shows before a byte is changed; the reservation may still grow the
// file before it fails (ext4 does), which the caller's restore undoes.
[[nodiscard]] bool WriteOver(int fd, const std::string& bytes, const std::string& old) {
    if (bytes.size() > old.size() && fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
        return false;
    }
    return WriteAll(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
}

// Rewrites the file in place; it keeps its identity, owner, mode and names.
// The old bytes are read whole before anything changes, so that every
// failure after that can put them back, at their old length.
FileReplaceResult WriteInPlace(const std::string& target, const std::string& bytes) {
    Descriptor file(open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    std::string old;
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0) {
        NoteSystemFailure(errno);
        return FileReplaceResult::Refused;
    }
    // Checked before the read: a pipe or a device is never read, let alone
    // written.
    if (!S_ISREG(st.st_mode)) {
        NoteFailureReason("not a regular file");
        return FileReplaceResult::Refused;
    }
    if (!ReadAll(file.Get(), old)) {
        NoteSystemFailure(errno);
        return FileReplaceResult::Refused;
    }
    if (WriteOver(file.Get(), bytes, old)) {
        return FileReplaceResult::Replaced;
    }
    NoteSystemFailure(errno);
    // The old bytes need no more room than the file held before the write,
    // so putting them back does not run out of room as the write did.
    (void)WriteAll(file.Get(), old);
    (void)ftruncate(file.Get(), static_cast<off_t>(old.size()));
    (void)fsync(file.Get());
    return FileReplaceResult::NotWritten;
}

}  // namespace

FileReplaceResult ReplaceFileContents(const std::string& path, const std::string& bytes) {
    std::string target = path;
    if (target.empty()) {
        NoteSystemFailure(ENOENT);
        return FileReplaceResult::Refused;
    }
    if (!ResolveFinalLinks(target)) {
        return FileReplaceResult::Refused;
    }

    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (!S_ISREG(existing.st_mode)) {
            if (S_ISDIR(existing.st_mode)) {
                NoteSystemFailure(EISDIR);
            } else {
                NoteFailureReason("not a regular file");
            }
            return FileReplaceResult::Refused;
        }
        // The in-place write opens the file for writing itself and refuses
        // what it cannot open.
        if (existing.st_nlink > 1 || existing.st_uid != geteuid()) {
            return WriteInPlace(target, bytes);
        }
        // A file that this user may not write stays as it is: the rename
        // would otherwise replace a file that its owner made read-only.
        const int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) {
            NoteSystemFailure(errno);
            return FileReplaceResult::Refused;
        }
        close(probe);
    }

    ReplacementFile replacement;
    switch (replacement.Create(target)) {
        case ReplacementFile::Creation::Created:
            break;
        case ReplacementFile::Creation::DirectoryRefuses:
            if (exists) {
                return WriteInPlace(target, bytes);
            }
            NoteSystemFailure(replacement.Refusal());
            return FileReplaceResult::Refused;
        case ReplacementFile::Creation::Failed:
            return FileReplaceResult::Refused;
    }
    if (exists) {
        // Bits that cannot be set (a file system without them) must not stop
        // the file from being saved.
        (void)fchmod(replacement.Get(), existing.st_mode & 07777);
    }
    if (!replacement.Commit(bytes, target)) {
        return FileReplaceResult::NotWritten;
    }
    SyncDirectoryOf(target);
    return FileReplaceResult::Replaced;
}
