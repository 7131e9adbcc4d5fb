// Writes distribution kits for kit-pack, the tests' fixtures and the fuzz
// seeds: the decompressed container in either form, raw deflate streams
// (whole, cut, or written as a stream), and deliberately broken kits through
// the override fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FileHandle.h"

// The UTF-16 units of the UTF-8 text `utf8`, for a kit's names and texts.
// Nothing when `utf8` is not valid UTF-8 (a stray or overlong sequence, an
// encoded surrogate, a cut-off character) or holds a NUL byte: no member name
// would give those bytes back.
std::optional<std::u16string> KitTextFromUtf8(const std::string& utf8);

// One description record. In the short form (formatFlag 0) only product,
// vendor and descriptionFile of the first description are written, with no
// record length and no extra bytes.
struct KitFixtureDescription {
    std::u16string language = u"en";
    std::u16string product;
    std::u16string vendor;
    std::u16string descriptionFile;
    std::string extraBytes;                // written after the fields, inside the record
    std::optional<uint32_t> recordLength;  // stored instead of the true length
};

// One member record and its bytes in the data area.
struct KitFixtureMember {
    std::u16string name;  // as stored, "\" separators
    std::string content;
    FileTime lastWrite = UnixSecondsToFileTime(1700000000);
    std::string extraBytes;                // written after the fields, inside the record
    std::optional<uint32_t> recordLength;  // stored instead of the true length
    std::optional<uint32_t> nameCount;     // stored instead of the name's unit count
    std::optional<uint32_t> offset;        // stored instead of the content's place in the data area
    std::optional<uint32_t> size;          // stored instead of content.size()
};

// A whole container. The data area holds the members' contents in member
// order, then trailingData; a member's default offset is where its content
// starts in the data area.
struct KitFixture {
    uint32_t formatFlag = 1;  // 0: short form
    std::vector<KitFixtureDescription> descriptions;
    std::optional<uint32_t> descriptionCount;  // stored instead of descriptions.size()
    std::vector<KitFixtureMember> members;
    std::optional<uint32_t> memberCount;       // stored instead of members.size()
    std::string trailingData;                  // after the last content, inside the container
};

// Little-endian building blocks, for containers that KitFixture cannot
// describe.
class KitBytes {
public:
    KitBytes& U32(uint32_t value);
    KitBytes& U64(uint64_t value);  // low word first
    KitBytes& Text(const std::u16string& text);  // unit count, then UTF-16LE units
    KitBytes& Raw(const std::string& bytes);
    const std::string& Str() const { return bytes_; }

private:
    std::string bytes_;
};

// Everything before the data area: formatFlag, descriptions, memberCount and
// the member records. A member's size is `size` when set, else the length of
// its content, so a caller may stream large contents itself.
std::string BuildKitTables(const KitFixture& kit);
// BuildKitTables, then the contents and trailingData.
std::string BuildKitContainer(const KitFixture& kit);

// One complete raw deflate stream (no header, no trailer) of `bytes`.
std::string RawDeflate(const std::string& bytes, int level = 6);
// A raw deflate stream that decodes to exactly `bytes` but stops before its
// final block, as a cut-off kit does.
std::string RawDeflateUnfinished(const std::string& bytes);

// Writes RawDeflate(BuildKitContainer(kit)) to `path`, replacing the file.
// Throws std::runtime_error when the file cannot be written.
void WriteKitFile(const std::string& path, const KitFixture& kit);
// Writes `bytes` to `path` as they are. Throws std::runtime_error on failure.
void WriteRawFile(const std::string& path, const std::string& bytes);

// A raw deflate stream written to a file piece by piece, for kits too large to
// build in memory. Throws std::runtime_error when the file cannot be written.
class RawDeflateFile {
public:
    RawDeflateFile(const std::string& path, int level);
    ~RawDeflateFile();  // closes the file; Finish() must have been called for a complete stream
    RawDeflateFile(const RawDeflateFile&) = delete;
    RawDeflateFile& operator=(const RawDeflateFile&) = delete;

    void Write(const void* data, size_t length);
    void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
    // Writes `piece` `times` times over, compressing it only once: a kit of
    // gigabytes (of zeros, say) is made in a moment.
    void WriteRepeated(const std::string& piece, uint64_t times);
    // Ends the stream with its final block and closes the file.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
