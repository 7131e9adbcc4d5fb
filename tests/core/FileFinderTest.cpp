// Tests of FileFinder: enumeration by "*" patterns with each entry's own
// attributes, and the existence test of a pattern without "*".
#include "core/FileFinder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>

#include "core/TextConversion.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::ScratchDirectory;
using testing_support::WriteFileBytes;

using testing_support::Wide;
using testing_support::Narrow;

// Every entry that the calling pattern of the enumerating callers sees, with
// its attributes; the order of the stream is not fixed, so a map is kept.
std::map<std::string, uint32_t> Enumerate(FileFinder& finder, const std::string& pattern) {
    std::map<std::string, uint32_t> found;
    for (bool more = finder.FindFirst(Wide(pattern)); more; more = finder.FindNext()) {
        const bool fresh = found.emplace(Narrow(finder.GetFileName()), finder.GetAttributes()).second;
        EXPECT_TRUE(fresh) << "reported twice: " << Narrow(finder.GetFileName());
    }
    return found;
}

class FileFinderTest : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(scratch / "a.txt", "a");
        WriteFileBytes(scratch / "b.txt", "b");
        WriteFileBytes(scratch / ".hidden", "h");
        WriteFileBytes(scratch / "a?txt-not", "");
        WriteFileBytes(scratch / "sub/inner.txt", "i");
        ASSERT_EQ(symlink("sub", (scratch / "link").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (scratch / "dangling").c_str()), 0);
    }
    ScratchDirectory scratch;
};

TEST_F(FileFinderTest, EnumeratesEveryEntryWithItsOwnAttributes) {
    FileFinder finder;
    const std::map<std::string, uint32_t> expected = {
        {".", FileAttributeDirectory}, {"..", FileAttributeDirectory}, {".hidden", 0}, {"a.txt", 0},
        {"a?txt-not", 0}, {"b.txt", 0}, {"dangling", 0}, {"link", 0},  // links are not followed
        {"sub", FileAttributeDirectory},
    };
    EXPECT_EQ(Enumerate(finder, scratch.Path() + "/*"), expected);
    // The enumeration has ended: further calls keep answering false.
    EXPECT_FALSE(finder.FindNext());
    EXPECT_FALSE(finder.FindNext());
}

TEST_F(FileFinderTest, PatternSelectsNames) {
    struct Case {
        std::string pattern;
        std::map<std::string, uint32_t> expected;
    };
    const Case cases[] = {
        {"*.txt", {{"a.txt", 0}, {"b.txt", 0}}},
        {".*", {{".", FileAttributeDirectory}, {"..", FileAttributeDirectory}, {".hidden", 0}}},
        {"s*", {{"sub", FileAttributeDirectory}}},
        {"*.none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        FileFinder finder;
        EXPECT_EQ(Enumerate(finder, scratch / c.pattern), c.expected);
    }
}

TEST_F(FileFinderTest, ExistenceTestFollowsLinks) {
    struct Case {
        std::string pattern;
        bool exists;
        uint32_t attributes;
        std::string name;
    };
    const Case cases[] = {
        {scratch / "a.txt", true, 0, "a.txt"},
        {scratch / "sub", true, FileAttributeDirectory, "sub"},
        {scratch / "link", true, FileAttributeDirectory, "link"},  // followed to the directory
        {scratch / "sub/inner.txt", true, 0, "inner.txt"},
        {scratch / "dangling", false, 0, "dangling"},
        {scratch / "missing", false, 0, "missing"},
        {scratch / "a?txt", false, 0, "a?txt"},  // "?" is literal without "*"
        {scratch / "a.txt/below", false, 0, "below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        FileFinder finder;
        EXPECT_EQ(finder.FindFirst(Wide(c.pattern)), c.exists);
        EXPECT_EQ(Narrow(finder.GetFileName()), c.name);
        if (c.exists) {
            EXPECT_EQ(finder.GetAttributes(), c.attributes);
        }
        EXPECT_FALSE(finder.FindNext());  // existence mode holds no stream
    }
}

TEST_F(FileFinderTest, DirectoriesThatCannotBeEnumerated) {
    const std::string patterns[] = {
        "/*",                         // the directory part is empty: the root is never enumerated
        scratch / "missing/*",
        scratch / "a.txt/*",          // not a directory
        "no-such-directory-here*",    // "*" and no "/": the whole pattern names the directory
    };
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        FileFinder finder;
        EXPECT_FALSE(finder.FindFirst(Wide(pattern)));
        EXPECT_FALSE(finder.FindNext());
    }
}

// A spec holding a zero unit names nothing, though its part before the zero
// is an existing file or directory.
TEST_F(FileFinderTest, SpecHoldingAZeroUnitFindsNothing) {
    const struct {
        const char* what;
        WideString spec;
    } cases[] = {
        {"existence test of a file", testing_support::WideWithZeroUnit(scratch / "a.txt", "junk")},
        {"directory to enumerate", testing_support::WideWithZeroUnit(scratch / "sub", "junk/*")},
        {"pattern", testing_support::WideWithZeroUnit(scratch / "*", "junk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileFinder finder;
        EXPECT_FALSE(finder.FindFirst(c.spec));
        EXPECT_FALSE(finder.FindNext());
    }
}

TEST_F(FileFinderTest, NewFindFirstRestartsAndEntryDeletedMidwayStopsTheCaller) {
    FileFinder finder;
    ASSERT_TRUE(finder.FindFirst(Wide(scratch / "*.txt")));
    // A second FindFirst drops the open stream and starts afresh.
    EXPECT_EQ(Enumerate(finder, scratch / "*.txt").size(), 2u);

    // An entry removed after the stream has listed it cannot be described:
    // FindNext answers false for it and a further call goes on with the rest.
    WriteFileBytes(scratch / "gone/x1", "");
    WriteFileBytes(scratch / "gone/x2", "");
    ASSERT_TRUE(finder.FindFirst(Wide(scratch / "gone/x*")));
    const std::string first = Narrow(finder.GetFileName());
    const std::string second = first == "x1" ? "x2" : "x1";
    ASSERT_EQ(unlink((scratch / ("gone/" + second)).c_str()), 0);
    EXPECT_FALSE(finder.FindNext());
    EXPECT_FALSE(finder.FindNext());  // the end of the stream
}

}  // namespace
