/*
 * Builds kit containers in memory and turns them into raw deflate streams for kit files, fixtures
 * and seeds. KitBytes appends little-endian integers and UTF-16LE texts. BuildKitTables lays out
 * formatFlag, the descriptions and the member records, taking each override field when it is set
 * and the true value otherwise, and BuildKitContainer appends the contents. Pump drives zlib for
 * both the in-memory Deflate and RawDeflateFile, whose State holds the open FILE and the z_stream
 * from construction until Finish or the destructor. Every failure throws std::runtime_error.
 */
#include "kit/KitWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/Utf8Conversion.h"

namespace {

// The size of the output buffer that Pump hands to each deflate call; it lives on the stack.
constexpr size_t kChunk = 65536;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// A four-byte unit count plus two bytes per unit: "en" takes 8 bytes.
uint32_t TextBytes(const std::u16string& text) {
    return static_cast<uint32_t>(4 + 2 * text.size());
}

void AppendDescription(KitBytes& out, const KitFixtureDescription& d) {
    // The leading 4 counts the record's own length field, so a language of "en" with three empty
    // texts and no extra bytes gives 4+8+4+4+4 = 24.
    const uint32_t length = 4 + TextBytes(d.language) + TextBytes(d.product) + TextBytes(d.vendor) +
                            TextBytes(d.descriptionFile) + static_cast<uint32_t>(d.extraBytes.size());
    out.U32(d.recordLength.value_or(length))
        .Text(d.language)
        .Text(d.product)
        .Text(d.vendor)
        .Text(d.descriptionFile)
        .Raw(d.extraBytes);
}

uint32_t StoredSize(const KitFixtureMember& m) {
    return m.size.value_or(static_cast<uint32_t>(m.content.size()));
}

// Feeds `length` bytes (possibly none) into a deflate stream with `flush` and
// hands every produced piece to `sink`.
template <typename Sink>
void Pump(z_stream& stream, const void* data, size_t length, int flush, Sink&& sink) {
    // zlib's next_in is not const, but deflate only reads from it.
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(length);
    unsigned char out[kChunk];
    // Loops while a call fills the whole buffer (more output may be pending) or input remains, so
    // with Z_FINISH it stops only once the final block is out.
    do {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        const int status = deflate(&stream, flush);
        if (status == Z_STREAM_ERROR) Fail("deflate failed");
        // The sink may be handed zero bytes; the file sink in State skips those.
        sink(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0 || stream.avail_in != 0);
}

void InitRawDeflate(z_stream& stream, int level) {
    std::memset(&stream, 0, sizeof stream);
    // Window bits of -15 select raw deflate with a 32 KiB window, so there is no zlib header and
    // no Adler-32 trailer.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2 failed");
}

std::string Deflate(const std::string& bytes, int level, int flush) {
    z_stream stream;
    InitRawDeflate(stream, level);
    std::string result;
    // zlib takes at most 4 GiB per call; test inputs are far smaller.
    Pump(stream, bytes.data(), bytes.size(), flush,
         [&](const unsigned char* p, size_t n) { result.append(reinterpret_cast<const char*>(p), n); });
    deflateEnd(&stream);
    return result;
}

}  // namespace

std::optional<std::u16string> KitTextFromUtf8(const std::string& utf8) {
    NarrowString bytes;
    bytes.Assign(utf8.data(), utf8.size());
    const WideString units = Utf8ToWide(bytes);
    // The conversion puts U+FFFD in place of every byte that is not valid
    // UTF-8 and stops at a NUL byte, so the text comes back byte for byte
    // exactly when it was valid throughout.
    const NarrowString back = WideToUtf8(units);
    if (std::string(back.Data(), back.Length()) != utf8) return std::nullopt;
    return std::u16string(units.Data(), units.Length());
}

KitBytes& KitBytes::U32(uint32_t value) {
    // Least significant byte first: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
    return *this;
}

KitBytes& KitBytes::U64(uint64_t value) {
    return U32(static_cast<uint32_t>(value)).U32(static_cast<uint32_t>(value >> 32));
}

KitBytes& KitBytes::Text(const std::u16string& text) {
    // The count is in UTF-16 units, not bytes, so a surrogate pair counts as two.
    U32(static_cast<uint32_t>(text.size()));
    for (char16_t unit : text) {
        bytes_.push_back(static_cast<char>(unit & 0xFF));
        bytes_.push_back(static_cast<char>(unit >> 8));
    }
    return *this;
}

KitBytes& KitBytes::Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

std::string BuildKitTables(const KitFixture& kit) {
    KitBytes out;
    out.U32(kit.formatFlag);
    if (kit.formatFlag == 0) {
        const KitFixtureDescription none;
        // With no descriptions, the short form still writes three empty texts, taken from a
        // default description.
        const KitFixtureDescription& d = kit.descriptions.empty() ? none : kit.descriptions.front();
        out.Text(d.product).Text(d.vendor).Text(d.descriptionFile);
    } else {
        // An overridden count may disagree with the records written after it, which is how
        // inconsistent kits are made.
        out.U32(kit.descriptionCount.value_or(static_cast<uint32_t>(kit.descriptions.size())));
        for (const KitFixtureDescription& d : kit.descriptions) AppendDescription(out, d);
    }
    out.U32(kit.memberCount.value_or(static_cast<uint32_t>(kit.members.size())));
    // Each member's default offset is the running sum of the stored sizes before it: sizes 10 and
    // 5 give offsets 0 and 10.
    uint32_t place = 0;
    for (const KitFixtureMember& m : kit.members) {
        const uint32_t nameBytes = static_cast<uint32_t>(2 * m.name.size());
        // 24 bytes cover recordLength, nameCount, lastWrite (8 bytes), offset and size.
        const uint32_t length = 24 + nameBytes + static_cast<uint32_t>(m.extraBytes.size());
        out.U32(m.recordLength.value_or(length)).U32(m.nameCount.value_or(static_cast<uint32_t>(m.name.size())));
        KitBytes units;
        units.Text(m.name);
        // The units are written without Text's own count, because the count was already written
        // above and may be overridden.
        out.Raw(units.Str().substr(4));
        out.U64(m.lastWrite).U32(m.offset.value_or(place)).U32(StoredSize(m)).Raw(m.extraBytes);
        // Uses the stored size rather than the content's length, so a caller that streams a large
        // content itself still gets correct later offsets.
        place += StoredSize(m);
    }
    return out.Str();
}

std::string BuildKitContainer(const KitFixture& kit) {
    std::string container = BuildKitTables(kit);
    // Contents are appended as they are, even when an overridden size or offset does not match
    // them.
    for (const KitFixtureMember& m : kit.members) container += m.content;
    return container + kit.trailingData;
}

std::string RawDeflate(const std::string& bytes, int level) {
    return Deflate(bytes, level, Z_FINISH);
}

std::string RawDeflateUnfinished(const std::string& bytes) {
    // A full flush ends on a byte boundary after an empty stored block, with
    // every byte so far decodable and no block marked final.
    return Deflate(bytes, Z_DEFAULT_COMPRESSION, Z_FULL_FLUSH);
}

void WriteRawFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Fail("cannot create " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs before the check on written, so the file is closed on both outcomes.
    if (std::fclose(file) != 0 || !written) Fail("cannot write " + path);
}

void WriteKitFile(const std::string& path, const KitFixture& kit) {
    WriteRawFile(path, RawDeflate(BuildKitContainer(kit)));
}

struct RawDeflateFile::State {
    FILE* file = nullptr;
    z_stream stream;
    bool finished = false;
    std::string path;

