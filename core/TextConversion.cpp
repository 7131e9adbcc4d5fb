#include "core/TextConversion.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "core/Utf16.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <typename Unit>
std::unique_ptr<Unit[], FreeDeleter> AllocateUnits(uint64_t count) {
    void* p = std::malloc(count == 0 ? 1 : count * sizeof(Unit));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return std::unique_ptr<Unit[], FreeDeleter>(static_cast<Unit*>(p));
}

// The 32-bit counts of the workers bound what the wrappers can convert.
int32_t CheckedLength(uint64_t length) {
    if (length > static_cast<uint64_t>(INT32_MAX)) {
        throw std::bad_alloc();
    }
    return static_cast<int32_t>(length);
}

constexpr char16_t EscapeBase = 0xDC00;
constexpr char16_t FirstEscape = 0xDC80;
constexpr char16_t LastEscape = 0xDCFF;

// One decoded character: its units (one, or a surrogate pair) and the bytes
// it took. `used` 0 means that the bytes begin a character that more bytes
// would complete.
struct DecodedCharacter {
    size_t used = 0;
    char16_t units[2] = {0, 0};
    int unitCount = 0;
};

// Decodes the character at `bytes` (`available` bytes, at least 1). Each
// character starts from the initial shift state, so that an undecodable byte
// is kept on its own and decoding goes on with the byte after it. With
// `moreMayFollow`, a cut-off character asks for more bytes instead of being
// kept byte by byte.
DecodedCharacter DecodeOne(const char* bytes, size_t available, bool moreMayFollow) {
    DecodedCharacter c;
    // An ASCII byte is its own character in every locale's encoding; paths
    // are mostly ASCII, and the decoder's call costs far more than this test.
    if (static_cast<unsigned char>(bytes[0]) < 0x80) {
        c.used = 1;
        c.units[0] = static_cast<char16_t>(bytes[0]);
        c.unitCount = 1;
        return c;
    }
    std::mbstate_t state{};
    wchar_t wc = 0;
    const size_t used = std::mbrtowc(&wc, bytes, available, &state);
    if (used == static_cast<size_t>(-2) && moreMayFollow) {
        return c;
    }
    const uint32_t value = static_cast<uint32_t>(wc);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || value > 0x10FFFF ||
        IsLowSurrogate(value) || IsHighSurrogate(value)) {
        c.used = 1;
        c.units[0] = ReservedUnitForByte(static_cast<unsigned char>(bytes[0]));
        c.unitCount = 1;
        return c;
    }
    c.used = used == 0 ? 1 : used;  // 0: the NUL character, one byte
    if (value > 0xFFFF) {
        SplitIntoSurrogates(value, c.units);
        c.unitCount = 2;
    } else {
        c.units[0] = static_cast<char16_t>(value);
        c.unitCount = 1;
    }
    return c;
}

// Decodes the first `length` bytes of `source`, up to a NUL byte when
// `stopAtNul`. `store(index, unit)` receives each unit. Returns the unit
// count.
template <typename Store>
int64_t DecodeBytes(const char* source, size_t length, bool stopAtNul, Store store) {
    int64_t count = 0;
    size_t position = 0;
    while (position < length) {
        if (stopAtNul && source[position] == '\0') {
            break;
        }
        const DecodedCharacter c = DecodeOne(source + position, length - position, false);
        for (int i = 0; i < c.unitCount; ++i) {
            store(count++, c.units[i]);
        }
        position += c.used;
    }
    return count;
}

// What a zero unit means to an encoding.
enum class ZeroUnit {
    EndsText,     // the workers' buffers: the text ends before it
    Refused,      // a name for the system: the part before it names another
                  // file, so the text has no encoding at all
    IsCharacter,  // the contents of a text file: a NUL byte like any other
};

