/*
 * Exercises the WideString and NarrowString storage: short text lives inline in the 32-byte
 * object, and longer text lives in a reference-counted heap block that copies share until one of
 * them is changed. The replaced global operator new and delete keep a live count in
 * liveAllocations, so tests can see a block freed exactly when its last owner lets go.
 * StringPrimitivesTestAccess reaches the private Reserve. HeapWithCapacity builds a heap string of
 * a chosen capacity, so the growth tables start from a known block. Further tests cover editing
 * from a string's own characters, bounds errors, refusal of lengths that would overflow, and
 * concurrent copying of one shared block.
 */
#include "core/WideString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StringUnits.h"

// Counts the blocks that the global allocation operators hand out and take
// back, so that tests can see when a string frees its block.
static std::atomic<long> liveAllocations{0};

void* operator new(std::size_t size) {
    // A zero-size request is made one byte because malloc(0) may return null, which would then be
    // reported as bad_alloc.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    liveAllocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}
void operator delete(void* p) noexcept {
    // Deleting null must not lower the count, or it would drift below the number of blocks really
    // live.
    if (p == nullptr) return;
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}
// The sized form forwards so that blocks freed with a size are counted too.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// Calls the strings' private Reserve, which is given inline strings only.
struct StringPrimitivesTestAccess {
    template <typename String>
    static void Reserve(String& s, uint64_t n) {
        // The call compiles only if the string classes grant this struct access to their private
        // Reserve.
        s.Reserve(n);
    }
};

namespace {

using testing_support::Bytes;
using testing_support::NarrowBytes;
using testing_support::Units;
using testing_support::WideUnits;

// `n` letters from `first` on, running through the alphabet again and again.
std::u16string Letters(size_t n, char16_t first = u'a') {
    std::u16string text;
    // The letters wrap after z: Letters(28) ends in "ab", and with first u'A' the same pattern
    // comes out in capitals, which no lowercase text can equal.
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(first + i % 26));
    return text;
}

// A heap string of exactly `capacity` holding `length` units.
WideString HeapWithCapacity(uint64_t capacity, uint64_t length) {
    WideString s;
    // The argument is the capacity minus WideString::BlockUnits; as both are uint64_t, a capacity
    // below BlockUnits would wrap to a huge request.
    s.InitReserved(capacity - WideString::BlockUnits);
    std::u16string text = Letters(length);
    // The growth tables rely on this Assign keeping the reserved block, which holds as long as
    // length does not exceed capacity.
    s.Assign(text.data(), text.size());
    return s;
}

TEST(StringStorage, ObjectLayout) {
    // Both string kinds must stay 32 bytes; a default string has header 0 and already ends in a
    // zero unit, so Data() can be read at once.
    EXPECT_EQ(sizeof(WideString), 32u);
    EXPECT_EQ(sizeof(NarrowString), 32u);
    WideString zeroed;
    EXPECT_EQ(zeroed.Header(), 0u);
    EXPECT_EQ(zeroed.Data()[0], 0);
}

// One row of the capacity table: a starting state, one operation and the capacity the string must
// end with.
struct GrowthCase {
    const char* name;
    uint64_t startCapacity;  // 0: start inline and empty
    uint64_t startLength;
    enum { kAssign, kAppend } op;
    uint64_t units;           // units assigned, or appended one by one
    uint64_t expectedCapacity;  // 0: inline
};

TEST(StringStorage, WideCapacityTransitions) {
    // Worked rows: 11 units fit inline and 12 need a block of 16; appending past 16 gives 24 and
    // past 24 gives 36, half again each time; an Assign of 13 into 16 gives 20 instead. 200 grows
    // to 304 and 3000 to 4608, above the plain 300 and 4500; 8190 grows to exactly 12285, as its
    // block is past 16384 bytes. A shorter Assign keeps 304.
    const GrowthCase cases[] = {
        {"eleven units stay inline", 0, 0, GrowthCase::kAssign, 11, 0},
        {"twelve units leave inline storage exactly", 0, 0, GrowthCase::kAssign, 12, 16},
        {"a twelfth appended unit", 0, 11, GrowthCase::kAppend, 1, 16},
        {"one unit past 16 grows by half", 16, 12, GrowthCase::kAppend, 1, 24},
        {"past 24 grows to 36", 16, 12, GrowthCase::kAppend, 9, 36},
        {"assign 13 into 16 raises to the size class", 16, 12, GrowthCase::kAssign, 13, 20},
        {"200 needing 201", 200, 196, GrowthCase::kAppend, 1, 304},
        {"3000 needing 3001", 3000, 2996, GrowthCase::kAppend, 1, 4608},
        {"16384 bytes and more are not raised", 8190, 8186, GrowthCase::kAppend, 1, 12285},
        {"shrinking keeps the block", 304, 100, GrowthCase::kAssign, 3, 304},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A start capacity of 0 builds the string by conversion, so it is inline; any other value
        // builds a heap block of exactly that size.
        WideString s = c.startCapacity == 0 ? WideUnits(Letters(c.startLength)) : HeapWithCapacity(c.startCapacity, c.startLength);
        std::u16string expected = Units(s);
        if (c.op == GrowthCase::kAssign) {
            expected = Letters(c.units, u'A');
            s.Assign(expected.data(), expected.size());
        } else {
            for (uint64_t i = 0; i < c.units; ++i) {
                // Appended units are digits, so they differ from the letters already held and a
                // lost or repeated unit shows in the comparison.
                char16_t unit = u'0' + i % 10;
                s.Append(&unit, 1);
                expected.push_back(unit);
            }
        }
        EXPECT_EQ(Units(s), expected);
        // The terminating zero is checked after every change, including growth into a new block.
        EXPECT_EQ(s.Data()[s.Length()], 0);
        if (c.expectedCapacity == 0) {
            EXPECT_FALSE(s.IsHeap());
            // An inline string keeps its length in the header; the only inline row assigns 11
            // units to an empty string, so c.units is its length.
            EXPECT_EQ(s.Header(), c.units);
        } else {
            EXPECT_TRUE(s.IsHeap());
            EXPECT_EQ(s.Capacity(), c.expectedCapacity);
        }
    }
}

TEST(StringStorage, NarrowCapacityTransitions) {
    // Narrow strings follow the same steps in bytes: 23 stay inline, 24 move to a block of 32, one
    // more byte grows it to 48 and assigning 505 bytes gives 544.
    NarrowString s = NarrowBytes(std::string(23, 'x'));
    EXPECT_FALSE(s.IsHeap());
    EXPECT_EQ(s.Header(), 23u);

    s = NarrowBytes(std::string(24, 'x'));
    EXPECT_TRUE(s.IsHeap());
    EXPECT_EQ(s.Capacity(), 32u);
    s.Append("y", 1);
    EXPECT_EQ(s.Capacity(), 48u);

    std::string big(505, 'z');
    s.Assign(big.data(), big.size());
    EXPECT_EQ(s.Capacity(), 544u);
    EXPECT_EQ(Bytes(s), big);
}

TEST(StringStorage, HeapStaysHeapUntilItTakesOverAnInlineString) {
    WideString s = WideUnits(Letters(30));
    uint64_t capacity = s.Capacity();
    // Shrinking, even to zero, keeps the heap block and its capacity.
    s.Resize(3, 0);
    EXPECT_TRUE(s.IsHeap());
    EXPECT_EQ(s.Capacity(), capacity);
    s.Resize(0, 0);
    EXPECT_TRUE(s.IsHeap());
    EXPECT_EQ(s.Length(), 0u);

    // The count is read just before the assignment, so a drop of exactly one shows that taking
    // over an inline string freed the old block.
    long before = liveAllocations.load();
    s = WideUnits(u"short");
    EXPECT_FALSE(s.IsHeap());
    EXPECT_EQ(liveAllocations.load(), before - 1);
}

TEST(StringStorage, ResizeFillsAndCuts) {
    WideString s = WideUnits(u"abc");
    s.Resize(14, u'.');
    EXPECT_EQ(Units(s), u"abc...........");
    s.Resize(2, u'!');
    EXPECT_EQ(Units(s), u"ab");
}

TEST(StringSharing, CopySharesAndChangeUnshares) {
    WideString b = WideUnits(Letters(20));
    WideString a;
    // Copy assignment shares the block: the count is 2 and both strings point at the same units.
    a = b;
    EXPECT_EQ(a.RefCount(), 2);
    EXPECT_EQ(a.Data(), b.Data());

    std::u16string other = Letters(20, u'A');
    // Assigning to a shared string takes a fresh block of 24 units for the 20 new ones instead of
    // writing into b's text, and each block is left with one owner.
    a.Assign(other.data(), other.size());
    EXPECT_NE(a.Data(), b.Data());
    EXPECT_EQ(a.RefCount(), 1);
    EXPECT_EQ(b.RefCount(), 1);
    EXPECT_EQ(a.Capacity(), 24u);
    EXPECT_EQ(Units(b), Letters(20));
    EXPECT_EQ(Units(a), other);
}

TEST(StringSharing, OnlyTheLastReleaseFrees) {
    // liveAllocations counts the whole program, so every check is relative to this snapshot.
    long before = liveAllocations.load();
    {
        WideString first = WideUnits(Letters(40));
        EXPECT_EQ(liveAllocations.load(), before + 1);
        {
            WideString second = first;
            WideString third(second);
            // The copy constructor and copy assignment both share; leaving the inner scope drops
            // the count to 1 without freeing the block.
            EXPECT_EQ(first.RefCount(), 3);
        }
        EXPECT_EQ(first.RefCount(), 1);
        EXPECT_EQ(liveAllocations.load(), before + 1);
    }
    EXPECT_EQ(liveAllocations.load(), before);
}

TEST(StringSharing, AssigningACopyOfItsOwnBlockKeepsIt) {
    WideString a = WideUnits(Letters(30));
    WideString b = a;
    // Both strings already share one block, and a = a assigns it to itself; the text and the count
    // of 2 must survive, so the block must not be released before it is taken again.
    a = b;
    a = a;
    EXPECT_EQ(Units(a), Letters(30));
    EXPECT_EQ(a.RefCount(), 2);
}

TEST(StringSelfReference, AssignFromOwnTail) {
    // The same self-assignment runs once on a block of its own and once on a block shared with
    // keep, where the copy on write must leave keep's text alone.
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared block" : "own block");
        WideString s = WideUnits(Letters(20));
        WideString keep;
        if (shared) keep = s;
        // The source points into s's own block, two units in, so the units must be read before
        // that block is released or overwritten.
        s.Assign(s.Data() + 2, s.Length() - 2);
        EXPECT_EQ(Units(s), Letters(20).substr(2));
        if (shared) {
            EXPECT_EQ(Units(keep), Letters(20));
        }
    }
}