    void Feed(const void* data, size_t length, int flush) {
        Pump(stream, data, length, flush, [&](const unsigned char* p, size_t n) {
            if (n != 0 && std::fwrite(p, 1, n, file) != n) Fail("cannot write " + path);
        });
    }
};

RawDeflateFile::RawDeflateFile(const std::string& path, int level) : state_(new State) {
    state_->path = path;
    state_->file = std::fopen(path.c_str(), "wb");
    if (state_->file == nullptr) Fail("cannot create " + path + ": " + std::strerror(errno));
    try {
        InitRawDeflate(state_->stream, level);
    } catch (...) {
        std::fclose(state_->file);
        throw;
    }
}

RawDeflateFile::~RawDeflateFile() {
    // Finish sets finished after ending the stream, so the stream is never ended twice; the file
    // is never closed twice either.
    if (!state_->finished) {
        deflateEnd(&state_->stream);
        std::fclose(state_->file);
    }
}

void RawDeflateFile::Write(const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length != 0) {
        // avail_in is a uInt, so input goes in pieces of at most 1 GiB: 3 GiB is fed as three
        // pieces.
        const size_t piece = length < (1u << 30) ? length : (1u << 30);
        state_->Feed(bytes, piece, Z_NO_FLUSH);
        bytes += piece;
        length -= piece;
    }
}

void RawDeflateFile::WriteRepeated(const std::string& piece, uint64_t times) {
    if (times == 0) return;
    // A full flush ends on a byte boundary and forgets the history, so the
    // piece's compressed bytes refer to nothing before them and each copy of
    // them decodes to the piece again.
    state_->Feed(nullptr, 0, Z_FULL_FLUSH);
    std::string compressed;
    Pump(state_->stream, piece.data(), piece.size(), Z_FULL_FLUSH,
         [&](const unsigned char* p, size_t n) { compressed.append(reinterpret_cast<const char*>(p), n); });
    // The captured bytes go straight to the file; the stream produced them only once, and each
    // copy decodes alone because of the full flushes.
    for (uint64_t i = 0; i < times; ++i) {
        if (std::fwrite(compressed.data(), 1, compressed.size(), state_->file) != compressed.size()) {
            Fail("cannot write " + state_->path);
        }
    }
}

void RawDeflateFile::Finish() {
    // Z_FINISH emits the final block, so the stream is complete only after this call.
    state_->Feed(nullptr, 0, Z_FINISH);
    deflateEnd(&state_->stream);
    state_->finished = true;
    if (std::fclose(state_->file) != 0) Fail("cannot write " + state_->path);
}
