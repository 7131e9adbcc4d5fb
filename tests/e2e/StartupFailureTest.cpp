// Start-up failures of the real installer: an error box that the user
// answers, no wizard window, exit status 0 and nothing left behind.
#include "tests/e2e/InstallerTestFixture.h"
#include "tests/support/KitMembers.h"

namespace e2e {
namespace {

KitFixture SmallKit() { return MakeKit({{u"forms\\invoice.tpl", "Invoice=%NUMBER%\n"}}, kMemberTime); }

// A download that stopped halfway: the kit's first half, whose tables are
// whole; its blocks stored or compressed.
std::string KitCutAtHalf(int level) {
    const std::string whole = RawDeflate(
        BuildKitContainer(MakeKit({{u"forms\\invoice.tpl", "Invoice=%NUMBER%\n"},
                                   {u"forms\\letter.tpl", testing_support::IncompressibleBytes(20000)}},
                                  kMemberTime)),
        level);
    return whole.substr(0, whole.size() / 2);
}

KitFixture KitAnnouncingMoreMembers() {
    KitFixture kit = SmallKit();
    kit.memberCount = 3;  // the member directory ends after one record
    return kit;
}

struct FailureCase {
    const char* name;
    bool kitPresent;
    std::string kitBytes;  // written as they are
    bool silent;
};

// Names the case in test output.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

const FailureCase kFailureCases[] = {
    {"NoKit", false, "", false},
    {"NoKitSilent", false, "", true},
    {"NotCompressed", true, "plain text, not a kit\n", false},
    // A stream that stops inside the member table, before its final block.
    {"CutOffInsideTheTables", true,
     RawDeflateUnfinished(BuildKitContainer(SmallKit()).substr(0, 12)), true},
    // Silent, so that a kit taken as whole would start the copy at once.
    {"CutAtHalfStored", true, KitCutAtHalf(0), true},
    {"CutAtHalfDeflated", true, KitCutAtHalf(9), true},
    {"MissingMemberRecords", true,
     RawDeflate(BuildKitContainer(KitAnnouncingMoreMembers())), false},
    {"EmptyFile", true, "", true},
};

class StartupFailureTest : public InstallerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, ShowsAnErrorBoxAndEndsWithoutAWindow) {
    const FailureCase& c = GetParam();
    if (c.kitPresent) {
        sandbox.WriteKitBytes(c.kitBytes);
    }
    const TreeSnapshot kitDirectoryBefore = SnapshotTree(sandbox.KitDirectory());

    StartInstaller(c.silent ? std::vector<std::string>{"-S"} : std::vector<std::string>{});
    XWindow box;
    ASSERT_TRUE(WaitForMessageBox(box));
    EXPECT_FALSE(MainWindowShown()) << "the window is built only after the checks pass";
    x.Key(box, "Return");
    // Until the program has ended no window may come up.
    WaitUntil([&] { return !installer.IsRunning() || MainWindowShown(); }, kRunLimit);
    EXPECT_FALSE(MainWindowShown());
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "a decompressed copy was left behind";
    EXPECT_EQ(SnapshotTree(sandbox.Home()), TreeSnapshot());
    EXPECT_EQ(SnapshotTree(sandbox.KitDirectory()), kitDirectoryBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
