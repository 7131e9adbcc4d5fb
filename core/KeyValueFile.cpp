#include "core/KeyValueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "core/TextConversion.h"

namespace {

constexpr size_t ReadBufferBytes = 1024;
// Ample: every character decoded from a read takes at least one of its bytes.
constexpr size_t DecodeBufferUnits = 2048;
constexpr size_t PendingUnits = 2048;

struct FileCloser {
    void operator()(FILE* stream) const noexcept { std::fclose(stream); }
};
using StreamPtr = std::unique_ptr<FILE, FileCloser>;

// Turns decoded units into records: key until the first "=", value up to the
// line feed. Characters are gathered in a pending buffer and added to the key
// or value in blocks.
class RecordBuilder {
public:
    explicit RecordBuilder(MultiValueMap& map) : map_(map) {}

    void Feed(char16_t unit) {
        if (unit == u'\n') {
            FlushPending();
            EndRecord();
        } else if (unit == u'=' && !inValue_) {
            FlushPending();
            inValue_ = true;
        } else {
            pending_[pendingCount_++] = unit;
            if (pendingCount_ == PendingUnits) {
                FlushPending();
            }
        }
    }

    // The last line may lack its line feed.
    void Finish() {
        FlushPending();
        EndRecord();
    }

private:
    void FlushPending() {
        (inValue_ ? value_ : key_).Append(pending_, pendingCount_);
        pendingCount_ = 0;
    }

    void EndRecord() {
        if (!key_.IsEmpty() || !value_.IsEmpty()) {
            map_.AddValueCopy(key_, value_);
        }
        key_ = WideString();
        value_ = WideString();
        inValue_ = false;
    }

