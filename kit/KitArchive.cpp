#include "kit/KitArchive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstring>
#include <utility>

#include "core/FileOperations.h"
#include "core/TextConversion.h"

namespace {

// The kit file is mapped one window at a time and inflated into one output
// buffer at a time, so opening a kit of any size holds only these in memory.
constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kOutputSize = 32768;
constexpr uint64_t kPositionLimit = uint64_t{1} << 32;

// The code a failed handle operation left behind; 87 should it have left none.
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

WideString DecodeUnits(const uint8_t* bytes, uint32_t count) {
    WideString text;
    if (count == 0) return text;
    text.Resize(count, u'\0');
    char16_t* units = text.MutableData();
    for (uint32_t i = 0; i < count; ++i) {
        units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return text;
}

// Exactly `length` bytes at the handle's position: the read's code when it
// fails, 13 when the copy ends first.
FileErrorCode ReadExact(FileHandle handle, void* buffer, uint32_t length) {
    uint32_t count = 0;
    const FileErrorCode code = ReadFileHandle(handle, buffer, length, &count, nullptr);
    if (code != FileErrorSuccess) return code;
    return count == length ? FileErrorSuccess : FileErrorInvalidData;
}

FileErrorCode ReadU32(FileHandle handle, uint32_t& value) {
    uint8_t bytes[4];
    const FileErrorCode code = ReadExact(handle, bytes, sizeof bytes);
    if (code == FileErrorSuccess) value = LoadU32(bytes);
    return code;
}

// The bytes between the handle's position and the end of the copy, so that a
// length read from the kit is checked before anything of that size is
// allocated.
FileErrorCode BytesLeft(FileHandle handle, uint64_t& left) {
    const int64_t here = SeekFileHandle(handle, 0, 1);
    if (SeekFailed(here)) return LastFailure();
    const int64_t end = SeekFileHandle(handle, 0, 2);
    if (SeekFailed(end)) return LastFailure();
    if (SeekFailed(SeekFileHandle(handle, here, 0))) return LastFailure();
    left = end > here ? static_cast<uint64_t>(end - here) : 0;
    return FileErrorSuccess;
}

// `byteCount` bytes that the copy must still hold, into `bytes`.
FileErrorCode ReadBounded(FileHandle handle, uint64_t byteCount, std::vector<uint8_t>& bytes) {
    uint64_t left = 0;
    const FileErrorCode code = BytesLeft(handle, left);
    if (code != FileErrorSuccess) return code;
    if (byteCount > left || byteCount >= kPositionLimit) return FileErrorInvalidData;
    bytes.resize(static_cast<size_t>(byteCount));
    return ReadExact(handle, bytes.data(), static_cast<uint32_t>(byteCount));
}

// A text read directly from the copy (the short form): count, then units.
FileErrorCode ReadDirectText(FileHandle handle, WideString& text) {
    uint32_t count = 0;
    FileErrorCode code = ReadU32(handle, count);
    if (code != FileErrorSuccess) return code;
    std::vector<uint8_t> units;
    if (count != 0) code = ReadBounded(handle, uint64_t{2} * count, units);
    if (code == FileErrorSuccess) text = DecodeUnits(units.data(), count);
    return code;
}

// The bytes of one record after its recordLength.
FileErrorCode ReadRecordBody(FileHandle handle, std::vector<uint8_t>& body) {
    uint32_t recordLength = 0;
    const FileErrorCode code = ReadU32(handle, recordLength);
    if (code != FileErrorSuccess) return code;
    if (recordLength < 4) return FileErrorInvalidData;
    return ReadBounded(handle, recordLength - 4, body);
}

// Takes the fields of a record body in order; a field that does not fit in
// what is left fails, and the bytes after the last field are never looked at.
class RecordFields {
public:
    explicit RecordFields(const std::vector<uint8_t>& body) : next_(body.data()), left_(body.size()) {}

    bool U32(uint32_t& value) {
        if (left_ < 4) return false;
        value = LoadU32(next_);
        Skip(4);
        return true;
    }

    bool Text(WideString& text) {
        uint32_t count = 0;
        if (!U32(count) || uint64_t{2} * count > left_) return false;
        text = DecodeUnits(next_, count);
        Skip(uint64_t{2} * count);
        return true;
    }

private:
    void Skip(uint64_t n) {
        next_ += n;
        left_ -= n;
    }

    const uint8_t* next_;
    uint64_t left_;
};

// A path from the kit that stays inside the directory it is placed in: not
// absolute and without a ".." component, "\" counting as "/".
bool StaysInside(const WideString& path) {
    const char16_t* units = path.Data();
    const uint64_t length = path.Length();
    if (length != 0 && (units[0] == u'/' || units[0] == u'\\')) return false;
    uint64_t start = 0;
    for (uint64_t i = 0; i <= length; ++i) {
        if (i < length && units[i] != u'/' && units[i] != u'\\') continue;
        if (i - start == 2 && units[start] == u'.' && units[start + 1] == u'.') return false;
        start = i + 1;
    }
    return true;
}

// A member name must name a file below the target directory: besides staying
// inside, it may not hold a zero unit (the system would see a shorter path)
// and its last component may not be empty or "." (that names a directory).
bool IsSafeMemberName(const WideString& name) {
    const uint64_t length = name.Length();
    if (length == 0 || !StaysInside(name)) return false;
    for (uint64_t i = 0; i < length; ++i) {
        if (name[i] == u'\0') return false;
    }
    const char16_t last = name[length - 1];
    if (last == u'/' || last == u'\\') return false;
    const bool lastIsDot = last == u'.' && (length == 1 || name[length - 2] == u'/' || name[length - 2] == u'\\');
    return !lastIsDot;
}

// Feeds one mapped window to the stream and writes what it produces, one
// output buffer at a time. Returns the stream status (Z_BUF_ERROR counts as
// Z_OK once the window is used up); a failed or short write is left in
// `failure`.
int InflateWindow(z_stream& stream, const void* window, uint32_t length, uint8_t* output, FileHandle out,
                  FileErrorCode& failure) {
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(window));
    stream.avail_in = length;
    int status = Z_OK;
    do {
        stream.next_out = output;
        stream.avail_out = kOutputSize;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && stream.avail_in == 0) status = Z_OK;
        const uint32_t produced = kOutputSize - stream.avail_out;
        if (produced != 0) {
            uint32_t written = 0;
            failure = WriteFileHandle(out, output, produced, &written, nullptr);
            if (failure == FileErrorSuccess && written != produced) failure = FileErrorInvalidParameter;
            if (failure != FileErrorSuccess) return status;
        }
    } while (stream.avail_out == 0 && status == Z_OK);
    return status;
}

