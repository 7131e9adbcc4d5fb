// The real installer under a file size limit (ulimit -f): a write past the
// limit fails like a full disk, so every writer keeps what it had, and the
// process is never killed half-way through a write.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/InstallerTestFixture.h"

namespace e2e {
namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

class FileSizeLimitTest : public InstallerTest {
protected:
    // Answers the one message box and expects the normal end.
    void AnswerTheBoxAndExpectTheNormalEnd() {
        XWindow box;
        ASSERT_TRUE(WaitForMessageBox(box));
        x.Key(box, "Return");
        ExpectEndsWithStatusZero();
    }
};

// The decompressed copy would outgrow the limit: the start-up checks say
// that there is no room (the box) and delete what was written of the copy.
TEST_F(FileSizeLimitTest, AKitCopyOverTheLimitEndsTheStartUpAndIsDeleted) {
    sandbox.WriteKit(MakeKit({{u"large.bin", std::string(1u << 20, 'k')}}, kMemberTime));
    installer.LimitResource(RLIMIT_FSIZE, 64u << 10);

    StartInstaller({"-S"});
    AnswerTheBoxAndExpectTheNormalEnd();

    EXPECT_FALSE(MainWindowShown());
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "part of the decompressed kit left behind";
    EXPECT_EQ(SnapshotTree(sandbox.Home()), TreeSnapshot());
}

// A member outgrows a limit that another program set during the run (the
// copy of the kit, which holds the member, was written before): the run
// fails and the older file it had saved is back. The member is written a
// MiB at a time, so with a limit of one MiB its second write starts at the
// limit and is refused whole.
TEST_F(FileSizeLimitTest, AMemberOverTheLimitFailsTheRunAndRollsItBack) {
    const std::string target = sandbox.Root() + "/listed";
    WriteFileBytes(target + "/settings.cfg", "PageSize=Letter\n");
    SetModified(target + "/settings.cfg", kMemberTime - 100);
    const std::string config = "ConfigurationTemplatesLocation=" + target + "\n";
    WriteFileBytes(sandbox.MainConfigPath(), config);
    sandbox.WriteKit(MakeKit({{u"settings.cfg", "PageSize=A4\n"}, {u"large.bin", std::string(2u << 20, 'l')}},
                             kMemberTime));
    const TreeSnapshot before = SnapshotTree(target);
    sandbox.HoldUtility("mv");

    StartInstaller({"-S"});
    ASSERT_TRUE(WaitUntilHeldIn("saved the older file"));
    ASSERT_TRUE(installer.ChangeLimit(RLIMIT_FSIZE, 1u << 20));
    sandbox.ReleaseUtility();
    AnswerTheBoxAndExpectTheNormalEnd();

    EXPECT_EQ(SnapshotTree(target), before);
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), config);
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

// The launcher file, saved after a successful run, would outgrow the limit;
// its old bytes stay, whichever way it is saved.
struct LauncherSaveCase {
    const char* name;
    bool hardLinked;  // a second name makes the save rewrite the file in place
};

void PrintTo(const LauncherSaveCase& c, std::ostream* out) { *out << c.name; }

const LauncherSaveCase kLauncherSaveCases[] = {
    {"NewFileRenamedOverIt", false},
    {"RewrittenInPlace", true},
};

class LauncherSaveLimitTest : public FileSizeLimitTest, public ::testing::WithParamInterface<LauncherSaveCase> {};

TEST_P(LauncherSaveLimitTest, ASaveOverTheLimitKeepsTheOldFile) {
    constexpr rlim_t kLimit = 4096;
    // The listed directory cannot be written (its parent is a file), so the
    // default target is installed and its entry makes the file grow past the
    // limit; the old file itself stays below it.
    WriteFileBytes(sandbox.Root() + "/file", "a regular file");
    const std::string entry = "ConfigurationTemplatesLocation=" + sandbox.Root() + "/file/templates\n";
    const std::string config = "Other=" + std::string(kLimit - 16 - entry.size(), 'o') + "\n" + entry;
    WriteFileBytes(sandbox.MainConfigPath(), config);
    const std::string otherName = sandbox.Root() + "/osmboot.cfg.link";
    if (GetParam().hardLinked) {
        ASSERT_EQ(link(sandbox.MainConfigPath().c_str(), otherName.c_str()), 0);
    }
    const std::string configDirectory = sandbox.MainConfigPath().substr(0, sandbox.MainConfigPath().rfind('/'));
    sandbox.WriteKit(MakeKit({{u"settings.cfg", "PageSize=A4\n"}}, kMemberTime));
    installer.LimitResource(RLIMIT_FSIZE, kLimit);

    StartInstaller({"-S"});
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(sandbox.DefaultTarget()), (TreeSnapshot{{"settings.cfg", FileEntry("PageSize=A4\n", kMemberTime)}}));
    // The old bytes (put back, when the file was rewritten in place), and
    // nothing beside them: no new file that was never renamed.
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), config);
    std::vector<std::string> names;
    for (const auto& [name, entry] : SnapshotTree(configDirectory)) {
        names.push_back(name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"osmboot.cfg"});
    if (GetParam().hardLinked) {
        EXPECT_EQ(ReadFileBytes(otherName), config);
    }
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherSaveLimitTest, ::testing::ValuesIn(kLauncherSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
