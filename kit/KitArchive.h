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
// Error contract: every operation that can fail returns a FileErrorCode, 0 for
// success, and raises nothing of its own (a std::bad_alloc of the string types
// can still travel, except out of Open, which turns it into a code). 13 means
// the kit is damaged or unsafe.

// One text block of the kit, for one user-interface language.
struct KitDescription {
    WideString language;         // two-letter code, compared ignoring case; "en" in the short form
    WideString product;          // shown on the welcome page
    WideString vendor;           // shown on the welcome page
    WideString descriptionFile;  // relative to the template directory, "\" or "/" separators

    // Reads one description record at the handle's position into the four
    // fields and leaves the position right after the record; a tail after the
    // fields is passed over, not read. 0; 2 or 87 when a seek fails, 87 when
    // the file cannot be mapped; 13 when the copy ends inside the record or a
    // field does not fit in it. The fields change only on success.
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

// Creates a new empty file with the prefix "qzt" in the temporary directory.
// 0, or 1013 when it cannot be created; `name` receives the name chosen in
// both cases.
[[nodiscard]] FileErrorCode CreateKitTempFile(WideString& name);

// The opened kit. Open runs once, on the user-interface thread, before the
// worker exists; from then on the lists are only read, and ExtractMember runs
// on the worker thread, one extraction at a time (it moves the copy's file
// position and fills the copy buffer). The kit has no lock of its own.
class KitArchive {
public:
    static constexpr uint32_t bufferSize = 1048576;  // the copy buffer of ExtractMember

    // Closed: no copy, handle -1, empty lists; the copy buffer is allocated.
    KitArchive();
    // Closes the kit as Close does: the decompressed copy is deleted.
    ~KitArchive();
    KitArchive(const KitArchive&) = delete;
    KitArchive& operator=(const KitArchive&) = delete;

    // Decompresses the kit file into a new temporary copy and reads its
    // descriptions and member directory; on success the copy stays open and
    // every member offset is absolute. A kit that is open already is closed
    // first (its copy deleted, its lists emptied). The tables are read
    // through a mapped window of 1 MiB that moves along the copy, and every
    // count, length and text is checked against what the copy holds before
    // anything of its size is allocated. Returns 0; 1013 when the copy cannot
    // be created; 112 when the copy does not fit in the temporary directory's
    // file system; 2 or 87 when a file cannot be opened, read or written; 87
    // when memory runs out or the copy cannot be mapped; 13 when the kit is
    // no raw deflate stream, is damaged or cut inside its tables, is 4 GiB or
    // more, counts more than 65535 descriptions or more records than the copy
    // could hold, places a member beyond 32-bit positions, or names a path
    // that could leave the target directory: a member name that is empty,
    // absolute, has a ".." component, holds a zero unit or ends in a
    // separator or "." component, or a description file that is absolute or
    // has a ".." component. On failure both lists are empty, the handle is -1
    // and the copy is deleted.
    [[nodiscard]] FileErrorCode Open(const WideString& kitPath);

    // Closes the copy's handle and deletes the copy. The result of deleting
    // (always 0), or 0 when no copy was named.
    FileErrorCode Close();

    // Decompresses the raw deflate file `source` into `destination` (created
    // when missing and written from its start, not cut: it should be new or
    // empty). Uses no field of a kit. A short write is followed by a write
    // of the rest. 0; the code of a failed open or write (2, 112 when the
    // destination's file system is full, or 87); 87 when a write takes
    // nothing or a window of the source cannot be mapped; 13 when inflate
    // meets an error or the source is 4 GiB or more. A stream that ends
    // before its final block gives 0 and the bytes decoded so far.
    [[nodiscard]] static FileErrorCode InflateToFile(const WideString& source, const WideString& destination);

    // Writes member `index` to the file `destination` (created when missing,
    // cut to the member's size) and gives it the member's last-write time as
    // access and modification time. 0; the code of OpenFileHandle; 6 when the
    // kit is not open; 2 or 87 when a read or write fails or the copy cannot
    // be positioned, or the written file cannot be cut or closed; 87 for a
    // short write or an index beyond the list; 13 when the copy ends before
    // the member does. A destination that was opened is closed again on every
    // failure and stays as far as it was written.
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

    std::vector<KitDescription> descriptions_;
    std::vector<KitMember> members_;
    WideString tempFile_;
    FileHandle handle_ = InvalidFileHandle;
    std::unique_ptr<uint8_t[]> buffer_;
};