// Inflates the `size` bytes of the open source into the open destination.
FileErrorCode InflateOpenFiles(FileHandle in, FileHandle out, uint32_t size) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Without a stream every inflate would fail: a kit that is not empty is
    // then invalid data.
    if (inflateInit2(&stream, -15) != Z_OK) return size == 0 ? FileErrorSuccess : FileErrorInvalidData;
    std::unique_ptr<uint8_t[]> output(new uint8_t[kOutputSize]);
    const int fd = static_cast<int>(in);
    // The windows are walked once from the start: let the kernel read ahead.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    int status = Z_OK;
    FileErrorCode failure = FileErrorSuccess;
    for (uint32_t offset = 0; offset < size && failure == FileErrorSuccess; offset += kWindowSize) {
        const uint32_t length = size - offset < kWindowSize ? size - offset : kWindowSize;
        // Populating the mapping in the same call spares a page fault per page.
        void* window = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
        if (window == MAP_FAILED) {
            failure = FileErrorInvalidParameter;
            break;
        }
        status = InflateWindow(stream, window, length, output.get(), out, failure);
        munmap(window, length);
        // Past the end of the stream, or after an error, later windows neither
        // produce anything nor change the outcome.
        if (status != Z_OK) break;
        if (size - offset <= kWindowSize) break;  // the last window: offset must not wrap past 4 GiB
    }
    inflateEnd(&stream);
    if (failure != FileErrorSuccess) return failure;
    return status < 0 ? FileErrorInvalidData : FileErrorSuccess;
}

}  // namespace

FileErrorCode KitDescription::Read(FileHandle handle) {
    std::vector<uint8_t> body;
    const FileErrorCode code = ReadRecordBody(handle, body);
    if (code != FileErrorSuccess) return code;
    RecordFields fields(body);
    WideString newLanguage, newProduct, newVendor, newFile;
    if (!fields.Text(newLanguage) || !fields.Text(newProduct) || !fields.Text(newVendor) || !fields.Text(newFile)) {
        return FileErrorInvalidData;
    }
    language = std::move(newLanguage);
    product = std::move(newProduct);
    vendor = std::move(newVendor);
    descriptionFile = std::move(newFile);
    return FileErrorSuccess;
}

