#include "kit/KitArchive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "core/FailureReport.h"
#include "core/FileOperations.h"
#include "core/TextConversion.h"
#include "kit/StopRequest.h"

namespace {

constexpr uint64_t kPositionLimit = uint64_t{1} << 32;
// More descriptions than any kit needs (one per language): a larger count is
// damaged data.
constexpr uint32_t kMaxDescriptions = 65535;

// The code a failed handle operation left behind; FileErrorInvalidParameter
// should it have left none.
FileErrorCode LastFailure() {
    const FileErrorCode code = GetLastFileError();
    return code != FileErrorSuccess ? code : FileErrorInvalidParameter;
}

// SeekFileHandle clears the last error on entry and sets it on every failure,
// also for the handle -1, whose result 0xFFFFFFFF could be a real position.
bool SeekFailed(int64_t position) {
    return position < 0 || GetLastFileError() != FileErrorSuccess;
}

uint32_t LoadU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads the decompressed copy through a buffer of the caller's that moves
// along it: each refill is one positioned read of a whole buffer from the
// current position, so a table of any number of records costs one system call
// per buffer, not per record, and bytes that are only passed over (a record's
// tail) are not read where they reach past the buffer. A read that fails or
// comes back short is reported as a code; nothing here depends on the page
// size. Lengths and counts from the kit are checked against Left() before
// anything of their size is allocated.
class CopyReader {
public:
    // `capacity` is at least 16, the most that Take is asked for.
    CopyReader(FileHandle handle, uint8_t* buffer, uint32_t capacity)
        : handle_(handle), buffer_(buffer), capacity_(capacity) {}
    CopyReader(const CopyReader&) = delete;
    CopyReader& operator=(const CopyReader&) = delete;

    // Starts at the handle's position and learns where the copy ends.
    // FileErrorSuccess, or the code of the failed seek.
    FileErrorCode Start() {
        const int64_t here = SeekFileHandle(handle_, 0, 1);
        if (SeekFailed(here)) return LastFailure();
        const int64_t end = SeekFileHandle(handle_, 0, 2);
        if (SeekFailed(end)) return LastFailure();
        position_ = static_cast<uint64_t>(here);
        end_ = end > here ? static_cast<uint64_t>(end) : position_;
        return FileErrorSuccess;
    }

    uint64_t Position() const { return position_; }
    uint64_t Left() const { return end_ - position_; }
    // `position` lies between the start and the end; nothing is read.
    void MoveTo(uint64_t position) { position_ = position; }

    // FileErrorSuccess; FileErrorInvalidData when the copy ends first; the
    // code of a failed read.
    FileErrorCode U32(uint32_t& value) {
        const uint8_t* bytes = nullptr;
        const FileErrorCode code = Take(4, bytes);
        if (code == FileErrorSuccess) value = LoadU32(bytes);
        return code;
    }

    // The next `n` bytes (at most the buffer's capacity) in place in the
    // buffer, valid until the next read; the position moves past them.
    // FileErrorSuccess; FileErrorInvalidData when the copy ends first; the
    // code of a failed read.
    FileErrorCode Take(uint32_t n, const uint8_t*& bytes) {
        if (Left() < n) return FileErrorInvalidData;
        const FileErrorCode code = Have(n);
        if (code != FileErrorSuccess) return code;
        bytes = buffer_ + (position_ - bufferStart_);
        position_ += n;
        return FileErrorSuccess;
    }

    // `count` UTF-16LE units at the position into `text`, which is made that
    // long and then filled in place; the caller has made sure that the copy
    // holds them. FileErrorSuccess, or the code of Have, which leaves
    // `text` partly filled.
    FileErrorCode Units(uint32_t count, WideString& text) {
        text.SetLength(count, false);
        char16_t* out = count != 0 ? text.MutableData() : nullptr;
        for (uint32_t done = 0; done < count;) {
            const FileErrorCode code = Have(2);
            if (code != FileErrorSuccess) return code;
            const uint8_t* in = buffer_ + (position_ - bufferStart_);
            const uint64_t inBuffer = Buffered() / 2;
            const uint32_t n = inBuffer < count - done ? static_cast<uint32_t>(inBuffer) : count - done;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            std::memcpy(out + done, in, size_t{2} * n);  // the kit's byte order is the host's
#else
            for (uint32_t i = 0; i < n; ++i) {
                out[done + i] = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
            }
#endif
            done += n;
            position_ += uint64_t{2} * n;
        }
        return FileErrorSuccess;
    }