    MultiValueMap& map_;
    WideString key_;
    WideString value_;
    bool inValue_ = false;
    char16_t pending_[PendingUnits];
    size_t pendingCount_ = 0;
};

// Follows symbolic links in the last component, so that the file a link
// points to is replaced and the link stays. A dangling link gives the path
// where its target would be created.
std::string ResolveFinalLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
        const ssize_t n = readlink(path.c_str(), &target[0], target.size());
        if (n <= 0 || static_cast<size_t>(n) == target.size()) {
            throw KeyValueFileCannotCreate;  // changed or unreadable while we looked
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
    throw KeyValueFileCannotCreate;  // a loop of links, as opening it would fail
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

// Raised when the directory does not let this user create the new file.
struct DirectoryRefusesNewFile {};

// The new file until it is renamed into place: removed again on every path
// that does not commit it, also when an exception passes.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target) {
        const size_t slash = target.rfind('/');
        const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = directory + "." + name + ".new-" + UniqueSuffix();
            // Mode 0666 under the umask: the default bits of a new file.
            const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd >= 0) {
                stream_ = fdopen(fd, "w");
                if (stream_ == nullptr) {
                    close(fd);
                    unlink(path_.c_str());
                    throw KeyValueFileCannotCreate;
                }
                return;
            }
            if (errno == EACCES || errno == EPERM) {
                throw DirectoryRefusesNewFile{};
            }
            if (errno != EEXIST) {
                throw KeyValueFileCannotCreate;
            }
        }
        throw KeyValueFileCannotCreate;
    }

    ~ReplacementFile() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        if (!committed_) {
            unlink(path_.c_str());
        }
    }

    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    FILE* Stream() const { return stream_; }

    // Flushes the text to disk and renames the file over `target`.
    [[nodiscard]] bool Commit(const std::string& target) {
        const bool flushed = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        if (!flushed || !closed || rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    FILE* stream_ = nullptr;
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

// Opens the file at `path` for reading when it is a regular file; -1
// otherwise. A named pipe, a device or a directory is never opened in a way
// that could block or read for ever: it is looked at first, opened without
// waiting, and looked at again through the open descriptor.
int OpenRegularFile(const WideString& path) {
    const NarrowString narrowPath = WideToNarrow(path);
    struct stat st;
    if (narrowPath.IsEmpty() || stat(narrowPath.Data(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    const int fd = open(narrowPath.Data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Decodes the UTF-16LE text of a file that begins with the mark FF FE; a
// unit whose two bytes two reads split arrives whole. A last odd byte is
// kept as StreamDecoder keeps a byte it cannot decode.
class Utf16LeDecoder {
public:
    size_t Decode(const char* bytes, size_t count, char16_t* units) {
        size_t stored = 0;
        for (size_t i = 0; i < count; ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (!holding_) {
                low_ = b;
                holding_ = true;
            } else {
                units[stored++] = static_cast<char16_t>(low_ | (b << 8));
                holding_ = false;
            }
        }
        return stored;
    }

    size_t Finish(char16_t* units) {
        if (!holding_) {
            return 0;
        }
        holding_ = false;
        units[0] = ReservedUnitForByte(static_cast<unsigned char>(low_));
        return 1;
    }

private:
    unsigned low_ = 0;
    bool holding_ = false;
};

// The whole text of the file, every line encoded before anything is written,
// so that a record without an encoding stops the save while the file is
// untouched.
std::string EncodeRecords(const MultiValueMap& map) {
    std::string text;
    NarrowString key;
    NarrowString value;
    for (const MultiValueEntry& entry : map) {
        if (entry.values.empty()) {
            continue;
        }
        if (!EncodeWholeText(entry.key, key)) {
            throw KeyValueFileCannotWrite;
        }
        for (const WideString& held : entry.values) {
            if (!EncodeWholeText(held, value)) {
                throw KeyValueFileCannotWrite;
            }
            text.append(key.Data(), static_cast<size_t>(key.Length()));
            text += '=';
            text.append(value.Data(), static_cast<size_t>(value.Length()));
            text += '\n';
        }
    }
    return text;
}

bool WriteAll(int fd, const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd, bytes + done, count - done, static_cast<off_t>(done));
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

// Rewrites the file in place, for a writable file in a directory where no new
// file can be made; the file keeps its owner and mode. The room is reserved
// first where the file system can do so, and a failed write puts the old
// bytes back as far as they could be read.
void WriteInPlace(const std::string& target, const std::string& text) {
    bool readable = true;
    int fd = open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        readable = false;
        fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        throw KeyValueFileCannotCreate;
    }
    std::string old;
    if (readable) {
        old.resize(static_cast<size_t>(st.st_size));
        const ssize_t n = old.empty() ? 0 : pread(fd, &old[0], old.size(), 0);
        old.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (text.size() > old.size() && fallocate(fd, 0, 0, static_cast<off_t>(text.size())) != 0 &&
        (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
        close(fd);
        throw KeyValueFileCannotWrite;
    }
    if (!WriteAll(fd, text.data(), text.size()) || ftruncate(fd, static_cast<off_t>(text.size())) != 0 ||
        fsync(fd) != 0) {
        if (readable) {
            (void)WriteAll(fd, old.data(), old.size());
            (void)ftruncate(fd, static_cast<off_t>(old.size()));
        }
        close(fd);
        throw KeyValueFileCannotWrite;
    }
    close(fd);
}

}  // namespace

void LoadKeyValueFile(const WideString& path, MultiValueMap& map) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        return;
    }
    StreamPtr stream(fdopen(fd, "r"));
    if (!stream) {
        close(fd);
        return;
    }
    RecordBuilder records(map);
    char bytes[ReadBufferBytes];
    char16_t units[DecodeBufferUnits];
    static_assert(StreamDecoder::MaxUnits(ReadBufferBytes) <= DecodeBufferUnits, "a read always fits");
    StreamDecoder decoder;
    Utf16LeDecoder utf16;
    bool first = true;
    bool isUtf16 = false;
    for (;;) {
        const size_t count = std::fread(bytes, 1, sizeof bytes, stream.get());
        if (count == 0) {
            break;  // end of file or a read error
        }
        size_t skip = 0;
        if (first) {
            first = false;
            isUtf16 = count >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xFE;
            skip = isUtf16 ? 2 : 0;
        }
        const size_t decoded = isUtf16 ? utf16.Decode(bytes + skip, count - skip, units)
                                       : decoder.Decode(bytes + skip, count - skip, units);
        for (size_t i = 0; i < decoded; ++i) {
            records.Feed(units[i]);
        }
    }
    const size_t rest = isUtf16 ? utf16.Finish(units) : decoder.Finish(units);
    for (size_t i = 0; i < rest; ++i) {
        records.Feed(units[i]);
    }
    records.Finish();
}

bool FileLacksUtf16Bom(const WideString& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        return false;
    }
    unsigned char first[2];
    const ssize_t n = read(fd, first, sizeof first);
    close(fd);
    return n == 2 && !(first[0] == 0xFF && first[1] == 0xFE);
}

void SaveKeyValueFile(const WideString& path, const MultiValueMap& map) {
    const NarrowString narrowPath = WideToNarrow(path);
    if (narrowPath.IsEmpty()) {
        throw KeyValueFileCannotCreate;
    }
    const std::string target = ResolveFinalLinks(narrowPath.Data());

    // An existing file must be one that could be opened for writing: the
    // rename would otherwise replace a file that its owner made read-only.
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (!S_ISREG(existing.st_mode)) {
            throw KeyValueFileCannotCreate;
        }
        const int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) {
            throw KeyValueFileCannotCreate;
        }
        close(probe);
    }

    const std::string text = EncodeRecords(map);
    std::unique_ptr<ReplacementFile> replacement;
    try {
        replacement = std::make_unique<ReplacementFile>(target);
    } catch (const DirectoryRefusesNewFile&) {
        if (!exists) {
            throw KeyValueFileCannotCreate;
        }
        WriteInPlace(target, text);
        return;
    }
    if (exists) {
        // Bits that cannot be set (a file system without them) must not stop
        // the configuration from being saved.
        (void)fchmod(fileno(replacement->Stream()), existing.st_mode & 07777);
    }
    if (std::fwrite(text.data(), 1, text.size(), replacement->Stream()) != text.size()) {
        throw KeyValueFileCannotWrite;
    }
    if (!replacement->Commit(target)) {
        throw KeyValueFileCannotWrite;
    }
    SyncDirectoryOf(target);
}
