// Implementation of BasicString; included by WideString.h only.
#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace core_detail {

// Raises a block's byte size to its size class, so that blocks that keep
// growing are reused by the allocator. Blocks of 16384 bytes or more are
// taken as they are.
inline uint64_t RaiseToSizeClass(uint64_t bytes) {
    uint64_t step = bytes <= 256    ? 8
                    : bytes <= 512  ? 16
                    : bytes <= 1023 ? 32
                    : bytes <= 2047 ? 64
                    : bytes <= 4095 ? 128
                    : bytes <= 8191 ? 256
                    : bytes <= 16383 ? 512
                                     : 1;
    return (bytes + step - 1) / step * step;
}

// The longest text that a block can hold: its capacity + 1 units must fit in
// the address space. Every length is checked against it before a block size
// is computed from it, so that no sum can wrap.
template <typename Unit>
constexpr uint64_t MaxTextLength() {
    return static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(Unit) - sizeof(int64_t) / sizeof(Unit) - 1;
}

template <typename Unit>
inline void CheckTextLength(uint64_t n) {
    if (n > MaxTextLength<Unit>()) throw std::bad_alloc();
}

// The longest text a rebuilt result may hold.
constexpr uint64_t RebuildLimit = (uint64_t{1} << 63) - 1;

template <typename Unit>
inline void MoveUnits(Unit* to, const Unit* from, uint64_t n) noexcept {
    if (n != 0) std::memmove(to, from, n * sizeof(Unit));
}