    // Leaves the handle's position where the reading stands. FileErrorSuccess
    // or the code of the failed seek.
    FileErrorCode Leave() {
        if (SeekFailed(SeekFileHandle(handle_, static_cast<int64_t>(position_), 0))) return LastFailure();
        return FileErrorSuccess;
    }

private:
    // The bytes in the buffer from the position on.
    uint64_t Buffered() const {
        if (position_ < bufferStart_ || position_ - bufferStart_ >= bufferLength_) return 0;
        return bufferStart_ + bufferLength_ - position_;
    }

    // At least `n` bytes (no more than are left) of the copy from the
    // position in the buffer: refills the whole buffer from the position when
    // it holds fewer. FileErrorSuccess; FileErrorInvalidData when the copy
    // turns out shorter than it was; the errno code of a failed read.
    FileErrorCode Have(uint32_t n) {
        if (Buffered() >= n) return FileErrorSuccess;
        const uint64_t wanted = Left() < capacity_ ? Left() : capacity_;
        uint64_t got = 0;
        bufferLength_ = 0;
        while (got < wanted) {
            const ssize_t piece = pread(static_cast<int>(handle_), buffer_ + got, static_cast<size_t>(wanted - got),
                                        static_cast<off_t>(position_ + got));
            if (piece < 0 && errno == EINTR) continue;
            if (piece < 0) return MapErrnoToFileError(errno);
            if (piece == 0) break;
            got += static_cast<uint64_t>(piece);
        }
        bufferStart_ = position_;
        bufferLength_ = got;
        return got >= n ? FileErrorSuccess : FileErrorInvalidData;
    }

    FileHandle handle_;
    uint8_t* buffer_;
    uint32_t capacity_;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
    uint64_t bufferStart_ = 0;
    uint64_t bufferLength_ = 0;  // 0: the buffer holds nothing
};

// A text read directly from the copy (the short form): count, then units.
FileErrorCode ReadDirectText(CopyReader& reader, WideString& text) {
    uint32_t count = 0;
    const FileErrorCode code = reader.U32(count);
    if (code != FileErrorSuccess) return code;
    if (uint64_t{2} * count > reader.Left()) return FileErrorInvalidData;
    return reader.Units(count, text);
}

// Takes the fields of one record in order, up to the record's end, which the
// copy is known to hold; a field that does not fit fails with
// FileErrorInvalidData. A null text is checked and passed over without being
// read.
class RecordFields {
public:
    RecordFields(CopyReader& reader, uint64_t end) : reader_(reader), end_(end) {}

    FileErrorCode U32(uint32_t& value) {
        if (end_ - reader_.Position() < 4) return FileErrorInvalidData;
        return reader_.U32(value);
    }

    // FileErrorSuccess when the record holds `n` more bytes, else
    // FileErrorInvalidData; nothing is read.
    FileErrorCode Need(uint64_t n) const {
        return end_ - reader_.Position() >= n ? FileErrorSuccess : FileErrorInvalidData;
    }

    // The next `n` bytes of the record (a few fixed fields) in place, as
    // CopyReader::Take gives them.
    FileErrorCode Take(uint32_t n, const uint8_t*& bytes) {
        const FileErrorCode code = Need(n);
        return code == FileErrorSuccess ? reader_.Take(n, bytes) : code;
    }

