// The distribution kit: its descriptions and members, opening it (raw-deflate
// decompression into a temporary copy, then reading the container), the
// lookups by language and the extraction of one member into a file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FileError.h"
#include "core/FileHandle.h"
#include "core/WideString.h"

class StopRequest;

// The decompressed container (all integers unsigned 32-bit little-endian, all
// text UTF-16LE, a text being a unit count followed by the units):
//
//   formatFlag
//   formatFlag 0:   product, vendor, descriptionFile  (one description, "en")
//   otherwise:      descriptionCount, then that many description records
//   memberCount, then that many member records
//   data area       the members' bytes; a stored member offset counts from here
//
// A record starts with its recordLength (the whole record, these 4 bytes
// included); the bytes after its fields up to that length are skipped.
//
// Error contract: every operation that can fail returns a FileErrorCode and
// raises nothing of its own (a std::bad_alloc of the string types can still
// travel, except out of Open, which turns it into a code). The codes, by their
// names in core/FileError.h:
//   FileErrorSuccess             done
//   FileErrorInvalidData         the kit is damaged or unsafe: not a raw
//                                deflate stream, a stream cut short (ending
//                                before its final block), inconsistent, with a
//                                member beyond the decompressed data, naming a
//                                path that could leave the target directory, or
//                                a kit file that cannot be read to its end
//                                while it is unpacked; also a copy that ends
//                                before a field or a member does
//   FileErrorNotFound            a file to open does not exist, or a read,
//                                write or seek is refused with ENOENT
//   FileErrorInvalidParameter    any other refusal of the system; a write that
//                                takes nothing; memory that runs out; a member
//                                index beyond the list
//   FileErrorDiskFull            a write of the copy or of a member finds its
//                                file system full, or goes past the file size
//                                limit
//   FileErrorInvalidHandle       the kit is not open
//   FileErrorTempFileNotCreated  the decompressed copy cannot be created
//   FileErrorCancelled           the decompression was asked to stop
// Each function names the ones it returns.

// One text block of the kit, for one user-interface language.
struct KitDescription {
    WideString language;         // two-letter code, compared ignoring case; "en" in the short form
    WideString product;          // shown on the welcome page
    WideString vendor;           // shown on the welcome page
    WideString descriptionFile;  // relative to the template directory, "\" or "/" separators

    // Reads one description record at the handle's position into the four
    // fields and leaves the position right after the record; a tail after the
    // fields is passed over. FileErrorSuccess; FileErrorNotFound or
    // FileErrorInvalidParameter when a seek or read fails;
    // FileErrorInvalidData when the file ends inside the record or a field
    // does not fit in it. The fields change only on success.
    [[nodiscard]] FileErrorCode Read(FileHandle handle);
};

// One file of the kit.
struct KitMember {
    WideString name;        // relative path with "\" separators, as stored
    FileTime lastWrite = 0;
    uint32_t offset = 0;    // as stored: from the data area; absolute once the kit is open
    uint32_t size = 0;      // bytes

    // Reads one member record at the handle's position, like
    // KitDescription::Read; the offset is left as stored.
    [[nodiscard]] FileErrorCode Read(FileHandle handle);
};

// What a failed KitArchive::Open failed on.
enum class KitFailurePlace {
    // Neither file: the last Open succeeded, was stopped, or ran out of
    // memory. (Not "None", which the X headers define as a macro.)
    Neither,
    // The kit file: it cannot be opened or read, or it is damaged.
    KitFile,
    // The temporary directory: the copy cannot be created there, written
    // (a full file system, the file size limit) or read back.
    TempDirectory,
};

// Creates a new empty file with the prefix "qzt" in the temporary directory.
// FileErrorSuccess, or FileErrorTempFileNotCreated; `name` receives the name
// chosen in both cases.
[[nodiscard]] FileErrorCode CreateKitTempFile(WideString& name);

// The opened kit. Open runs once, on the user-interface thread, before the
// worker exists; from then on the lists are only read, and ExtractMember runs
// on the worker thread, one extraction at a time (it moves the copy's file
// position and fills the copy buffer). The kit has no lock of its own.
class KitArchive {
public:
    // The copy buffer: the tables are read through it, and ExtractMember
    // copies each member through it.
    static constexpr uint32_t bufferSize = 1048576;
    // The unpacking reads the kit file in pieces of inflateInputSize bytes and
    // writes the copy in pieces of at most inflateOutputSize bytes.
    static constexpr uint32_t inflateInputSize = 262144;
    static constexpr uint32_t inflateOutputSize = 262144;

    // Closed: no copy, handle -1, empty lists; the copy buffer is allocated.
    KitArchive();
    // Closes the kit as Close does: the decompressed copy is deleted.
    ~KitArchive();
    KitArchive(const KitArchive&) = delete;
    KitArchive& operator=(const KitArchive&) = delete;

