// A failed installation of the real installer: the error box, the error
// page, and a target directory put back exactly as it was.
#include <unistd.h>

#include "tests/e2e/InstallerTestFixture.h"

namespace e2e {
namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Members that replace an older file (after backing it up), add a file to a
// directory that existed, and create new directories; then one that fails.
KitFixture KitEndingWith(const KitFile& failing) {
    return MakeKit({{u"settings.cfg", "PageSize=A4\n"},
                    {u"keep\\new.tpl", "new template\n"},
                    {u"fresh\\sub\\form.tpl", "form\n"},
                    failing},
                   kMemberTime);
}

struct RollbackCase {
    const char* name;
    std::string kitBytes;
    // When not 0: while the run is held after it saved the first older file,
    // the decompressed copy of the kit is cut to this many bytes.
    size_t copyCutTo = 0;
};

// Names the case in test output.
void PrintTo(const RollbackCase& c, std::ostream* out) { *out << c.name; }

std::string CutOffContainer() {
    return BuildKitContainer(KitEndingWith({u"fresh\\late.tpl", "cut off here\n"}));
}

const RollbackCase kRollbackCases[] = {
    // The target holds a regular file where the last member needs a directory.
    {"DirectoryBlockedByAFile",
     RawDeflate(BuildKitContainer(KitEndingWith({u"blocker\\form.tpl", "never written\n"})))},
    // A kit whose data falls short does not get this far; here the copy of
    // a whole kit loses the last member's last bytes during the run (another
    // program cuts it), after part of them has been written to a new file.
    {"MemberBytesCutOff", RawDeflate(CutOffContainer()), CutOffContainer().size() - 4},
};

class RollbackTest : public InstallerTest, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(RollbackTest, FailedInstallPutsTheTargetBackAndLeavesTheConfigurationAlone) {
    const RollbackCase& c = GetParam();
    const std::string target = sandbox.Root() + "/listed";
    WriteFileBytes(target + "/settings.cfg", "PageSize=Letter\n");
    SetModified(target + "/settings.cfg", kMemberTime - 100);
    WriteFileBytes(target + "/keep/notes.txt", "my notes\n");
    SetModified(target + "/keep/notes.txt", kMemberTime - 50);
    WriteFileBytes(target + "/blocker", "a file, not a directory\n");
    SetModified(target + "/blocker", kMemberTime - 10);
    const std::string config = "Other=1\nConfigurationTemplatesLocation=" + target + "\n";
    WriteFileBytes(sandbox.MainConfigPath(), config);
    sandbox.WriteKitBytes(c.kitBytes);
    const TreeSnapshot before = SnapshotTree(target);

    if (c.copyCutTo != 0) sandbox.HoldUtility("mv");

    StartInstaller({"-S"});
    if (c.copyCutTo != 0) {
        ASSERT_TRUE(WaitUntilHeldIn("saved the older file"));
        std::string copy;
        for (const std::string& name : testing_support::ListDirectory(sandbox.Tmp())) {
            if (name.rfind("qzt", 0) == 0) copy = sandbox.Tmp() + "/" + name;
        }
        ASSERT_FALSE(copy.empty()) << "no decompressed copy in the temporary directory";
        ASSERT_EQ(truncate(copy.c_str(), static_cast<off_t>(c.copyCutTo)), 0);
        sandbox.ReleaseUtility();
    }
    XWindow box;
    ASSERT_TRUE(WaitForMessageBox(box)) << "no error box for the failed run";
    // Over the wizard's window: the kit opened, and the copy itself failed.
    EXPECT_TRUE(MainWindowShown());
    x.Key(box, "Return");
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(target), before);
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), config);
    EXPECT_FALSE(testing_support::PathExists(sandbox.AltConfigPath()));
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, RollbackTest, ::testing::ValuesIn(kRollbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