    FileErrorCode Text(WideString* text) {
        uint32_t count = 0;
        const FileErrorCode code = U32(count);
        if (code != FileErrorSuccess) return code;
        const uint64_t bytes = uint64_t{2} * count;
        if (bytes > end_ - reader_.Position()) return FileErrorInvalidData;
        if (text != nullptr) return reader_.Units(count, *text);
        reader_.MoveTo(reader_.Position() + bytes);
        return FileErrorSuccess;
    }

private:
    CopyReader& reader_;
    uint64_t end_;
};

// One record: its recordLength, checked against the copy, then `parse` on its
// fields; on success the reader stands right after the record, its tail
// passed over.
template <typename Parse>
FileErrorCode ReadRecord(CopyReader& reader, Parse parse) {
    uint32_t recordLength = 0;
    FileErrorCode code = reader.U32(recordLength);
    if (code != FileErrorSuccess) return code;
    if (recordLength < 4 || recordLength - 4 > reader.Left()) return FileErrorInvalidData;
    const uint64_t end = reader.Position() + (recordLength - 4);
    RecordFields fields(reader, end);
    code = parse(fields);
    if (code == FileErrorSuccess) reader.MoveTo(end);
    return code;
}

// One description record into `out`, or only checked when `out` is null. On
// failure `out` may hold some of the fields: callers read into a new entry.
FileErrorCode ReadEntry(CopyReader& reader, KitDescription* out) {
    return ReadRecord(reader, [out](RecordFields& fields) {
        const bool keep = out != nullptr;
        FileErrorCode code = fields.Text(keep ? &out->language : nullptr);
        if (code == FileErrorSuccess) code = fields.Text(keep ? &out->product : nullptr);
        if (code == FileErrorSuccess) code = fields.Text(keep ? &out->vendor : nullptr);
        if (code == FileErrorSuccess) code = fields.Text(keep ? &out->descriptionFile : nullptr);
        return code;
    });
}

// One member record into `out` (the offset as stored), or only checked when
// `out` is null; like the description's.
FileErrorCode ReadEntry(CopyReader& reader, KitMember* out) {
    return ReadRecord(reader, [out](RecordFields& fields) {
        FileErrorCode code = fields.Text(out != nullptr ? &out->name : nullptr);
        if (code != FileErrorSuccess || out == nullptr) {
            // The four fixed fields need only be there.
            return code == FileErrorSuccess ? fields.Need(16) : code;
        }
        // lastWrite (low half, then high half), offset and size.
        const uint8_t* fixed = nullptr;
        code = fields.Take(16, fixed);
        if (code != FileErrorSuccess) return code;
        out->lastWrite = static_cast<FileTime>(LoadU32(fixed + 4)) << 32 | LoadU32(fixed);
        out->offset = LoadU32(fixed + 8);
        out->size = LoadU32(fixed + 12);
        return FileErrorSuccess;
    });
}

// `count` records from the reader's position, walked twice: first only to
// check them, which allocates nothing, then, with room for exactly `count`
// entries, to read them into `list`, each entry passed to `accept` (which
// may refuse it with a code) while it is fresh in the cache. So a count that
// the records do not bear out costs no memory, and the list never grows by
// copying itself. A table that lies within one fill of the buffer is read from
// the copy only once: the second walk finds it still there. `accept` learns
// where the table ends.
template <typename Entry, typename Accept>
FileErrorCode ReadTable(CopyReader& reader, uint32_t count, std::vector<Entry>& list, Accept accept) {
    const uint64_t start = reader.Position();
    for (uint32_t i = 0; i < count; ++i) {
        const FileErrorCode code = ReadEntry(reader, static_cast<Entry*>(nullptr));
        if (code != FileErrorSuccess) return code;
    }
    const uint64_t end = reader.Position();
    reader.MoveTo(start);
    list.reserve(list.size() + count);
    for (uint32_t i = 0; i < count; ++i) {
        list.emplace_back();
        FileErrorCode code = ReadEntry(reader, &list.back());
        if (code == FileErrorSuccess) code = accept(list.back(), end);
        if (code != FileErrorSuccess) return code;
    }
    return FileErrorSuccess;
}

// Writes all `length` bytes, going on after a short write: a file system that
// runs full takes what fits and then refuses the rest with its own code
// (FileErrorDiskFull). FileErrorInvalidParameter when a write takes nothing
// without a reason.
FileErrorCode WriteAll(FileHandle out, const uint8_t* data, uint32_t length) {
    while (length != 0) {
        uint32_t written = 0;
        const FileErrorCode code = WriteFileHandle(out, data, length, &written, nullptr);
        if (code != FileErrorSuccess) return code;
        if (written == 0) return FileErrorInvalidParameter;
        data += written;
        length -= written;
    }
    return FileErrorSuccess;
}

// What a path from the kit may hold, found in one walk over its units.
struct PathShape {
    bool absolute = false;      // starts with a separator
    bool climbs = false;        // has a ".." component
    bool holdsZero = false;     // holds a zero unit
    bool namesFile = false;     // its last component is neither empty nor "."
};

PathShape ShapeOf(const WideString& path) {
    PathShape shape;
    const char16_t* units = path.Data();
    const uint64_t length = path.Length();
    shape.absolute = length != 0 && (units[0] == u'/' || units[0] == u'\\');
    uint64_t start = 0;  // of the current component
    for (uint64_t i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        if (unit == u'/' || unit == u'\\') {
            if (i - start == 2 && units[start] == u'.' && units[start + 1] == u'.') shape.climbs = true;
            start = i + 1;
        } else if (unit == u'\0') {
            shape.holdsZero = true;
        }
    }
    const uint64_t last = length - start;
    if (last == 2 && units[start] == u'.' && units[start + 1] == u'.') shape.climbs = true;
    shape.namesFile = last != 0 && !(last == 1 && units[start] == u'.');
    return shape;
}

// A path from the kit that stays inside the directory it is placed in: not
// absolute and without a ".." component, "\" counting as "/".
bool StaysInside(const WideString& path) {
    const PathShape shape = ShapeOf(path);
    return !shape.absolute && !shape.climbs;
}

// A member name must name a file below the target directory: besides staying
// inside, it may not hold a zero unit (the system would see a shorter path)
// and its last component may not be empty or "." (that names a directory).
bool IsSafeMemberName(const WideString& name) {
    const PathShape shape = ShapeOf(name);
    return !shape.absolute && !shape.climbs && !shape.holdsZero && shape.namesFile;
}

// True once `stop` (which may be null) asks to stop.
bool StopAsked(const StopRequest* stop) { return stop != nullptr && stop->IsRequested(); }

// Feeds one piece of the kit to the stream and writes what it produces, one
// output buffer at a time. Returns the stream status (Z_BUF_ERROR counts as
// Z_OK once the piece is used up); a failed write is left in `failure`, and
// so is FileErrorCancelled when `stop` asks to stop before an output buffer
// (a piece of zeros can give a thousand of them).
int InflatePiece(z_stream& stream, uint8_t* piece, uint32_t length, uint8_t* output, FileHandle out,
                 const StopRequest* stop, FileErrorCode& failure, KitFailurePlace& place) {
    stream.next_in = piece;
    stream.avail_in = length;
    int status = Z_OK;
    do {
        if (StopAsked(stop)) {
            failure = FileErrorCancelled;
            return status;
        }
        stream.next_out = output;
        stream.avail_out = KitArchive::inflateOutputSize;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && stream.avail_in == 0) status = Z_OK;
        const uint32_t produced = KitArchive::inflateOutputSize - stream.avail_out;
        if (produced != 0) {
            failure = WriteAll(out, output, produced);
            if (failure != FileErrorSuccess) {
                place = KitFailurePlace::TempDirectory;
                return status;
            }
        }
    } while (stream.avail_out == 0 && status == Z_OK);
    return status;
}