// Encodes the first `length` units of `source`, a zero unit treated as
// `zero` says. `emit(bytes, n)` receives each character's encoding and
// returns false to stop. Returns the byte count of the whole text, or -1 when
// some character has no encoding, a zero unit is refused, or the count would
// not fit `limit`.
template <typename Emit>
int64_t EncodeUnits(const char16_t* source, size_t length, ZeroUnit zero, int64_t limit, Emit emit) {
    std::mbstate_t state{};
    int64_t total = 0;
    bool emitting = true;
    char bytes[MB_LEN_MAX];
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = source[i];
        if (unit == 0 && zero == ZeroUnit::EndsText) {
            break;
        }
        if (unit == 0 && zero == ZeroUnit::Refused) {
            return -1;
        }
        size_t n = 0;
        if (unit < 0x80 || (unit >= FirstEscape && unit <= LastEscape)) {
            // ASCII is its own byte in every locale's encoding (as in the
            // decoder), and a reserved unit is the byte it stands for.
            bytes[0] = static_cast<char>(unit < 0x80 ? unit : unit - EscapeBase);
            n = 1;
        } else {
            uint32_t value = unit;
            if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(source[i + 1])) {
                value = JoinSurrogates(unit, source[i + 1]);
                ++i;
            } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
                return -1;  // a lone surrogate that no byte left behind
            }
            n = std::wcrtomb(bytes, static_cast<wchar_t>(value), &state);
            if (n == static_cast<size_t>(-1)) {
                return -1;
            }
        }
        total += static_cast<int64_t>(n);
        if (total > limit) {
            return -1;
        }
        if (emitting) {
            emitting = emit(bytes, n);
        }
    }
    return total;
}

// Encodes as EncodeUnits does into `out`, measured first so that no
// locale's longest encoding can cut the text. False, leaving `out` as it
// was, when EncodeUnits gives -1.
bool EncodeInto(const char16_t* source, size_t length, ZeroUnit zero, int64_t limit, NarrowString& out) {
    const int64_t count = EncodeUnits(source, length, zero, limit, [](const char*, size_t) { return true; });
    if (count < 0) {
        return false;
    }
    NarrowString encoded;
    encoded.SetLength(static_cast<uint64_t>(count), false);
    char* to = encoded.MutableData();
    EncodeUnits(source, length, zero, limit, [&to](const char* bytes, size_t n) {
        std::memcpy(to, bytes, n);
        to += n;
        return true;
    });
    out.Swap(encoded);
    return true;
}

}  // namespace

// Only bytes 0x80..0xFF have reserved units; no locale here rejects an ASCII
// byte, and one that did would see it kept as its own unit.
char16_t ReservedUnitForByte(unsigned char byte) {
    return byte >= 0x80 ? static_cast<char16_t>(EscapeBase + byte) : static_cast<char16_t>(byte);
}

int32_t MultiByteToWide(uint32_t, uint32_t, const char* source, int32_t sourceLength, char16_t* destination,
                        int32_t capacity) {
    if (sourceLength <= 0) {
        return 0;
    }
    // A character takes at least one byte and gives at most two units, so
    // the count fits the 64-bit total; a source whose units would not fit
    // the 32-bit result cannot be described.
    const int64_t count = DecodeBytes(source, static_cast<size_t>(sourceLength), true,
                                      [destination, capacity](int64_t index, char16_t unit) {
                                          if (index < capacity) destination[index] = unit;
                                      });
    if (count > INT32_MAX) {
        throw std::bad_alloc();
    }
    return static_cast<int32_t>(count);
}

int32_t WideToMultiByte(uint32_t, uint32_t, const char16_t* source, int32_t sourceLength, char* destination,
                        int32_t capacity) {
    if (sourceLength <= 0) {
        return 0;
    }
    const size_t length = static_cast<size_t>(sourceLength);
    const int64_t count =
        EncodeUnits(source, length, ZeroUnit::EndsText, INT32_MAX, [](const char*, size_t) { return false; });
    if (count <= 0 || capacity <= 0) {
        return static_cast<int32_t>(count);
    }
    std::memset(destination, 0, static_cast<size_t>(capacity));
    size_t written = 0;
    EncodeUnits(source, length, ZeroUnit::EndsText, INT32_MAX,
                [destination, capacity, &written](const char* bytes, size_t n) {
                    // Only whole characters: one that does not fit ends the
                    // output.
                    if (written + n > static_cast<size_t>(capacity)) {
                        return false;
                    }
                    std::memcpy(destination + written, bytes, n);
                    written += n;
                    return true;
                });
    return static_cast<int32_t>(count);
}

