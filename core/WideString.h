// The system's two text types: WideString (UTF-16 code units) and its 8-bit
// twin NarrowString (bytes in the locale's multibyte encoding), with the
// operations built on them: substrings, editing, replacement, concatenation
// and number formatting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Storage.
//
// A string object is 32 bytes: a 32-bit `header` followed (after 4 bytes of
// alignment padding) by a 24-byte payload.
//
//   header 0..InlineMax  the text is inline: the payload holds the units and
//                        a terminating 0 unit (11 wide units, 23 bytes).
//   header HeapTag       the payload holds {block, end, capacity}: the text is
//                        in a StringHeapBlock, `end` points at its 0 unit.
//
// A StringHeapBlock is one allocation of capacity + 1 units: a signed 64-bit
// reference count (4 wide units, 8 bytes) followed by the text and its 0.
// `capacity` counts the block in the string's own units, the count included,
// the terminating 0 not; the "need" of a text of n units is n + BlockUnits.
//
// Invariants:
//   - the text is always followed by a 0 unit, in both storage modes;
//   - a heap string holds exactly one reference to its block; a block whose
//     count is above 1 is never written (copy on write through Unshare);
//   - a zero-filled object is the valid empty string;
//   - a heap string stays a heap string when it shrinks, even to length 0; it
//     becomes inline only by taking over another string's contents.
//
// Counts change by atomic read-modify-write with full ordering; the test
// whether a count is 1 is a plain read. A string object is used by one thread
// at a time, while copies held by different threads may share a block.
//
// Errors: positions beyond the end raise std::out_of_range("basic_string"),
// rebuilt results that are too long std::length_error("basic_string"), and an
// impossible allocation std::bad_alloc. An allocation failure while Unshare
// copies a shared block inside the in-place editing operations ends the
// program (std::terminate).

// The shared heap block of both string types: the reference count, then the
// text and its terminating 0 unit.
template <typename Unit>
struct StringHeapBlock {
    static constexpr uint64_t CountUnits = sizeof(int64_t) / sizeof(Unit);
    std::atomic<int64_t> refCount;
    Unit* Text() noexcept { return reinterpret_cast<Unit*>(this) + CountUnits; }
};

namespace core_detail {
struct WideTraits {
    using Unit = char16_t;
    static constexpr uint32_t InlineMax = 11;
};
struct NarrowTraits {
    using Unit = char;
    static constexpr uint32_t InlineMax = 23;
};
}  // namespace core_detail

// Lets the string tests reach the private steps of BasicString.
struct StringPrimitivesTestAccess;

template <typename Traits>
class BasicString {
public:
    using Unit = typename Traits::Unit;
    static constexpr uint32_t InlineMax = Traits::InlineMax;
    static constexpr uint32_t HeapTag = InlineMax + 1;
    // Units taken by the reference count at the start of a block.
    static constexpr uint64_t BlockUnits = sizeof(int64_t) / sizeof(Unit);
    static constexpr uint64_t npos = ~uint64_t{0};

    BasicString() noexcept : header_(0), payload_{} {}
    BasicString(const BasicString& other) noexcept;
    BasicString(BasicString&& other) noexcept : BasicString() { Swap(other); }
    BasicString& operator=(const BasicString& other) noexcept;
    BasicString& operator=(BasicString&& other) noexcept;
    ~BasicString() { Release(); }

    void Swap(BasicString& other) noexcept;

    uint64_t Length() const noexcept;
    bool IsEmpty() const noexcept { return Length() == 0; }
    // The characters, always followed by a 0 unit. Reading never unshares.
    const Unit* Data() const noexcept;
    const Unit* End() const noexcept { return Data() + Length(); }
    Unit operator[](uint64_t i) const noexcept { return Data()[i]; }
    // Writable characters: unshares first.
    Unit* MutableData();

    // Exact comparison, unit by unit.
    bool operator==(const BasicString& other) const noexcept;
    bool operator!=(const BasicString& other) const noexcept { return !(*this == other); }

