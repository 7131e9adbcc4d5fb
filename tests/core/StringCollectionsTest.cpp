// Tests of WideStringList growth, WideStringSet and the MultiValueMap
// operations with their order and duplicate rules.
#include "core/StringCollections.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/StringUnits.h"

namespace {

using testing_support::Units;

// Gives every literal in these tests the WideString form that the collections store.
WideString W(const char16_t* text) { return MakeWideString(text); }

// Flattens a list in its own order, so comparing with a vector literal checks both content and
// order.
std::vector<std::u16string> Units(const WideStringList& list) {
    std::vector<std::u16string> out;
    for (const WideString& s : list) out.push_back(Units(s));
    return out;
}

using Layout = std::vector<std::pair<std::u16string, std::vector<std::u16string>>>;

// The whole map, keys with their letter case, in order.
Layout Contents(const MultiValueMap& map) {
    Layout out;
    // Keys keep the spelling they were first stored with, so the expected layouts show which
    // spelling won as well as the order of entries and values.
    for (const MultiValueEntry& entry : map) out.emplace_back(Units(entry.key), Units(entry.values));
    return out;
}

class StringCollectionsTest : public ::testing::Test {
protected:
    // Conversions and case rules depend on the locale, so each test starts under C.UTF-8, and
    // TearDown puts back "C" for the suites that follow.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// The recorded capacities show doubling: a full capacity 4 after the fifth push becomes 8, and the
// next three pushes fit without growing.
TEST_F(StringCollectionsTest, ListGrowsByDoublingAndKeepsOrder) {
    WideStringList list;
    std::vector<size_t> capacities;
    for (char16_t c = u'a'; c <= u'h'; ++c) {
        // The second element terminates the one-letter text that W reads.
        const char16_t text[] = {c, 0};
        list.push_back(W(text));
        capacities.push_back(list.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8}));

    list.insert(list.begin(), W(u"/a/head/longer/than/inline"));
    // After the insert at the front, "c" sits at index 3, so this erase removes "c" and not "d".
    list.erase(list.begin() + 3);
    EXPECT_EQ(Units(list), (std::vector<std::u16string>{u"/a/head/longer/than/inline", u"a", u"b", u"d", u"e", u"f", u"g", u"h"}));