// Inflates the `size` bytes of the open source, read from its start, into the
// open destination, until `stop` (which may be null) asks to stop. `place`
// says which file a failure is of: the source unless it is the destination,
// and neither when memory runs out.
FileErrorCode InflateOpenFiles(FileHandle in, FileHandle out, uint32_t size, const StopRequest* stop,
                               KitFailurePlace& place) {
    // Both buffers are taken before the stream, so that nothing needs
    // undoing when memory runs out.
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[KitArchive::inflateInputSize]);
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[KitArchive::inflateOutputSize]);
    if (input == nullptr || output == nullptr) {
        NoteSystemFailure(ENOMEM);
        place = KitFailurePlace::Neither;
        return FileErrorInvalidParameter;
    }
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Without a stream nothing can be decoded: the kit is invalid data.
    if (inflateInit2(&stream, -15) != Z_OK) return FileErrorInvalidData;
    // The kit is read once from the start: let the kernel read ahead.
    (void)posix_fadvise(static_cast<int>(in), 0, 0, POSIX_FADV_SEQUENTIAL);

    int status = Z_OK;
    FileErrorCode failure = FileErrorSuccess;
    // Past the end of the stream, or after an error, the rest of the kit
    // neither produces anything nor changes the outcome: it is not read.
    for (uint32_t left = size; left != 0 && status == Z_OK && failure == FileErrorSuccess;) {
        const uint32_t wanted = left < KitArchive::inflateInputSize ? left : KitArchive::inflateInputSize;
        uint32_t got = 0;
        // A kit that shrinks while it is read (a download still being
        // written) or whose medium fails is as damaged as one with wrong bytes.
        if (ReadFileHandle(in, input.get(), wanted, &got, nullptr) != FileErrorSuccess || got != wanted) {
            failure = FileErrorInvalidData;
            break;
        }
        left -= got;
        status = InflatePiece(stream, input.get(), got, output.get(), out, stop, failure, place);
    }
    inflateEnd(&stream);
    if (failure == FileErrorCancelled) place = KitFailurePlace::Neither;
    if (failure != FileErrorSuccess) return failure;
    // A raw deflate stream has no length of its own: only its final block
    // says that it is whole. Input that runs out before that block is a kit
    // cut short (a download that stopped), as damaged as one with wrong bytes.
    return status == Z_STREAM_END ? FileErrorSuccess : FileErrorInvalidData;
}