    // The first position at or after `from` where the whole of `text` stands
    // (a zero unit in it is compared like any other), or npos.
    uint64_t Find(const BasicString& text, uint64_t from = 0) const noexcept;
    // The same for a NUL-terminated text, measured up to its 0 unit.
    uint64_t Find(const Unit* text, uint64_t from = 0) const noexcept;
    // The first position at or after `from` where the `n` units at `text`
    // stand, zero units included, or npos.
    uint64_t FindUnits(const Unit* text, uint64_t n, uint64_t from = 0) const noexcept;
    // The last position where `unit` stands, or npos.
    uint64_t FindLast(Unit unit) const noexcept;

    // Read-only views of the storage, for tests and debugging.
    uint32_t Header() const noexcept { return header_; }
    bool IsHeap() const noexcept { return header_ == HeapTag; }
    uint64_t Capacity() const noexcept { return IsHeap() ? payload_.heap.capacity : 0; }
    int64_t RefCount() const noexcept;

    // Core operations.
    void Unshare();
    void SetLength(uint64_t n, bool grow);
    void InitReserved(uint64_t n);
    BasicString& Assign(const Unit* text, uint64_t n);
    BasicString& Append(const Unit* text, uint64_t n);
    void Resize(uint64_t n, Unit fill);
    void InsertRange(Unit* position, const Unit* first, const Unit* last);

    // Substrings and editing.
    static BasicString Substr(const BasicString& source, uint64_t pos, uint64_t count);
    BasicString& AppendSubstr(const BasicString& source, uint64_t pos, uint64_t count);
    BasicString& Erase(uint64_t pos, uint64_t count);
    Unit* EraseRange(Unit* first, Unit* last);
    void ReplaceRange(Unit* first, Unit* last, const Unit* first2, const Unit* last2);
    BasicString& Replace(uint64_t pos, uint64_t count, const Unit* text);
    uint64_t ReplaceAll(const BasicString& search, const BasicString& replacement);

private:
    friend struct StringPrimitivesTestAccess;

    using Block = StringHeapBlock<Unit>;
    static_assert(sizeof(Block) == sizeof(int64_t), "the count is the whole block header");
    struct HeapFields {
        Block* block;
        Unit* end;
        uint64_t capacity;
    };
    union Payload {
        Unit inlineText[InlineMax + 1];
        HeapFields heap;
    };

    // The steps the core operations are built from. Each may be applied only
    // to the storage named here, which the operations above make sure of:
    //   SetHeapLength  a heap string whose block is not shared: sets the text
    //                  to need - BlockUnits units, growing the block if needed;
    //   Reserve        an inline string: moves its text into a new block with
    //                  room for n units, n at least its length;
    //   AppendRange    a heap string and a range outside it: appends the range,
    //                  growing the block to the exact need.
    void SetHeapLength(uint64_t need, bool grow);
    void Reserve(uint64_t n);
    void AppendRange(const Unit* first, const Unit* last);

    static Block* AllocateBlock(uint64_t capacity);
    static void FreeBlock(Block* block) noexcept;
    void Release() noexcept;
    void UnshareOrTerminate() noexcept { Unshare(); }
    Unit* Chars() noexcept { return IsHeap() ? payload_.heap.block->Text() : payload_.inlineText; }
    bool PointsInside(const Unit* p) const noexcept { return p >= Data() && p < End(); }

    uint32_t header_;
    Payload payload_;
};

using WideString = BasicString<core_detail::WideTraits>;
using NarrowString = BasicString<core_detail::NarrowTraits>;
static_assert(sizeof(WideString) == 32 && sizeof(NarrowString) == 32, "string objects are 32 bytes");

WideString ConcatWide(const WideString& left, const WideString& right);
WideString ConcatWideChars(const WideString& left, const char16_t* right);
WideString ConcatCharsWide(const char16_t* left, const WideString& right);
NarrowString ConcatNarrow(const NarrowString& left, const NarrowString& right);
NarrowString ConcatCharsNarrow(const char* left, const NarrowString& right);
NarrowString ConcatNarrowChars(const NarrowString& left, const char* right);
WideString MakeWideString(const char16_t* text);
NarrowString MakeNarrowString(const char* text);

// The digits of `value` in `radix` (2 to 36); only radix 10 writes a sign.
WideString IntToWideString(int32_t value, int32_t radix);
void FormatIntegerRadix(int32_t value, WideString& target, uint32_t radix);
// The value of the leading decimal digits, wrapping in 64 bits; 0 when none.
uint64_t ParseLeadingUInt(const WideString& s);

#include "core/WideString.inl"