TEST(StringSelfReference, AppendOwnCharactersAcrossStorageChanges) {
    const struct {
        const char* name;
        size_t length;
        bool shared;
    } cases[] = {
        {"inline to heap", 8, false},
        {"heap growth to a new block", 16, false},
        {"shared heap block", 20, true},
        {"inline stays inline", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WideString s = WideUnits(Letters(c.length));
        WideString keep;
        if (c.shared) keep = s;
        // The source is s's own text while the storage changes: 8+8 units leave inline storage,
        // 16+16 outgrow the block, the shared block is unshared and 5+5 stay inline.
        s.Append(s.Data(), s.Length());
        EXPECT_EQ(Units(s), Letters(c.length) + Letters(c.length));
    }
}

TEST(StringSelfReference, InsertAndReplaceWithSourcesInside) {
    WideString s = WideUnits(u"0123456789abcdef");
    s.Unshare();
    char16_t* chars = s.MutableData();
    // The source range, the first four units, lies before the insertion point in the same buffer;
    // the result holds "0123" twice.
    s.InsertRange(chars + 4, chars, chars + 4);
    EXPECT_EQ(Units(s), u"01230123456789abcdef");

    WideString small = WideUnits(u"abcdef");
    char16_t* c = small.MutableData();
    // Here the source "def" lies after the insertion point, so shifting the tail must not spoil it
    // before it is copied, giving "a" + "def" + "bcdef".
    small.InsertRange(c + 1, c + 3, c + 6);
    EXPECT_EQ(Units(small), u"adefbcdef");
    // The pointer is fetched again after each call because an insertion may move the text to other
    // storage.
    c = small.MutableData();
    // An empty source range changes nothing.
    small.InsertRange(c + 2, c, c);
    EXPECT_EQ(Units(small), u"adefbcdef");
    c = small.MutableData();
    // Inserting at the end with a source at the start appends "ade".
    small.InsertRange(c + small.Length(), c, c + 3);
    EXPECT_EQ(Units(small), u"adefbcdefade");

    WideString r = WideUnits(u"hello world");
    char16_t* rc = r.MutableData();
    // "hello" is replaced by "world" taken from the same string; the length stays 11, so the text
    // stays inline.
    r.ReplaceRange(rc, rc + 5, rc + 6, rc + 11);
    EXPECT_EQ(Units(r), u"world world");
    EXPECT_FALSE(r.IsHeap());
    rc = r.MutableData();
    // The space at index 5 is replaced by all 11 units of the string itself: 10 + 11 = 21 units,
    // which move to a heap block of 25.
    r.ReplaceRange(rc + 5, rc + 6, rc, rc + 11);
    EXPECT_EQ(Units(r), u"worldworld worldworld");
    EXPECT_TRUE(r.IsHeap());
    EXPECT_EQ(r.Capacity(), 25u);
}

TEST(StringOperations, SubstrAndEraseBounds) {
    WideString s = WideUnits(u"abcdef");
    // A start equal to the length gives an empty result and a count past the end is cut; only a
    // start beyond the length throws out_of_range.
    EXPECT_EQ(Units(WideString::Substr(s, 6, 3)), u"");
    EXPECT_EQ(Units(WideString::Substr(s, 2, 100)), u"cdef");
    EXPECT_THROW(WideString::Substr(s, 7, 0), std::out_of_range);
    EXPECT_THROW(NarrowString::Substr(NarrowBytes("ab"), 3, 0), std::out_of_range);
    EXPECT_EQ(Bytes(NarrowString::Substr(NarrowBytes("de_DE.UTF-8"), 0, 2)), "de");
    EXPECT_THROW(s.AppendSubstr(s, 7, 1), std::out_of_range);
    try {
        s.Erase(7, 0);
        FAIL();
    } catch (const std::out_of_range& e) {
        // The message must be "basic_string", the same text as std::string's.
        EXPECT_STREQ(e.what(), "basic_string");
    }
    // The failed Erase left the text as it was.
    EXPECT_EQ(Units(s), u"abcdef");

    s.Erase(6, 3);
    EXPECT_EQ(Units(s), u"abcdef");
    s.Erase(2, 100);
    EXPECT_EQ(Units(s), u"ab");

    WideString heap = WideUnits(Letters(20));
    uint64_t capacity = heap.Capacity();
    char16_t* chars = heap.MutableData();
    // EraseRange returns a pointer to the first unit after the removed range, and the heap block
    // keeps its capacity.
    char16_t* at = heap.EraseRange(chars + 1, chars + 19);
    EXPECT_EQ(Units(heap), u"at");
    EXPECT_EQ(*at, u't');
    EXPECT_EQ(heap.Capacity(), capacity);
}

TEST(StringOperations, Replace) {
    WideString s = WideUnits(u"a\\b");
    s.Replace(1, 1, u"/");
    EXPECT_EQ(Units(s), u"a/b");
    s.Replace(0, 2, u"");
    EXPECT_EQ(Units(s), u"b");
    // A start equal to the length with a count of 5 cuts the count to 0, so the call appends.
    s.Replace(1, 5, u"-tail");
    EXPECT_EQ(Units(s), u"b-tail");
    EXPECT_THROW(s.Replace(7, 1, u"x"), std::out_of_range);
}

TEST(StringOperations, ReplaceAll) {
    const struct {
        std::u16string text, search, replacement, expected;
        uint64_t count;
    } cases[] = {
        {u"a\\b\\c", u"\\", u"/", u"a/b/c", 2},
        {u"aaaa", u"aa", u"b", u"bb", 2},
        {u"aaa", u"aa", u"b", u"ba", 1},
        {u"x--y--z", u"--", u"", u"xyz", 2},
        {u"path", u"", u"x", u"path", 0},
        {u"", u"a", u"b", u"", 0},
        {u"abc", u"z", u"y", u"abc", 0},
        {u"abcdabcd", u"abcd", u"abcdefghij", u"abcdefghijabcdefghij", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        WideString s = WideUnits(c.text);
        // The return value is the number of replacements made.
        EXPECT_EQ(s.ReplaceAll(WideUnits(c.search), WideUnits(c.replacement)), c.count);
        EXPECT_EQ(Units(s), c.expected);
    }
}

TEST(StringOperations, ReplaceAllKeepsOrChangesStorage) {
    WideString heap = WideUnits(u"C:\\some\\long\\path\\name");
    const char16_t* block = heap.Data();
    uint64_t capacity = heap.Capacity();
    // An equal-length replacement works in place: the same block and capacity afterwards.
    EXPECT_EQ(heap.ReplaceAll(WideUnits(u"\\"), WideUnits(u"/")), 4u);
    EXPECT_EQ(Units(heap), u"C:/some/long/path/name");
    EXPECT_EQ(heap.Data(), block);
    EXPECT_EQ(heap.Capacity(), capacity);

    WideString shrink = WideUnits(u"xx-xx-xx-xx-xx-xx");
    // Removing 12 of 17 units leaves 5, and the result goes back to inline storage.
    EXPECT_EQ(shrink.ReplaceAll(WideUnits(u"xx"), WideUnits(u"")), 6u);
    EXPECT_EQ(Units(shrink), u"-----");
    EXPECT_FALSE(shrink.IsHeap());

    WideString untouched = WideUnits(Letters(30));
    WideString copy = untouched;
    // With no match the block stays shared (count 2), so a search alone never unshares.
    EXPECT_EQ(untouched.ReplaceAll(WideUnits(u"#"), WideUnits(u"!!")), 0u);
    EXPECT_EQ(untouched.RefCount(), 2);
}

TEST(StringOperations, Concatenations) {
    WideString five = WideUnits(u"12345"), six = WideUnits(u"123456");
    // 5 + 6 = 11 units stay inline; 6 + 6 = 12 need a heap block of 16, as with Assign.
    WideString eleven = ConcatWide(five, six);
    EXPECT_FALSE(eleven.IsHeap());
    EXPECT_EQ(Units(eleven), u"12345123456");
    WideString twelve = ConcatWide(six, six);
    EXPECT_TRUE(twelve.IsHeap());
    EXPECT_EQ(twelve.Capacity(), 16u);
    EXPECT_EQ(Units(ConcatWideChars(five, u"/")), u"12345/");
    EXPECT_EQ(Units(ConcatCharsWide(u"/", five)), u"/12345");

    NarrowString n12 = NarrowBytes(std::string(12, 'a')), n11 = NarrowBytes(std::string(11, 'b'));
    // For narrow strings 12 + 11 = 23 bytes stay inline and 24 take a block of 32.
    EXPECT_FALSE(ConcatNarrow(n12, n11).IsHeap());
    NarrowString n24 = ConcatNarrow(n12, n12);
    EXPECT_TRUE(n24.IsHeap());
    EXPECT_EQ(n24.Capacity(), 32u);
    EXPECT_EQ(Bytes(ConcatNarrowChars(NarrowBytes("rm"), " -f")), "rm -f");
    EXPECT_EQ(Bytes(ConcatCharsNarrow("mv ", NarrowBytes("x"))), "mv x");
    EXPECT_EQ(Bytes(MakeNarrowString("key")), "key");
    EXPECT_EQ(Units(MakeWideString(u"value")), u"value");
}

TEST(StringOperations, IntToWideString) {
    const struct {
        int32_t value, radix;
        std::u16string expected;
    } cases[] = {
        {8, 10, u"8"},          {0, 10, u"0"},        {-42, 10, u"-42"},
        {-2147483647 - 1, 10, u"-2147483648"},         {2147483647, 10, u"2147483647"},
        {255, 16, u"ff"},       {-1, 16, u"ffffffff"}, {5, 2, u"101"},
        {35, 36, u"z"},
    };
    for (const auto& c : cases) {
        // Radix 10 keeps the sign, and the lowest int32 prints in full; other radixes print a
        // negative value as its 32-bit unsigned form, so -1 in radix 16 is "ffffffff"; digits
        // above 9 are lowercase letters.
        EXPECT_EQ(Units(IntToWideString(c.value, c.radix)), c.expected) << c.value << " radix " << c.radix;
    }
    WideString target = WideUnits(Letters(40));
    // FormatIntegerRadix replaces the 40 units already in the target, and the one-unit result
    // leaves the target inline.
    FormatIntegerRadix(7, target, 10);
    EXPECT_EQ(Units(target), u"7");
    EXPECT_FALSE(target.IsHeap());
}

TEST(StringOperations, ParseLeadingUInt) {
    // Only the leading digits are read, up to the first other unit; no leading digit gives 0.
    EXPECT_EQ(ParseLeadingUInt(WideUnits(u"123abc")), 123u);
    EXPECT_EQ(ParseLeadingUInt(WideUnits(u"abc")), 0u);
    EXPECT_EQ(ParseLeadingUInt(WideUnits(u"")), 0u);
    EXPECT_EQ(ParseLeadingUInt(WideUnits(u"18446744073709551616")), 0u);  // wraps
}

TEST(StringErrors, ImpossibleAllocationThrowsAndKeepsText) {
    WideString s = WideUnits(Letters(20));
    // A length of a quarter of 2^64 units cannot be allocated: the call throws bad_alloc and the
    // text is as before.
    EXPECT_THROW(s.SetLength(~uint64_t{0} / 4, false), std::bad_alloc);
    EXPECT_EQ(Units(s), Letters(20));
    WideString empty;
    // The private Reserve is reached through the access struct on an empty inline string.
    EXPECT_THROW(StringPrimitivesTestAccess::Reserve(empty, ~uint64_t{0} / 2), std::bad_alloc);
}

// Lengths within a few units of 2^64 must be refused before the block size
// is computed: the sum would wrap to a few bytes that are then written past.
TEST(StringErrors, LengthsNearTheTopOfTheRangeAreRefusedBeforeTheyWrap) {
    // Each n is tried on an inline string of 3 units and a heap string of 20, through SetLength
    // with both flag values and through Resize, and no failure may change the text.
    for (uint64_t below : {uint64_t{0}, uint64_t{1}, uint64_t{4}, uint64_t{8}, uint64_t{9}}) {
        const uint64_t n = ~uint64_t{0} - below;
        SCOPED_TRACE(below);
        for (bool heap : {false, true}) {
            WideString wide = WideUnits(heap ? Letters(20) : Letters(3));
            EXPECT_THROW(wide.SetLength(n, false), std::bad_alloc);
            EXPECT_THROW(wide.SetLength(n, true), std::bad_alloc);
            EXPECT_THROW(wide.Resize(n, u'x'), std::bad_alloc);
            EXPECT_EQ(Units(wide), heap ? Letters(20) : Letters(3));
            NarrowString narrow = NarrowBytes(heap ? std::string(30, 'n') : "n");
            EXPECT_THROW(narrow.SetLength(n, true), std::bad_alloc);
            EXPECT_EQ(Bytes(narrow), heap ? std::string(30, 'n') : "n");
        }
        WideString reserved;
        // An empty string must refuse the same lengths through InitReserved and Reserve.
        EXPECT_THROW(reserved.InitReserved(n), std::bad_alloc);
        EXPECT_THROW(StringPrimitivesTestAccess::Reserve(reserved, n), std::bad_alloc);
    }
}

// A search text is compared over its whole length, zero units included, as
// ReplaceAll replaces its whole length.
TEST(StringOperations, FindComparesTheWholeSearchText) {
    const struct {
        std::u16string text, search;
        uint64_t expected;
    } cases[] = {
        {std::u16string(u"ab\0cd", 5), std::u16string(u"b\0c", 3), 1},
        {u"abcd", std::u16string(u"b\0c", 3), WideString::npos},
        {std::u16string(u"a\0b", 3), std::u16string(u"\0", 1), 1},
        {u"ab", std::u16string(u"a\0", 2), WideString::npos},
    };
    for (const auto& c : cases) {
        // Find returns the index of the first full match or npos; a search holding a zero unit
        // must match on all its units, not only up to the zero.
        EXPECT_EQ(WideUnits(c.text).Find(WideUnits(c.search)), c.expected) << c.text.size() << "/" << c.search.size();
    }
    WideString s = WideUnits(u"xaybz");
    // "a" followed by a zero unit never matches, though a search that stopped at the zero would
    // turn the text into "x!ybz".
    EXPECT_EQ(s.ReplaceAll(WideUnits(std::u16string(u"a\0", 2)), WideUnits(u"!")), 0u);
    EXPECT_EQ(Units(s), u"xaybz");
}

// Every editing operation on a copy leaves the original that shares its block
// as it was, in both storage modes of the original.
TEST(StringSharing, EditingACopyLeavesTheOriginal) {
    const struct {
        const char* name;
        void (*edit)(WideString&);
    } edits[] = {
        {"Erase", [](WideString& s) { s.Erase(1, 3); }},
        {"EraseRange", [](WideString& s) { (void)s.EraseRange(s.MutableData() + 1, s.MutableData() + 2); }},
        {"Replace shorter", [](WideString& s) { s.Replace(0, 4, u"-"); }},
        {"Replace equal", [](WideString& s) { s.Replace(0, 1, u"-"); }},
        {"Replace longer", [](WideString& s) { s.Replace(2, 1, u"----"); }},
        {"ReplaceAll equal length", [](WideString& s) { (void)s.ReplaceAll(WideUnits(u"b"), WideUnits(u"#")); }},
        {"ReplaceAll other length", [](WideString& s) { (void)s.ReplaceAll(WideUnits(u"b"), WideUnits(u"##")); }},
        {"InsertRange", [](WideString& s) {
             // The range covers the three letters only, not the array's terminating zero.
             const char16_t text[] = u"ins";
             s.InsertRange(s.MutableData() + 1, text, text + 3);
         }},
        {"Resize longer", [](WideString& s) { s.Resize(s.Length() + 5, u'+'); }},
        {"Resize shorter", [](WideString& s) { s.Resize(2, u'+'); }},
        {"SetLength", [](WideString& s) { s.SetLength(1, false); }},
        {"Assign", [](WideString& s) { s.Assign(u"new", 3); }},
        {"Append", [](WideString& s) { s.Append(u"tail", 4); }},
        {"AppendSubstr", [](WideString& s) { s.AppendSubstr(WideUnits(u"xyz"), 1, 2); }},
        {"MutableData", [](WideString& s) { s.MutableData()[0] = u'!'; }},
    };
    // Each edit runs on a copy that shares the original's storage: 8 letters keep it inline and 30
    // put it in a heap block.
    for (const std::u16string& text : {Letters(8), Letters(30)}) {
        for (const auto& e : edits) {
            const WideString original = WideUnits(text);
            WideString copy = original;
            e.edit(copy);
            EXPECT_EQ(Units(original), text) << e.name << ", " << text.size() << " units";
            // The second check makes sure that each edit really changed the copy, so the first
            // check cannot pass by doing nothing.
            EXPECT_NE(Units(copy), text) << e.name << " changed nothing";
        }
    }
}

// Several threads copy, read, change and release copies of one shared heap
// string at once; the original's text must never change and every block must
// be freed exactly once.
TEST(StringThreads, SharedBlockUnderConcurrentCopies) {
    const std::u16string original = Letters(64);
    WideString shared = WideUnits(original);
    // Every thread spins until go is set, so all four start working on the shared block at about
    // the same time.
    std::atomic<bool> go{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value so that each thread appends its own letter.
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                // Copying only raises the count of the shared block, so shared's text must be seen
                // unchanged by every thread.
                WideString copy = shared;
                if (std::u16string(copy.Data(), copy.Length()) != original) mismatches.fetch_add(1);
                WideString changed = copy;
                char16_t unit = static_cast<char16_t>(u'A' + t);
                changed.Append(&unit, 1);
                // Appending and then writing through MutableData must act on a block of changed's
                // own, never on the block shared with the other threads.
                changed.MutableData()[0] = unit;
                if (changed.Length() != original.size() + 1 || changed[0] != unit) mismatches.fetch_add(1);
                // Assigning changed releases copy's hold on the shared block; at the end of each
                // pass both strings let go of everything they hold.
                copy = changed;
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // With every thread joined and every copy gone, the count is back to 1; a lost or doubled
    // count would show here.
    EXPECT_EQ(shared.RefCount(), 1);
    EXPECT_EQ(Units(shared), original);
}

}  // namespace
