#include "core/KeyValueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/FailureReport.h"
#include "core/FileReplacement.h"
#include "core/TextConversion.h"

namespace {

constexpr size_t ReadBufferBytes = 1024;

// The reason of a save whose text the locale cannot encode.
constexpr char kNoEncoding[] = "a text has no encoding in the locale's character set";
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
            NoteFailureReason(kNoEncoding);
            throw KeyValueFileCannotWrite;
        }
        for (const WideString& held : entry.values) {
            if (!EncodeWholeText(held, value)) {
                NoteFailureReason(kNoEncoding);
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
        NoteFailureReason(path.IsEmpty() ? "no file named" : kNoEncoding);
        throw KeyValueFileCannotCreate;
    }
    const std::string text = EncodeRecords(map);
    switch (ReplaceFileContents(narrowPath.Data(), text)) {
        case FileReplaceResult::Replaced:
            return;
        case FileReplaceResult::Refused:
            throw KeyValueFileCannotCreate;
        case FileReplaceResult::NotWritten:
            throw KeyValueFileCannotWrite;
    }
}