template <typename Unit>
inline uint64_t TextLength(const Unit* text) noexcept {
    uint64_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace core_detail

// --- Blocks, copies and release ---------------------------------------------

template <typename T>
typename BasicString<T>::Block* BasicString<T>::AllocateBlock(uint64_t capacity) {
    // capacity + 1 units must fit in the address space.
    if (capacity >= static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(Unit)) throw std::bad_alloc();
    void* memory = ::operator new(static_cast<size_t>((capacity + 1) * sizeof(Unit)));
    Block* block = new (memory) Block;
    block->refCount.store(1, std::memory_order_relaxed);
    return block;
}

template <typename T>
void BasicString<T>::FreeBlock(Block* block) noexcept {
    block->~Block();
    ::operator delete(block);
}

template <typename T>
void BasicString<T>::Release() noexcept {
    if (IsHeap() && payload_.heap.block->refCount.fetch_sub(1, std::memory_order_seq_cst) == 1) {
        FreeBlock(payload_.heap.block);
    }
}

template <typename T>
BasicString<T>::BasicString(const BasicString& other) noexcept : header_(other.header_), payload_(other.payload_) {
    if (IsHeap()) payload_.heap.block->refCount.fetch_add(1, std::memory_order_seq_cst);
}

template <typename T>
BasicString<T>& BasicString<T>::operator=(const BasicString& other) noexcept {
    if (this == &other) return *this;
    // Count the new reference before dropping the old one, so that assigning a
    // copy of our own block never frees it.
    if (other.IsHeap()) other.payload_.heap.block->refCount.fetch_add(1, std::memory_order_seq_cst);
    Release();
    header_ = other.header_;
    payload_ = other.payload_;
    return *this;
}

template <typename T>
BasicString<T>& BasicString<T>::operator=(BasicString&& other) noexcept {
    BasicString taken(static_cast<BasicString&&>(other));
    Swap(taken);
    return *this;
}

template <typename T>
void BasicString<T>::Swap(BasicString& other) noexcept {
    std::swap(header_, other.header_);
    std::swap(payload_, other.payload_);
}

// --- Reading ----------------------------------------------------------------

template <typename T>
const typename BasicString<T>::Unit* BasicString<T>::Data() const noexcept {
    return IsHeap() ? payload_.heap.block->Text() : payload_.inlineText;
}

template <typename T>
uint64_t BasicString<T>::Length() const noexcept {
    return IsHeap() ? static_cast<uint64_t>(payload_.heap.end - payload_.heap.block->Text()) : header_;
}

template <typename T>
int64_t BasicString<T>::RefCount() const noexcept {
    return IsHeap() ? payload_.heap.block->refCount.load(std::memory_order_acquire) : 0;
}

template <typename T>
bool BasicString<T>::operator==(const BasicString& other) const noexcept {
    uint64_t n = Length();
    return n == other.Length() && std::memcmp(Data(), other.Data(), n * sizeof(Unit)) == 0;
}

template <typename T>
uint64_t BasicString<T>::Find(const Unit* text, uint64_t from) const noexcept {
    return FindUnits(text, core_detail::TextLength(text), from);
}

template <typename T>
uint64_t BasicString<T>::FindUnits(const Unit* text, uint64_t n, uint64_t from) const noexcept {
    uint64_t length = Length();
    if (n > length) return npos;
    const Unit* chars = Data();
    for (uint64_t q = from; q <= length - n; ++q) {
        if (std::memcmp(chars + q, text, n * sizeof(Unit)) == 0) return q;
    }
    return npos;
}

template <typename T>
uint64_t BasicString<T>::Find(const BasicString& text, uint64_t from) const noexcept {
    return FindUnits(text.Data(), text.Length(), from);
}

template <typename T>
uint64_t BasicString<T>::FindLast(Unit unit) const noexcept {
    const Unit* chars = Data();
    for (uint64_t i = Length(); i > 0; --i) {
        if (chars[i - 1] == unit) return i - 1;
    }
    return npos;
}

template <typename T>
typename BasicString<T>::Unit* BasicString<T>::MutableData() {
    Unshare();
    return Chars();
}

// --- Core operations --------------------------------------------------------

template <typename T>
void BasicString<T>::Unshare() {
    if (!IsHeap() || payload_.heap.block->refCount.load(std::memory_order_acquire) == 1) return;
    uint64_t length = Length();
    Block* copy = AllocateBlock(length + BlockUnits);
    core_detail::MoveUnits(copy->Text(), payload_.heap.block->Text(), length + 1);
    Block* shared = payload_.heap.block;
    payload_.heap = HeapFields{copy, copy->Text() + length, length + BlockUnits};
    // Another holder may have released its copy since the test above, so this
    // decrement may be the last one.
    if (shared->refCount.fetch_sub(1, std::memory_order_seq_cst) == 1) FreeBlock(shared);
}

template <typename T>
void BasicString<T>::SetLength(uint64_t n, bool grow) {
    core_detail::CheckTextLength<Unit>(n);
    if (!IsHeap()) {
        if (n <= InlineMax) {
            header_ = static_cast<uint32_t>(n);
            payload_.inlineText[n] = 0;
            return;
        }
        Reserve(n);
    }
    Unshare();
    SetHeapLength(n + BlockUnits, grow);
}

template <typename T>
void BasicString<T>::SetHeapLength(uint64_t need, bool grow) {
    HeapFields& heap = payload_.heap;
    if (heap.capacity < need) {
        uint64_t capacity = grow ? std::max(heap.capacity + heap.capacity / 2, need) : need;
        if (capacity >= static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(Unit)) throw std::bad_alloc();
        capacity = core_detail::RaiseToSizeClass(capacity * sizeof(Unit)) / sizeof(Unit);
        // Allocate before freeing, so a failure leaves the old text in place.
        Block* grown = AllocateBlock(capacity);
        uint64_t length = Length();
        core_detail::MoveUnits(grown->Text(), heap.block->Text(), length);
        grown->Text()[length] = 0;
        FreeBlock(heap.block);
        heap.block = grown;
        heap.capacity = capacity;
    }
    heap.end = heap.block->Text() + (need - BlockUnits);
    *heap.end = 0;
}

template <typename T>
void BasicString<T>::Reserve(uint64_t n) {
    core_detail::CheckTextLength<Unit>(n);
    Block* block = AllocateBlock(n + BlockUnits);
    uint64_t length = header_;
    core_detail::MoveUnits(block->Text(), payload_.inlineText, length);
    block->Text()[length] = 0;
    header_ = HeapTag;
    payload_.heap = HeapFields{block, block->Text() + length, n + BlockUnits};
}

template <typename T>
void BasicString<T>::InitReserved(uint64_t n) {
    core_detail::CheckTextLength<Unit>(n);
    Release();
    header_ = 0;
    payload_.inlineText[0] = 0;
    if (n > InlineMax) Reserve(n);
}

template <typename T>
BasicString<T>& BasicString<T>::Assign(const Unit* text, uint64_t n) {
    if (n <= Length()) {
        UnshareOrTerminate();
        // memmove serves both the overlapping and the plain case.
        core_detail::MoveUnits(Chars(), text, n);
        SetLength(n, false);
    } else {
        SetLength(n, false);
        Unshare();
        core_detail::MoveUnits(Chars(), text, n);
    }
    return *this;
}

template <typename T>
BasicString<T>& BasicString<T>::Append(const Unit* text, uint64_t n) {
    uint64_t length = Length();
    // length + n below must not wrap; SetLength checks the sum itself.
    core_detail::CheckTextLength<Unit>(n);
    if (PointsInside(text)) {
        // The text is part of this string: find it again after the string may
        // have moved to a new block.
        uint64_t offset = static_cast<uint64_t>(text - Data());
        SetLength(length + n, true);
        text = Data() + offset;
    } else {
        SetLength(length + n, true);
    }
    Unshare();
    core_detail::MoveUnits(Chars() + length, text, n);
    return *this;
}

template <typename T>
void BasicString<T>::Resize(uint64_t n, Unit fill) {
    uint64_t length = Length();
    SetLength(n, false);
    if (n > length) std::fill(Chars() + length, Chars() + n, fill);
}

template <typename T>
void BasicString<T>::AppendRange(const Unit* first, const Unit* last) {
    Unshare();
    HeapFields& heap = payload_.heap;
    uint64_t length = Length();
    uint64_t added = static_cast<uint64_t>(last - first);
    core_detail::CheckTextLength<Unit>(length + added);
    uint64_t need = length + BlockUnits + added;
    if (heap.capacity < need) {
        Block* grown = AllocateBlock(need);
        core_detail::MoveUnits(grown->Text(), heap.block->Text(), length);
        FreeBlock(heap.block);
        heap.block = grown;
        heap.capacity = need;
    }
    core_detail::MoveUnits(heap.block->Text() + length, first, added);
    heap.end = heap.block->Text() + length + added;
    *heap.end = 0;
}

template <typename T>
void BasicString<T>::InsertRange(Unit* position, const Unit* first, const Unit* last) {
    UnshareOrTerminate();
    Unit* chars = Chars();
    uint64_t length = Length();
    if (position == chars + length) {
        Append(first, static_cast<uint64_t>(last - first));
        return;
    }
    if (first == last) return;

    // Build the result apart from this string, so the inserted range may lie
    // inside it.
    BasicString result;
    result.InitReserved(length + static_cast<uint64_t>(last - first));
    auto put = [&result](const Unit* from, const Unit* to) {
        if (result.IsHeap()) {
            result.AppendRange(from, to);
        } else {
            core_detail::MoveUnits(result.payload_.inlineText + result.header_, from, static_cast<uint64_t>(to - from));
            result.header_ += static_cast<uint32_t>(to - from);
            result.payload_.inlineText[result.header_] = 0;
        }
    };
    put(chars, position);
    put(first, last);
    put(position, chars + length);
    Swap(result);
}

// --- Substrings and editing -------------------------------------------------

template <typename T>
BasicString<T> BasicString<T>::Substr(const BasicString& source, uint64_t pos, uint64_t count) {
    uint64_t length = source.Length();
    if (pos > length) throw std::out_of_range("basic_string");
    BasicString result;
    result.Assign(source.Data() + pos, std::min(count, length - pos));
    return result;
}

template <typename T>
BasicString<T>& BasicString<T>::AppendSubstr(const BasicString& source, uint64_t pos, uint64_t count) {
    uint64_t length = source.Length();
    if (pos > length) throw std::out_of_range("basic_string");
    return Append(source.Data() + pos, std::min(count, length - pos));
}

template <typename T>
BasicString<T>& BasicString<T>::Erase(uint64_t pos, uint64_t count) {
    uint64_t length = Length();
    if (pos > length) throw std::out_of_range("basic_string");
    count = std::min(count, length - pos);
    UnshareOrTerminate();
    Unit* chars = Chars();
    core_detail::MoveUnits(chars + pos, chars + pos + count, length - pos - count);
    Resize(length - count, 0);
    return *this;
}

template <typename T>
typename BasicString<T>::Unit* BasicString<T>::EraseRange(Unit* first, Unit* last) {
    UnshareOrTerminate();
    uint64_t pos = static_cast<uint64_t>(first - Chars());
    Erase(pos, static_cast<uint64_t>(last - first));
    return Chars() + pos;
}

template <typename T>
void BasicString<T>::ReplaceRange(Unit* first, Unit* last, const Unit* first2, const Unit* last2) {
    uint64_t replaced = static_cast<uint64_t>(last - first);
    uint64_t written = static_cast<uint64_t>(last2 - first2);
    if (PointsInside(first2)) {
        uint64_t length = Length();
        uint64_t total = length - replaced + written;
        if (total >= core_detail::RebuildLimit) throw std::length_error("basic_string");
        BasicString result;
        if (total > InlineMax) result.Reserve(total);
        UnshareOrTerminate();
        Unit* chars = Chars();
        result.Append(chars, static_cast<uint64_t>(first - chars));
        result.Append(first2, written);
        result.Append(last, static_cast<uint64_t>(chars + length - last));
        Swap(result);
        return;
    }
    if (replaced > written) {
        core_detail::MoveUnits(first, first2, written);
        EraseRange(first + written, last);
    } else {
        core_detail::MoveUnits(first, first2, replaced);
        InsertRange(last, first2 + replaced, last2);
    }
}

template <typename T>
BasicString<T>& BasicString<T>::Replace(uint64_t pos, uint64_t count, const Unit* text) {
    uint64_t length = Length();
    // No caller passes a position beyond the end; refuse one like Erase does.
    if (pos > length) throw std::out_of_range("basic_string");
    uint64_t n = core_detail::TextLength(text);
    uint64_t k = std::min(count, length - pos);
    UnshareOrTerminate();
    Unit* chars = Chars();
    ReplaceRange(chars + pos, chars + pos + k, text, text + n);
    return *this;
}

template <typename T>
uint64_t BasicString<T>::ReplaceAll(const BasicString& search, const BasicString& replacement) {
    uint64_t searchLength = search.Length();
    uint64_t replacementLength = replacement.Length();
    if (searchLength == 0 || IsEmpty()) return 0;

    if (searchLength == replacementLength) {
        // In place: the string keeps its storage mode, block and capacity.
        uint64_t count = 0;
        for (uint64_t q = Find(search, 0); q != npos && q < Length(); q = Find(search, q + searchLength)) {
            UnshareOrTerminate();
            Unit* chars = Chars();
            ReplaceRange(chars + q, chars + q + searchLength, replacement.Data(), replacement.Data() + replacementLength);
            ++count;
        }
        return count;
    }

    std::vector<uint64_t> positions;
    for (uint64_t q = Find(search, 0); q != npos; q = Find(search, q + searchLength)) positions.push_back(q);
    uint64_t count = positions.size();
    if (count == 0) return 0;

    uint64_t length = Length();
    // Wrapping arithmetic: a shorter replacement lowers the total.
    uint64_t total = length + (replacementLength - searchLength) * count;
    if (total >= core_detail::RebuildLimit) throw std::length_error("basic_string");
    BasicString result;
    if (total > InlineMax) result.Reserve(total);
    uint64_t previous = 0;
    for (uint64_t q : positions) {
        result.AppendSubstr(*this, previous, q - previous);
        result.Append(replacement.Data(), replacementLength);
        previous = q + searchLength;
    }
    result.AppendSubstr(*this, previous, length - previous);
    *this = result;
    return count;
}