// One record read on its own; the handle is left right after the record.
// Records are tens of bytes long, so a small buffer on the stack serves; a
// longer one takes more reads.
template <typename Entry>
FileErrorCode ReadOneRecord(FileHandle handle, Entry& entry) {
    uint8_t buffer[4096];
    CopyReader reader(handle, buffer, sizeof buffer);
    FileErrorCode code = reader.Start();
    Entry read;
    if (code == FileErrorSuccess) code = ReadEntry(reader, &read);
    if (code == FileErrorSuccess) code = reader.Leave();
    if (code == FileErrorSuccess) entry = std::move(read);
    return code;
}

}  // namespace

FileErrorCode KitDescription::Read(FileHandle handle) {
    return ReadOneRecord(handle, *this);
}

FileErrorCode KitMember::Read(FileHandle handle) {
    return ReadOneRecord(handle, *this);
}

FileErrorCode CreateKitTempFile(WideString& name) {
    WideString directory;
    const FileErrorCode code = GetTempDirectory(directory);
    if (code != FileErrorSuccess) return code;
    return CreateTempFile(directory, MakeWideString(u"qzt"), name);
}

KitArchive::KitArchive() : buffer_(new uint8_t[bufferSize]) {}

KitArchive::~KitArchive() {
    Close();
}

FileErrorCode KitArchive::Open(const WideString& kitPath, const StopRequest* stop) {
    // Swapped, not cleared: the memory of the lists is given back.
    const auto dropLists = [this] {
        std::vector<KitMember>().swap(members_);
        std::vector<KitDescription>().swap(descriptions_);
    };
    // A kit that is open already is closed first: its copy must not be
    // orphaned when the name is taken for the new one.
    Close();
    dropLists();
    ClearFailureReason();
    FileErrorCode code = FileErrorSuccess;
    KitFailurePlace place = KitFailurePlace::TempDirectory;
    try {
        code = CreateKitTempFile(tempFile_);
        if (code == FileErrorSuccess) code = InflateToFileAt(kitPath, tempFile_, stop, place);
        if (code == FileErrorSuccess) {
            place = KitFailurePlace::TempDirectory;
            code = OpenFileHandle(tempFile_, FileAccessReadWrite, 0, FileOpenExisting, &handle_, FileAttributeNormal);
        }
        if (code == FileErrorSuccess) {
            code = ReadContainer();
            // Tables that do not add up are the kit's; a failed read is the
            // copy's.
            if (code == FileErrorInvalidData) place = KitFailurePlace::KitFile;
        }
    } catch (const std::exception&) {
        // Memory ran out (or a text was too long for the string type): the
        // copy must go like on every other failure, and the caller gets a code.
        NoteSystemFailure(ENOMEM);
        place = KitFailurePlace::Neither;
        code = FileErrorInvalidParameter;
    }
    failurePlace_ = code == FileErrorSuccess ? KitFailurePlace::Neither : place;
    if (code != FileErrorSuccess) {
        dropLists();
        Close();  // deletes the copy; the caller learns only the first failure
    }
    return code;
}