WideString NarrowToWide(const NarrowString& source) {
    WideString result;
    const int32_t length = CheckedLength(source.Length());
    if (length == 0) {
        return result;
    }
    const int32_t count = MultiByteToWide(0, 0, source.Data(), length, nullptr, 0);
    if (count <= 0) {
        return result;
    }
    auto buffer = AllocateUnits<char16_t>(static_cast<uint64_t>(count));
    MultiByteToWide(0, 0, source.Data(), length, buffer.get(), count);
    result.Assign(buffer.get(), static_cast<uint64_t>(count));
    return result;
}

NarrowString WideToNarrow(const WideString& source) {
    NarrowString result;
    // The 32-bit count of WideToMultiByte bounds what a text may take.
    EncodeInto(source.Data(), static_cast<size_t>(CheckedLength(source.Length())), ZeroUnit::Refused, INT32_MAX,
               result);
    return result;
}

bool EncodeWholeText(const WideString& source, NarrowString& out) {
    return EncodeInto(source.Data(), static_cast<size_t>(source.Length()), ZeroUnit::IsCharacter, INT64_MAX / 2, out);
}

size_t StreamDecoder::Decode(const char* bytes, size_t count, char16_t* units) {
    size_t stored = 0;
    size_t start = 0;  // the first byte of `bytes` not yet decoded
    if (heldCount_ > 0) {
        // The held bytes and enough new ones for any character that begins
        // among the held ones.
        char joined[2 * MB_LEN_MAX];
        const size_t taken = count < MB_LEN_MAX ? count : MB_LEN_MAX;
        std::memcpy(joined, held_, heldCount_);
        std::memcpy(joined + heldCount_, bytes, taken);
        const size_t available = heldCount_ + taken;
        size_t position = 0;
        while (position < heldCount_) {
            const DecodedCharacter c = DecodeOne(joined + position, available - position, true);
            if (c.used == 0) {
                // Still cut off: every new byte is part of it.
                const size_t keep = available - position;
                std::memmove(held_, joined + position, keep);
                heldCount_ = keep;
                return stored;
            }
            for (int i = 0; i < c.unitCount; ++i) units[stored++] = c.units[i];
            position += c.used;
        }
        start = position - heldCount_;
        heldCount_ = 0;
    }
    while (start < count) {
        const DecodedCharacter c = DecodeOne(bytes + start, count - start, true);
        if (c.used == 0) {
            // A cut-off character is shorter than the longest one.
            heldCount_ = count - start;
            std::memcpy(held_, bytes + start, heldCount_);
            break;
        }
        for (int i = 0; i < c.unitCount; ++i) units[stored++] = c.units[i];
        start += c.used;
    }
    return stored;
}

size_t StreamDecoder::Finish(char16_t* units) {
    const int64_t stored = DecodeBytes(held_, heldCount_, false, [units](int64_t index, char16_t unit) {
        units[index] = unit;
    });
    heldCount_ = 0;
    return static_cast<size_t>(stored);
}

NarrowString NoCaseKey(const WideString& text) {
    NarrowString key;
    if (!EncodeWholeText(text, key) || key.IsEmpty()) {
        return NarrowString();
    }
    char* bytes = key.MutableData();
    const uint64_t length = key.Length();
    for (uint64_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(bytes[i])));
    }
    return key;
}

int32_t CompareNoCase(const WideString& a, const WideString& b) {
    const NarrowString keyA = NoCaseKey(a);
    const NarrowString keyB = NoCaseKey(b);
    const uint64_t lengthA = keyA.Length();
    const uint64_t lengthB = keyB.Length();
    const uint64_t shorter = lengthA < lengthB ? lengthA : lengthB;
    const int order = shorter == 0 ? 0 : std::memcmp(keyA.Data(), keyB.Data(), static_cast<size_t>(shorter));
    if (order != 0) {
        return order < 0 ? -1 : 1;
    }
    return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

FILE* OpenFileWide(const char16_t* path, const char16_t* mode) {
    const NarrowString narrowPath = WideToNarrow(MakeWideString(path));
    const NarrowString narrowMode = WideToNarrow(MakeWideString(mode));
    return std::fopen(narrowPath.Data(), narrowMode.Data());
}
