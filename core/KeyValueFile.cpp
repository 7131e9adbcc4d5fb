#include "core/KeyValueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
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

struct DecodedRead {
    size_t units = 0;
    bool endedAtNul = false;
};

// Decodes one read into `units`. `state` carries a character whose bytes the
// end of the read cuts into the next read, so that it arrives whole. A NUL
// byte ends the text of the read; bytes that the locale cannot decode are
// passed over one at a time.
DecodedRead DecodeRead(const char* bytes, size_t count, std::mbstate_t& state, char16_t* units) {
    DecodedRead result;
    size_t position = 0;
    while (position < count) {
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, bytes + position, count - position, &state);
        if (used == static_cast<size_t>(-2)) {
            break;  // the rest of the read begins a character; the state keeps it
        }
        if (used == 0 || (used == static_cast<size_t>(-1) && bytes[position] == '\0')) {
            state = std::mbstate_t{};
            result.endedAtNul = true;
            break;
        }
        if (used == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};
            ++position;
            continue;
        }
        units[result.units++] = static_cast<char16_t>(static_cast<uint32_t>(wc) & 0xFFFFu);
        position += used;
    }
    return result;
}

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

}  // namespace

void LoadKeyValueFile(const WideString& path, MultiValueMap& map) {
    // Neither mode names an encoding that fopen acts on: both open the file
    // for plain reading of bytes, which are decoded here.
    StreamPtr stream(OpenFileWide(path.Data(), u"rt, ccs=UNICODE"));
    if (!stream) {
        stream.reset(std::fopen(WideToNarrow(path).Data(), "rt, ccs=UTF-8"));
    }
    if (!stream) {
        return;
    }
    RecordBuilder records(map);
    std::mbstate_t state{};
    char bytes[ReadBufferBytes];
    char16_t units[DecodeBufferUnits];
    for (;;) {
        const size_t count = std::fread(bytes, 1, sizeof bytes, stream.get());
        if (count == 0) {
            break;  // end of file or a read error
        }
        const DecodedRead decoded = DecodeRead(bytes, count, state, units);
        if (decoded.units == 0 && decoded.endedAtNul) {
            break;
        }
        for (size_t i = 0; i < decoded.units; ++i) {
            records.Feed(units[i]);
        }
    }
    records.Finish();
}

bool FileLacksUtf16Bom(const WideString& path) {
    StreamPtr stream(std::fopen(WideToNarrow(path).Data(), "r"));
    if (!stream) {
        return false;
    }
    unsigned char first[2];
    if (std::fread(first, sizeof first, 1, stream.get()) != 1) {
        return false;
    }
    return !(first[0] == 0xFF && first[1] == 0xFE);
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

    ReplacementFile replacement(target);
    if (exists) {
        // Bits that cannot be set (a file system without them) must not stop
        // the configuration from being saved.
        (void)fchmod(fileno(replacement.Stream()), existing.st_mode & 07777);
    }
    for (const MultiValueEntry& entry : map) {
        if (entry.values.empty()) {
            continue;
        }
        const NarrowString key = WideToNarrow(entry.key);
        for (const WideString& value : entry.values) {
            const NarrowString narrowValue = WideToNarrow(value);
            if (std::fprintf(replacement.Stream(), "%s=%s", key.Data(), narrowValue.Data()) < 0 ||
                std::fputc('\n', replacement.Stream()) == EOF) {
                throw KeyValueFileCannotWrite;
            }
        }
    }
    if (!replacement.Commit(target)) {
        throw KeyValueFileCannotWrite;
    }
    SyncDirectoryOf(target);
}