    const WideStringList copy = list;
    // The front element is the long head string; a reference count of 2 means the copy and the
    // original point at one block.
    EXPECT_EQ(copy.front().RefCount(), 2) << "a copied element shares its block";
}

// Membership ignores case, and the first spelling stays stored: "dir" and "DIR" are refused once
// "Dir" is in, while the prefix "Di" is no match.
TEST_F(StringCollectionsTest, SetRefusesMembersEqualIgnoringCase) {
    WideStringSet set;
    EXPECT_TRUE(set.Insert(W(u"Dir")));
    EXPECT_FALSE(set.Insert(W(u"dir")));
    EXPECT_FALSE(set.Insert(W(u"DIR")));
    EXPECT_TRUE(set.Contains(W(u"dIR")));
    EXPECT_FALSE(set.Contains(W(u"Di")));
    EXPECT_TRUE(set.Insert(W(u"alpha")));
    EXPECT_TRUE(set.Insert(W(u"")));

    std::vector<std::u16string> members;
    for (const WideString& s : set) members.push_back(Units(s));
    // The order is case-insensitive. A byte order would put "Dir" (0x44) before "alpha" (0x61),
    // but folded, "a" comes before "d".
    EXPECT_EQ(members, (std::vector<std::u16string>{u"", u"alpha", u"Dir"}));

    set.Clear();
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_FALSE(set.Contains(W(u"Dir")));
    EXPECT_TRUE(set.Insert(W(u"dir"))) << "a cleared set is usable again";
}

// Keys and values are both matched ignoring case. "PATH" joins the entry stored as "Path", and
// "/OPT/A" is refused there, yet "other" may hold "/opt/a". AddValueCopy skips "/Opt/C" in the
// same way, as the expected layout shows.
TEST_F(StringCollectionsTest, AddValueRefusesDuplicatesOnlyWithinOneKey) {
    MultiValueMap map;
    EXPECT_TRUE(map.AddValue(W(u"Path"), W(u"/opt/a")));
    EXPECT_FALSE(map.AddValue(W(u"PATH"), W(u"/OPT/A")));
    EXPECT_TRUE(map.AddValue(W(u"PATH"), W(u"/opt/b")));
    EXPECT_TRUE(map.AddValue(W(u"other"), W(u"/opt/a"))) << "the same value under another key";
    EXPECT_TRUE(map.AddValue(W(u"Path"), W(u"")));
    EXPECT_FALSE(map.AddValue(W(u"path"), W(u"")));
    EXPECT_TRUE(map.AddValue(W(u""), W(u"x"))) << "the empty key is an ordinary key";
    map.AddValueCopy(W(u"OTHER"), W(u"/opt/c"));
    map.AddValueCopy(W(u"OTHER"), W(u"/Opt/C"));

    EXPECT_EQ(Contents(map), (Layout{{u"Path", {u"/opt/a", u"/opt/b", u""}},
                                     {u"other", {u"/opt/a", u"/opt/c"}},
                                     {u"", {u"x"}}}));
}

// A map with the keys alpha, beta, gamma; beta holds one or two.
MultiValueMap ThreeKeys() {
    MultiValueMap map;
    (void)map.AddValue(W(u"alpha"), W(u"a"));
    (void)map.AddValue(W(u"beta"), W(u"one"));
    (void)map.AddValue(W(u"beta"), W(u"two"));
    (void)map.AddValue(W(u"gamma"), W(u"g"));
    return map;
}

TEST_F(StringCollectionsTest, SetValuesKeepsPlaceOrMovesAnEmptiedEntryLast) {
    struct Case {
        const char* name;
        const char16_t* key;
        std::vector<std::u16string> values;
        Layout expected;
    };
    const std::vector<Case> cases = {
        {"replace in place", u"BETA", {u"x", u"y"},
         {{u"alpha", {u"a"}}, {u"beta", {u"x", u"y"}}, {u"gamma", {u"g"}}}},
        {"duplicates stored as given", u"beta", {u"x", u"X"},
         {{u"alpha", {u"a"}}, {u"beta", {u"x", u"X"}}, {u"gamma", {u"g"}}}},
        {"empty list moves the entry last", u"beta", {},
         {{u"alpha", {u"a"}}, {u"gamma", {u"g"}}, {u"beta", {}}}},
        {"new key goes last", u"delta", {u"d"},
         {{u"alpha", {u"a"}}, {u"beta", {u"one", u"two"}}, {u"gamma", {u"g"}}, {u"delta", {u"d"}}}},
        {"new key with an empty list", u"delta", {},
         {{u"alpha", {u"a"}}, {u"beta", {u"one", u"two"}}, {u"gamma", {u"g"}}, {u"delta", {}}}},
    };
    for (const Case& c : cases) {
        // A fresh map for each case keeps one case's changes out of the next.
        MultiValueMap map = ThreeKeys();
        WideStringList values;
        for (const std::u16string& v : c.values) values.push_back(W(v.c_str()));
        // "BETA" finds the entry stored as "beta" and keeps that spelling. An empty list keeps the
        // key but moves it after gamma. A new key, even with no values, is appended last.
        map.SetValues(W(c.key), values);
        EXPECT_EQ(Contents(map), c.expected) << c.name;
        // FindValues gives a list even when SetValues stored an empty one, unlike an entry emptied
        // by RemoveValue.
        const WideStringList* found = map.FindValues(W(c.key));
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(Units(*found), c.values) << c.name;
    }
}

TEST_F(StringCollectionsTest, SetValueReplacesUnlessTheOnlyValueIsEqual) {
    MultiValueMap map = ThreeKeys();
    // SetValue returns true when it replaces "one" and "two" with the single "One".
    EXPECT_TRUE(map.SetValue(W(u"beta"), W(u"One")));
    EXPECT_EQ(Units(*map.FindValues(W(u"beta"))), (std::vector<std::u16string>{u"One"}));
    // SetValue returns false when the key's only value already equals the new one ignoring case,
    // and the stored spelling "One" is kept.
    EXPECT_FALSE(map.SetValue(W(u"BETA"), W(u"one")));
    EXPECT_EQ(Units(*map.FindValues(W(u"beta"))), (std::vector<std::u16string>{u"One"})) << "stored value untouched";
    EXPECT_TRUE(map.SetValue(W(u"delta"), W(u"d")));
    EXPECT_EQ(Contents(map).back(), (Layout::value_type{u"delta", {u"d"}}));
}

TEST_F(StringCollectionsTest, RemoveValueDropsAnEntryLeftWithoutValues) {
    MultiValueMap map = ThreeKeys();
    // Each false case leaves the map as it was: the value is absent, the key is absent, or the
    // value belongs to another key.
    EXPECT_FALSE(map.RemoveValue(W(u"beta"), W(u"three")));
    EXPECT_FALSE(map.RemoveValue(W(u"delta"), W(u"one")));
    EXPECT_FALSE(map.RemoveValue(W(u"alpha"), W(u"one"))) << "a value of another key";
    EXPECT_TRUE(map.RemoveValue(W(u"Beta"), W(u"ONE")));
    EXPECT_EQ(Contents(map), (Layout{{u"alpha", {u"a"}}, {u"beta", {u"two"}}, {u"gamma", {u"g"}}}));
    // Removing beta's last value deletes the whole entry, so FindValues returns null and only two
    // keys remain.
    EXPECT_TRUE(map.RemoveValue(W(u"beta"), W(u"two")));
    EXPECT_EQ(map.FindValues(W(u"beta")), nullptr);
    EXPECT_EQ(Contents(map), (Layout{{u"alpha", {u"a"}}, {u"gamma", {u"g"}}}));
}

TEST_F(StringCollectionsTest, OperationsAcceptStringsHeldByTheMapItself) {
    MultiValueMap map = ThreeKeys();
    // Each new key may move the entries while the argument still refers into
    // them.
    for (int32_t i = 0; i < 20; ++i) {
        // Builds the keys k0 to k19 in base 10, each one new, so every call adds an entry.
        const WideString key = ConcatWide(W(u"k"), IntToWideString(i, 10));
        // The value argument is a reference into alpha's list inside the map itself.
        EXPECT_TRUE(map.AddValue(key, map.FindValues(W(u"alpha"))->front()));
    }
    // beta's own last value "two" replaces both stored values. The result is true because beta
    // held two values.
    EXPECT_TRUE(map.SetValue(W(u"beta"), map.FindValues(W(u"beta"))->back()));
    EXPECT_EQ(Units(*map.FindValues(W(u"beta"))), (std::vector<std::u16string>{u"two"}));
    EXPECT_EQ(Units(*map.FindValues(W(u"k19"))), (std::vector<std::u16string>{u"a"}));
}

}  // namespace