    // Decompresses the kit file into a new temporary copy and reads its
    // descriptions and member directory; on success the copy stays open and
    // every member offset is absolute. A kit that is open already is closed
    // first (its copy deleted, its lists emptied). The tables are read with
    // positioned reads into the copy buffer, and every count, length and text
    // is checked against what the copy holds before anything of its size is
    // allocated. Returns FileErrorSuccess; FileErrorTempFileNotCreated when
    // the copy cannot be created; FileErrorDiskFull when the copy does not fit
    // in the temporary directory's file system or under the file size limit;
    // FileErrorNotFound or FileErrorInvalidParameter when a file cannot be
    // opened, or the copy cannot be written or read back;
    // FileErrorInvalidParameter when memory runs out; FileErrorInvalidData
    // when the kit file cannot be read to its end (it shrinks, or its medium
    // fails, while it is unpacked), is no raw deflate stream, ends before its
    // final block, is damaged, is 4 GiB or more, counts more than 65535
    // descriptions or more records than the copy could hold, places a member
    // beyond 32-bit positions or a member (its offset plus its size) beyond
    // the end of the copy, or names a path that could leave the target
    // directory: a member name that is empty, absolute, has a ".." component,
    // holds a zero unit or ends in a separator or "." component, or a
    // description file that is absolute or has a ".." component;
    // FileErrorCancelled when `stop` (when given) asks to stop while the kit
    // is decompressed, which it looks at before each piece that it writes. On
    // failure both lists are empty, the handle is -1 and the copy is deleted,
    // and FailurePlace says what failed; the reason of a failure that the
    // system gave is noted for this thread (core/FailureReport.h), and none is
    // for a kit found damaged.
    [[nodiscard]] FileErrorCode Open(const WideString& kitPath, const StopRequest* stop = nullptr);

    // What the last Open failed on; KitFailurePlace::Neither before any.
    KitFailurePlace FailurePlace() const { return failurePlace_; }

    // Closes the copy's handle and deletes the copy. The result of deleting
    // (always FileErrorSuccess), or FileErrorSuccess when no copy was named.
    FileErrorCode Close();

    // Decompresses the raw deflate file `source` into `destination` (created
    // when missing and written from its start, not cut: it should be new or
    // empty). Uses no field of a kit. A short write is followed by a write of
    // the rest. FileErrorSuccess; the code of a failed open, seek or write
    // (FileErrorNotFound, FileErrorDiskFull when the destination's file system
    // is full or the file size limit is reached, or
    // FileErrorInvalidParameter); FileErrorInvalidParameter when a write takes
    // nothing or memory runs out; FileErrorInvalidData when inflate meets an
    // error, the stream ends before its final block (an empty source included;
    // the destination then holds the bytes decoded so far), the source is
    // 4 GiB or more, or a read of the source fails or ends before the size the
    // source had when it was opened. The source is not read past the stream's
    // end: bytes after it are ignored.
    // FileErrorCancelled when `stop` (when given) asks to stop before a piece
    // is written; the destination then holds what was written before.
    [[nodiscard]] static FileErrorCode InflateToFile(const WideString& source, const WideString& destination,
                                                     const StopRequest* stop = nullptr);

    // Writes member `index` to the file `destination` (created when missing,
    // cut to the member's size) and gives it the member's last-write time as
    // access and modification time. FileErrorSuccess; the code of
    // OpenFileHandle; FileErrorInvalidHandle when the kit is not open; the
    // code of a failed read, write, seek, cut or close (FileErrorNotFound,
    // FileErrorDiskFull for a write, or FileErrorInvalidParameter);
    // FileErrorInvalidParameter for a short write (whose reason the system
    // gives for the rest of the bytes, offered once more) or an index beyond
    // the list; FileErrorInvalidData when the copy ends before the member
    // does.
    // A destination that was opened is closed again on every failure and
    // stays as far as it was written.
    [[nodiscard]] FileErrorCode ExtractMember(uint64_t index, const WideString& destination);

    // As ExtractMember, into the file open for writing as `out`, from its
    // current position; the file stays open. The codes are ExtractMember's
    // but for those of the open and the close.
    [[nodiscard]] FileErrorCode ExtractMemberTo(uint64_t index, FileHandle out);

    // The product and vendor of the first description whose language equals
    // `language` ignoring case; both empty when there is none (no fall-back).
    void GetProductInfo(const WideString& language, WideString& product, WideString& vendor) const;

    // The descriptionFile of the first description of `language` when it is
    // not empty, else that of the first "en" description (even when empty),
    // else empty. As stored: it may hold "\" separators.
    WideString GetDescriptionFile(const WideString& language) const;

    const std::vector<KitDescription>& Descriptions() const { return descriptions_; }
    // The install engine walks this list in order.
    const std::vector<KitMember>& Members() const { return members_; }
    // The decompressed copy's path; empty while none is named.
    const WideString& TempFile() const { return tempFile_; }
    // The open copy, or -1.
    FileHandle Handle() const { return handle_; }

private:
    FileErrorCode ReadContainer();
    // InflateToFile, also saying which of the two files a failure is of.
    static FileErrorCode InflateToFileAt(const WideString& source, const WideString& destination,
                                         const StopRequest* stop, KitFailurePlace& place);

    std::vector<KitDescription> descriptions_;
    std::vector<KitMember> members_;
    WideString tempFile_;
    FileHandle handle_ = InvalidFileHandle;
    std::unique_ptr<uint8_t[]> buffer_;
    KitFailurePlace failurePlace_ = KitFailurePlace::Neither;
};