FileErrorCode KitArchive::ReadContainer() {
    CopyReader reader(handle_, buffer_.get(), bufferSize);
    FileErrorCode code = reader.Start();
    uint32_t formatFlag = 0;
    if (code == FileErrorSuccess) code = reader.U32(formatFlag);
    if (code != FileErrorSuccess) return code;
    if (formatFlag != 0) {
        uint32_t descriptionCount = 0;
        code = reader.U32(descriptionCount);
        if (code != FileErrorSuccess) return code;
        // Real kits hold one description per language; each record takes at
        // least 20 bytes.
        if (descriptionCount > kMaxDescriptions || uint64_t{20} * descriptionCount > reader.Left()) {
            return FileErrorInvalidData;
        }
        // A kit is outside input: nothing it names may lead out of the
        // target directory.
        code = ReadTable(reader, descriptionCount, descriptions_, [](const KitDescription& description, uint64_t) {
            return StaysInside(description.descriptionFile) ? FileErrorSuccess : FileErrorInvalidData;
        });
    } else {
        KitDescription description;
        description.language = MakeWideString(u"en");
        code = ReadDirectText(reader, description.product);
        if (code == FileErrorSuccess) code = ReadDirectText(reader, description.vendor);
        if (code == FileErrorSuccess) code = ReadDirectText(reader, description.descriptionFile);
        if (code == FileErrorSuccess && !StaysInside(description.descriptionFile)) code = FileErrorInvalidData;
        if (code == FileErrorSuccess) descriptions_.push_back(std::move(description));
    }
    if (code != FileErrorSuccess) return code;

    uint32_t memberCount = 0;
    code = reader.U32(memberCount);
    if (code != FileErrorSuccess) return code;
    // A member record takes at least 24 bytes.
    if (uint64_t{24} * memberCount > reader.Left()) return FileErrorInvalidData;
    // The data area starts where the member table ends. Positions in the copy
    // are 32-bit, so every absolute offset must fit in 32 bits; every member
    // must lie whole within the copy, so that a kit whose data falls short is
    // refused now and not half-way through an installation; and no member
    // name may lead out of the target directory. The sums are 64-bit and
    // cannot wrap.
    const uint64_t copyEnd = reader.Position() + reader.Left();
    code = ReadTable(reader, memberCount, members_, [copyEnd](KitMember& member, uint64_t dataArea) {
        const uint64_t absolute = dataArea + member.offset;
        if (absolute >= kPositionLimit || absolute + member.size > copyEnd || !IsSafeMemberName(member.name)) {
            return FileErrorInvalidData;
        }
        member.offset = static_cast<uint32_t>(absolute);
        return FileErrorSuccess;
    });
    if (code != FileErrorSuccess) return code;
    // The handle is left on the first byte of the data area.
    return reader.Leave();
}

FileErrorCode KitArchive::Close() {
    if (handle_ != InvalidFileHandle) {
        CloseFileHandle(handle_);  // the copy is deleted next; a failed close changes nothing
        handle_ = InvalidFileHandle;
    }
    if (tempFile_.IsEmpty()) return FileErrorSuccess;
    const FileErrorCode code = DeleteFilePath(tempFile_);
    // Forget the name, so that a second Close cannot delete a newer file of it.
    tempFile_ = WideString();
    return code;
}

FileErrorCode KitArchive::InflateToFile(const WideString& source, const WideString& destination,
                                        const StopRequest* stop) {
    KitFailurePlace place = KitFailurePlace::Neither;
    return InflateToFileAt(source, destination, stop, place);
}

