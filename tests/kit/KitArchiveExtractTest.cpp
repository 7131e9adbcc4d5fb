// Extracting members out of an opened kit, and the lookups of a description
// by language.
#include "kit/KitArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/kit/KitArchiveFixture.h"

namespace kit_test {
namespace {

using testing_support::IncompressibleBytes;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Each test works on its own archive_, which OpenKit opens from a kit that the base fixture's
// WriteKit writes to disk; every ExtractMember call in a test reads from that one opened archive.
class KitExtractTest : public KitArchiveTest {
protected:
    void OpenKit(const KitFixture& kit) { ASSERT_EQ(archive_.Open(Wide(WriteKit(kit))), FileErrorSuccess); }

    KitArchive archive_;
};

// The sizes cover an empty member, a single byte, and two larger payloads of 1048576 and 2621440
// bytes, as the case labels name them; IncompressibleBytes supplies the content.
TEST_F(KitExtractTest, WritesEachMemberWithItsTime) {
    struct Case {
        const char* what;
        size_t size;
    };
    const std::vector<Case> cases = {{"empty", 0}, {"one byte", 1}, {"one buffer", 1048576},
                                     {"two and a half buffers", 2621440}};
    std::vector<KitFixtureMember> members;
    for (size_t i = 0; i < cases.size(); ++i) {
        members.push_back(Member(u"m", IncompressibleBytes(cases[i].size)));
        // Half a second past a whole second: only the whole second is applied.
        members.back().lastWrite = UnixSecondsToFileTime(1000000000 + static_cast<int64_t>(i)) + 5000000;
    }
    OpenKit(KitWithMembers(members));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Each case writes to its own file, out0 to out3, so no extraction overwrites an earlier
        // one.
        const std::string destination = scratch_ / ("out" + std::to_string(i));
        ASSERT_EQ(archive_.ExtractMember(i, Wide(destination)), FileErrorSuccess);
        struct stat st {};
        ASSERT_EQ(stat(destination.c_str(), &st), 0);  // before reading the file moves its access time
        EXPECT_EQ(st.st_mtime, 1000000000 + static_cast<time_t>(i));
        EXPECT_EQ(st.st_atime, 1000000000 + static_cast<time_t>(i));
        EXPECT_EQ(ReadFileBytes(destination), members[i].content);
    }
}

// One earlier file is longer than the ten-byte member and one is shorter; both must end up exactly
// "0123456789", so the longer file's trailing x's may not survive.
TEST_F(KitExtractTest, ExistingDestinationGetsExactlyTheMember) {
    OpenKit(KitWithMembers({Member(u"m", "0123456789")}));
    for (const std::string& before : {std::string(100, 'x'), std::string("old")}) {
        SCOPED_TRACE(before.size());
        const std::string destination = scratch_ / "existing";
        WriteFileBytes(destination, before);
        ASSERT_EQ(archive_.ExtractMember(0, Wide(destination)), FileErrorSuccess);
        EXPECT_EQ(ReadFileBytes(destination), "0123456789");
    }
}

// "tail" and "head" are built empty and then pointed into the bytes of "whole": offset 4 with size
// 4 reads "efgh", and offset 0 with size 3 reads "abc". Members may therefore overlap and need not
// follow data order.
TEST_F(KitExtractTest, MembersMayShareAndReorderTheirBytes) {
    KitFixture kit = KitWithMembers({Member(u"whole", "abcdefgh"), Member(u"tail", ""), Member(u"head", "")});
    kit.members[1].offset = 4;
    kit.members[1].size = 4;
    kit.members[2].offset = 0;
    kit.members[2].size = 3;
    OpenKit(kit);
    const char* expected[] = {"abcdefgh", "efgh", "abc"};
    for (uint64_t i = 0; i < 3; ++i) {
        // Every round writes the same path, so each extraction must replace the previous round's
        // file.
        ASSERT_EQ(archive_.ExtractMember(i, Wide(scratch_ / "out")), FileErrorSuccess);
        EXPECT_EQ(ReadFileBytes(scratch_ / "out"), expected[i]);
    }
}

// A kit whose data falls short does not open; a copy that loses its tail
// once the kit is open (another program cuts it) gives each member as far as
// it is there. The copy is cut after the first two bytes of the second member.
TEST_F(KitExtractTest, MemberBeyondTheCopyKeepsWhatIsThere) {
    const KitFixture kit =
        KitWithMembers({Member(u"whole", "complete"), Member(u"cut", "partial"), Member(u"gone", "missing")});
    OpenKit(kit);
    // The data is taken to follow the tables directly: 8 bytes of "complete" plus 2 bytes of
    // "partial" are kept, so member 1 yields "pa" and member 2 yields nothing.
    const size_t cut = BuildKitTables(kit).size() + 8 + 2;
    ASSERT_EQ(truncate(testing_support::Narrow(archive_.TempFile()).c_str(), static_cast<off_t>(cut)), 0);
    // The member list read at open survives the truncation, so all three indices are still valid.
    ASSERT_EQ(archive_.Members().size(), 3u);

    struct Case {
        uint64_t index;
        FileErrorCode code;
        const char* content;
    };
    for (const Case& c : {Case{0, FileErrorSuccess, "complete"}, Case{1, FileErrorInvalidData, "pa"},
                          Case{2, FileErrorInvalidData, ""}}) {
        SCOPED_TRACE(c.index);
        const std::string destination = scratch_ / "out";
        // The destination is emptied first, so the content check shows only what the extraction
        // wrote, even for member 2.
        WriteFileBytes(destination, "");
        EXPECT_EQ(archive_.ExtractMember(c.index, Wide(destination)), c.code);
        EXPECT_EQ(ReadFileBytes(destination), c.content);
    }
}

TEST_F(KitExtractTest, FailuresReturnTheirCodes) {
    KitFixture kit = KitWithMembers({Member(u"m", "content")});
    OpenKit(kit);
    // The copy loses the member's last byte after the kit opened.
    const off_t cut = static_cast<off_t>(BuildKitContainer(kit).size() - 1);
    ASSERT_EQ(truncate(testing_support::Narrow(archive_.TempFile()).c_str(), cut), 0);
    EXPECT_EQ(archive_.ExtractMember(0, Wide(scratch_ / "big")), FileErrorInvalidData);
    EXPECT_EQ(ReadFileBytes(scratch_ / "big"), "conten");
    // A destination whose parent directories do not exist gives NotFound, while a destination that
    // is a directory gives InvalidParameter.
    EXPECT_EQ(archive_.ExtractMember(0, Wide(scratch_ / "missing/dir/m")), FileErrorNotFound);
    EXPECT_EQ(archive_.ExtractMember(0, Wide(scratch_.Path())), FileErrorInvalidParameter);  // a directory
    // The kit has a single member, so index 1 is out of range; the call fails before any
    // destination file is created.
    EXPECT_EQ(archive_.ExtractMember(1, Wide(scratch_ / "beyond")), FileErrorInvalidParameter);
    EXPECT_FALSE(testing_support::PathExists(scratch_ / "beyond"));

    archive_.Close();  // the member list stays, the copy is gone
    EXPECT_EQ(archive_.ExtractMember(0, Wide(scratch_ / "closed")), FileErrorInvalidHandle);
}

// Descriptions of the lookup cases, in kit order.
std::vector<KitFixtureDescription> MixedDescriptions() {
    // There are two "de" entries, the first with an empty description file. "FR" is upper case,
    // and only "en" lists readme.html.
    return {Description(u"de", u"Produkt", u"Hersteller", u""), Description(u"en", u"Product", u"Vendor", u"readme.html"),
            Description(u"de", u"Zweit", u"Z", u"zweit.html"),
            Description(u"FR", u"Produit", u"Fournisseur", u"lisez\\moi.html")};
}

TEST_F(KitExtractTest, ProductInfoOfTheFirstMatchingLanguageOnly) {
    KitFixture kit = KitWithMembers({});
    kit.descriptions = MixedDescriptions();
    OpenKit(kit);
    struct Case {
        const char* language;
        std::u16string product;
        std::u16string vendor;
    };
    // "EN" finds "en" and "fr" finds "FR", so the language match ignores case. "de" returns the
    // first entry, not "Zweit". "it" has no English fallback here: both stale values come back
    // empty.
    for (const Case& c : {Case{"EN", u"Product", u"Vendor"}, Case{"de", u"Produkt", u"Hersteller"},
                          Case{"fr", u"Produit", u"Fournisseur"}, Case{"it", u"", u""}}) {
        SCOPED_TRACE(c.language);
        WideString product = Wide("stale"), vendor = Wide("stale");
        archive_.GetProductInfo(Wide(c.language), product, vendor);
        EXPECT_EQ(Units(product), c.product);
        EXPECT_EQ(Units(vendor), c.vendor);
    }
}

TEST_F(KitExtractTest, DescriptionFileFallsBackToEnglish) {
    struct Case {
        const char* what;
        std::vector<KitFixtureDescription> descriptions;
        const char* language;
        std::u16string expected;
    };
    // For "de", the empty file of the first match falls back to English readme.html and skips
    // zweit.html. Without an English entry the result is empty, even when another language has a
    // file.
    const std::vector<Case> cases = {
        {"own language", MixedDescriptions(), "fr", u"lisez\\moi.html"},
        {"first match empty, a later one is never used", MixedDescriptions(), "de", u"readme.html"},
        {"no description of the language", MixedDescriptions(), "it", u"readme.html"},
        {"English empty too", {Description(u"de", u"P", u"V", u""), Description(u"en", u"P", u"V", u"")}, "de", u""},
        {"no English", {Description(u"de", u"P", u"V", u""), Description(u"fr", u"P", u"V", u"f.html")}, "de", u""},
        {"no descriptions", {}, "en", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitFixture kit = KitWithMembers({});
        kit.descriptions = c.descriptions;
        // Each case needs its own kit, so it opens a local archive rather than archive_.
        KitArchive archive;
        ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
        EXPECT_EQ(Units(archive.GetDescriptionFile(Wide(c.language))), c.expected);
        WideString product = Wide("stale"), vendor = Wide("stale");
        // "xx" matches no description, so both stale outputs must be cleared.
        archive.GetProductInfo(Wide("xx"), product, vendor);
        EXPECT_TRUE(product.IsEmpty() && vendor.IsEmpty());
    }
}

}  // namespace
}  // namespace kit_test