FileErrorCode KitMember::Read(FileHandle handle) {
    std::vector<uint8_t> body;
    const FileErrorCode code = ReadRecordBody(handle, body);
    if (code != FileErrorSuccess) return code;
    RecordFields fields(body);
    WideString newName;
    uint32_t low = 0, high = 0, newOffset = 0, newSize = 0;
    if (!fields.Text(newName) || !fields.U32(low) || !fields.U32(high) || !fields.U32(newOffset) ||
        !fields.U32(newSize)) {
        return FileErrorInvalidData;
    }
    name = std::move(newName);
    lastWrite = static_cast<FileTime>(high) << 32 | low;
    offset = newOffset;
    size = newSize;
    return FileErrorSuccess;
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

FileErrorCode KitArchive::Open(const WideString& kitPath) {
    FileErrorCode code = CreateKitTempFile(tempFile_);
    if (code == FileErrorSuccess) code = InflateToFile(kitPath, tempFile_);
    if (code == FileErrorSuccess) {
        code = OpenFileHandle(tempFile_, FileAccessReadWrite, 0, FileOpenExisting, &handle_, FileAttributeNormal);
    }
    if (code == FileErrorSuccess) code = ReadContainer();
    if (code != FileErrorSuccess) {
        members_.clear();
        descriptions_.clear();
        Close();  // deletes the copy; the caller learns only the first failure
    }
    return code;
}

FileErrorCode KitArchive::ReadContainer() {
    uint32_t formatFlag = 0;
    FileErrorCode code = ReadU32(handle_, formatFlag);
    if (code != FileErrorSuccess) return code;
    if (formatFlag != 0) {
        uint32_t descriptionCount = 0;
        code = ReadU32(handle_, descriptionCount);
        for (uint32_t i = 0; code == FileErrorSuccess && i < descriptionCount; ++i) {
            KitDescription description;
            code = description.Read(handle_);
            if (code == FileErrorSuccess) descriptions_.push_back(std::move(description));
        }
    } else {
        KitDescription description;
        description.language = MakeWideString(u"en");
        code = ReadDirectText(handle_, description.product);
        if (code == FileErrorSuccess) code = ReadDirectText(handle_, description.vendor);
        if (code == FileErrorSuccess) code = ReadDirectText(handle_, description.descriptionFile);
        if (code == FileErrorSuccess) descriptions_.push_back(std::move(description));
    }
    if (code != FileErrorSuccess) return code;

    members_.clear();
    uint32_t memberCount = 0;
    code = ReadU32(handle_, memberCount);
    for (uint32_t i = 0; code == FileErrorSuccess && i < memberCount; ++i) {
        KitMember member;
        code = member.Read(handle_);
        if (code == FileErrorSuccess) members_.push_back(std::move(member));
    }
    if (code != FileErrorSuccess) return code;

    // The handle stands on the first byte of the data area; positions in the
    // copy are 32-bit, so every absolute offset must fit in 32 bits.
    const int64_t dataArea = SeekFileHandle(handle_, 0, 1);
    if (SeekFailed(dataArea)) return LastFailure();
    for (KitMember& member : members_) {
        const uint64_t absolute = static_cast<uint64_t>(dataArea) + member.offset;
        if (absolute >= kPositionLimit) return FileErrorInvalidData;
        member.offset = static_cast<uint32_t>(absolute);
    }

    // A kit is outside input: nothing it names may lead out of the target
    // directory.
    for (const KitMember& member : members_) {
        if (!IsSafeMemberName(member.name)) return FileErrorInvalidData;
    }
    for (const KitDescription& description : descriptions_) {
        if (!StaysInside(description.descriptionFile)) return FileErrorInvalidData;
    }
    return FileErrorSuccess;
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

FileErrorCode KitArchive::InflateToFile(const WideString& source, const WideString& destination) {
    FileHandle in = InvalidFileHandle;
    FileErrorCode code =
        OpenFileHandle(source, FileAccessRead, 0, FileOpenExisting, &in, FileAttributeNormal | FileFlagSequentialScan);
    if (code != FileErrorSuccess) return code;
    FileHandle out = InvalidFileHandle;
    code = OpenFileHandle(destination, FileAccessWrite, 0, FileOpenAlways, &out, FileAttributeNormal);
    if (code != FileErrorSuccess) {
        CloseFileHandle(in);
        return code;
    }
    const int64_t size = SeekFileHandle(in, 0, 2);
    if (SeekFailed(size)) {
        code = LastFailure();
    } else if (static_cast<uint64_t>(size) >= kPositionLimit) {
        code = FileErrorInvalidData;  // the format's sizes and positions are 32-bit
    } else {
        code = InflateOpenFiles(in, out, static_cast<uint32_t>(size));
    }
    CloseFileHandle(out);
    CloseFileHandle(in);
    return code;
}

FileErrorCode KitArchive::ExtractMember(uint64_t index, const WideString& destination) {
    if (index >= members_.size()) return FileErrorInvalidParameter;
    const KitMember& member = members_[index];
    FileHandle out = InvalidFileHandle;
    FileErrorCode code = OpenFileHandle(destination, FileAccessWrite, 0, FileOpenAlways, &out, FileAttributeNormal);
    if (code != FileErrorSuccess) return code;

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
        if (code == FileErrorSuccess && written != got) code = FileErrorInvalidParameter;
        remaining -= got;
    }

    if (code == FileErrorSuccess) {
        // An older, longer file of the same name would keep its tail.
        code = TruncateFileHandle(out);
    }
    if (code == FileErrorSuccess) SetFileHandleTime(out, nullptr, nullptr, &member.lastWrite);
    const FileErrorCode closed = CloseFileHandle(out);
    return code != FileErrorSuccess ? code : closed;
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