FileErrorCode KitArchive::InflateToFileAt(const WideString& source, const WideString& destination,
                                          const StopRequest* stop, KitFailurePlace& place) {
    place = KitFailurePlace::KitFile;
    FileHandle in = InvalidFileHandle;
    FileErrorCode code =
        OpenFileHandle(source, FileAccessRead, 0, FileOpenExisting, &in, FileAttributeNormal | FileFlagSequentialScan);
    if (code != FileErrorSuccess) return code;
    FileHandle out = InvalidFileHandle;
    code = OpenFileHandle(destination, FileAccessWrite, 0, FileOpenAlways, &out, FileAttributeNormal);
    if (code != FileErrorSuccess) {
        place = KitFailurePlace::TempDirectory;
        CloseFileHandle(in);
        return code;
    }
    const int64_t size = SeekFileHandle(in, 0, 2);
    if (SeekFailed(size) || SeekFailed(SeekFileHandle(in, 0, 0))) {
        code = LastFailure();
    } else if (static_cast<uint64_t>(size) >= kPositionLimit) {
        code = FileErrorInvalidData;  // the format's sizes and positions are 32-bit
    } else {
        code = InflateOpenFiles(in, out, static_cast<uint32_t>(size), stop, place);
    }
    CloseFileHandle(out);
    CloseFileHandle(in);
    return code;
}

FileErrorCode KitArchive::ExtractMember(uint64_t index, const WideString& destination) {
    if (index >= members_.size()) return FileErrorInvalidParameter;
    FileHandle out = InvalidFileHandle;
    const FileErrorCode opened = OpenFileHandle(destination, FileAccessWrite, 0, FileOpenAlways, &out, FileAttributeNormal);
    if (opened != FileErrorSuccess) return opened;
    const FileErrorCode code = ExtractMemberTo(index, out);
    const FileErrorCode closed = CloseFileHandle(out);
    return code != FileErrorSuccess ? code : closed;
}

FileErrorCode KitArchive::ExtractMemberTo(uint64_t index, FileHandle out) {
    if (index >= members_.size()) return FileErrorInvalidParameter;
    const KitMember& member = members_[index];
    FileErrorCode code = FileErrorSuccess;
    const int64_t at = SeekFileHandle(handle_, member.offset, 0);
    if (SeekFailed(at)) code = LastFailure();
    // Each read asks only for what the member still needs, at most a buffer.
    for (uint32_t remaining = member.size; code == FileErrorSuccess && remaining != 0;) {
        const uint32_t wanted = remaining < bufferSize ? remaining : bufferSize;
        uint32_t got = 0;
        code = ReadFileHandle(handle_, buffer_.get(), wanted, &got, nullptr);
        if (code != FileErrorSuccess) break;
        if (got == 0) {
            code = FileErrorInvalidData;  // the copy ends before the member does
            break;
        }
        uint32_t written = 0;
        code = WriteFileHandle(out, buffer_.get(), got, &written, nullptr);
        if (code == FileErrorSuccess && written != got) {
            // A write that takes only part of the bytes gives no reason; the
            // system gives it for the rest (a full disk, the file size
            // limit), so the rest is offered once to note it. The member has
            // failed either way.
            uint32_t more = 0;
            (void)WriteFileHandle(out, buffer_.get() + written, got - written, &more, nullptr);
            code = FileErrorInvalidParameter;
        }
        remaining -= got;
    }

    if (code == FileErrorSuccess) {
        // An older, longer file of the same name would keep its tail.
        code = TruncateFileHandle(out);
    }
    if (code == FileErrorSuccess) SetFileHandleTime(out, nullptr, nullptr, &member.lastWrite);
    return code;
}

void KitArchive::GetProductInfo(const WideString& language, WideString& product, WideString& vendor) const {
    for (const KitDescription& description : descriptions_) {
        if (CompareNoCase(description.language, language) == 0) {
            product = description.product;
            vendor = description.vendor;
            return;
        }
    }
    product = WideString();
    vendor = WideString();
}

WideString KitArchive::GetDescriptionFile(const WideString& language) const {
    for (const KitDescription& description : descriptions_) {
        if (CompareNoCase(description.language, language) == 0) {
            if (!description.descriptionFile.IsEmpty()) return description.descriptionFile;
            break;  // only the first description of the language counts
        }
    }
    const WideString english = MakeWideString(u"en");
    for (const KitDescription& description : descriptions_) {
        if (CompareNoCase(description.language, english) == 0) return description.descriptionFile;
    }
    return WideString();
}
