#include "core/TextConversion.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <typename Unit>
std::unique_ptr<Unit[], FreeDeleter> AllocateUnits(uint64_t count) {
    void* p = std::malloc(count * sizeof(Unit));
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

// Decodes the first `length` bytes of `source` (up to a NUL byte) with the
// locale's restartable decoder, so that the end of the source is respected
// even when it is not NUL-terminated. `store(index, wc)` receives each
// character. Returns the character count, or -1 for an invalid or cut-off
// sequence.
template <typename Store>
int32_t DecodeBytes(const char* source, int32_t length, Store store) {
    std::mbstate_t state{};
    int32_t count = 0;
    int32_t position = 0;
    while (position < length) {
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, source + position, static_cast<size_t>(length - position), &state);
        if (used == 0) {
            break;  // a NUL byte ends the text
        }
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            return -1;
        }
        store(count, wc);
        ++count;
        position += static_cast<int32_t>(used);
    }
    return count;
}

// Encodes the first `length` units of `source` (up to a zero unit), each
// zero-extended to one wide character. `emit(bytes, n)` receives each
// character's encoding and returns false to stop. Returns the byte count of
// the whole text, or -1 when some unit has no encoding (or the count would
// not fit the 32-bit result).
template <typename Emit>
int32_t EncodeUnits(const char16_t* source, int32_t length, Emit emit) {
    std::mbstate_t state{};
    int64_t total = 0;
    bool emitting = true;
    char bytes[MB_LEN_MAX];
    for (int32_t i = 0; i < length && source[i] != 0; ++i) {
        const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(source[i]), &state);
        if (n == static_cast<size_t>(-1)) {
            return -1;
        }
        total += static_cast<int64_t>(n);
        if (total > INT32_MAX) {
            return -1;
        }
        if (emitting) {
            emitting = emit(bytes, n);
        }
    }
    return static_cast<int32_t>(total);
}

}  // namespace

int32_t MultiByteToWide(uint32_t, uint32_t, const char* source, int32_t sourceLength, char16_t* destination,
                        int32_t capacity) {
    if (sourceLength <= 0) {
        return 0;
    }
    // Validate and count first: an undecodable source must store nothing.
    const int32_t count = DecodeBytes(source, sourceLength, [](int32_t, wchar_t) {});
    if (count <= 0 || capacity <= 0) {
        return count;
    }
    DecodeBytes(source, sourceLength, [destination, capacity](int32_t index, wchar_t wc) {
        if (index < capacity) {
            destination[index] = static_cast<char16_t>(static_cast<uint32_t>(wc) & 0xFFFFu);
        }
    });
    return count;
}

int32_t WideToMultiByte(uint32_t, uint32_t, const char16_t* source, int32_t sourceLength, char* destination,
                        int32_t capacity) {
    if (sourceLength <= 0) {
        return 0;
    }
    const int32_t count = EncodeUnits(source, sourceLength, [](const char*, size_t) { return false; });
    if (count <= 0 || capacity <= 0) {
        return count;
    }
    std::memset(destination, 0, static_cast<size_t>(capacity));
    size_t written = 0;
    EncodeUnits(source, sourceLength, [destination, capacity, &written](const char* bytes, size_t n) {
        // Only whole characters: one that does not fit ends the output.
        if (written + n > static_cast<size_t>(capacity)) {
            return false;
        }
        std::memcpy(destination + written, bytes, n);
        written += n;
        return true;
    });
    return count;
}

WideString NarrowToWide(const NarrowString& source) {
    WideString result;
    const int32_t length = CheckedLength(source.Length());
    if (length == 0) {
        return result;
    }
    // Every character takes at least one byte, so `length` units always hold
    // the whole text.
    auto buffer = AllocateUnits<char16_t>(static_cast<uint64_t>(length));
    const int32_t count = MultiByteToWide(0, 0, source.Data(), length, buffer.get(), length);
    if (count > 0) {
        result.Assign(buffer.get(), static_cast<uint64_t>(count));
    }
    return result;
}

NarrowString WideToNarrow(const WideString& source) {
    NarrowString result;
    const int32_t length = CheckedLength(source.Length());
    // Measure first, so that no locale's longest encoding can cut the text.
    const int32_t count = WideToMultiByte(0, 0, source.Data(), length, nullptr, 0);
    if (count <= 0) {
        return result;
    }
    auto buffer = AllocateUnits<char>(static_cast<uint64_t>(count));
    WideToMultiByte(0, 0, source.Data(), length, buffer.get(), count);
    result.Assign(buffer.get(), static_cast<uint64_t>(count));
    return result;
}

int32_t CompareNoCase(const WideString& a, const WideString& b) {
    const NarrowString narrowA = WideToNarrow(a);
    const NarrowString narrowB = WideToNarrow(b);
    return static_cast<int32_t>(strcasecmp(narrowA.Data(), narrowB.Data()));
}

FILE* OpenFileWide(const char16_t* path, const char16_t* mode) {
    const NarrowString narrowPath = WideToNarrow(MakeWideString(path));
    const NarrowString narrowMode = WideToNarrow(MakeWideString(mode));
    return std::fopen(narrowPath.Data(), narrowMode.Data());
}
