// The real installer asked to end by a signal: a running copy is rolled back
// first, the decompressed kit is deleted, and the process then ends by that
// signal as it would have without a handler.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/e2e/InstallerTestFixture.h"

namespace e2e {
namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

struct SignalCase {
    const char* name;
    int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

// A session that ends, an interrupt from the terminal, a closed terminal, a
// quit from the terminal (Ctrl+\), and two that another program may send.
const SignalCase kSignalCases[] = {{"Terminate", SIGTERM}, {"Interrupt", SIGINT}, {"HangUp", SIGHUP},
                                   {"Quit", SIGQUIT},      {"User1", SIGUSR1},     {"Alarm", SIGALRM}};

// The installer of a test that sends it signals: a quit ends the process
// with a core dump, which no test wants.
class SignalledInstallerTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        installer.LimitResource(RLIMIT_CORE, 0);
    }
};

class SignalTest : public SignalledInstallerTest, public ::testing::WithParamInterface<SignalCase> {};

// The signal comes while the worker saves an older file, after a new member
// has been written: both must be undone before the process ends.
TEST_P(SignalTest, ASignalDuringTheCopyEndsTheProcessAfterTheRollback) {
    const std::string target = sandbox.Root() + "/listed";
    WriteFileBytes(target + "/settings.cfg", "PageSize=Letter\n");
    SetModified(target + "/settings.cfg", kMemberTime - 100);
    WriteFileBytes(sandbox.MainConfigPath(), "ConfigurationTemplatesLocation=" + target + "\n");
    sandbox.WriteKit(MakeKit({{u"new.bin", std::string(4096, 'n')},
                              {u"settings.cfg", "PageSize=A4\n"}},
                             kMemberTime));
    const TreeSnapshot before = SnapshotTree(target);
    sandbox.HoldUtility("mv");

    StartInstaller({"-S"});
    ASSERT_TRUE(WaitUntilHeldIn("saved the older file"));
    ASSERT_TRUE(installer.SendSignal(GetParam().signalNumber));
    sandbox.ReleaseUtility();
    ExpectEndsAs("signal " + std::to_string(GetParam().signalNumber));

    EXPECT_EQ(SnapshotTree(target), before);
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

// The signal comes after the run has succeeded, while the backup directory
// is being removed: the dialog still records the target in the launcher
// file, and the process then ends by the signal.
TEST_P(SignalTest, ASignalAfterASuccessfulCopyEndsTheProcessOnceTheTargetIsRecorded) {
    // The listed directory cannot be written (its parent is a file), so the
    // default target is installed and recorded ahead of it.
    WriteFileBytes(sandbox.Root() + "/file", "a regular file");
    const std::string unwritable = sandbox.Root() + "/file/templates";
    WriteFileBytes(sandbox.MainConfigPath(), "ConfigurationTemplatesLocation=" + unwritable + "\n");
    sandbox.WriteKit(MakeKit({{u"settings.cfg", "PageSize=A4\n"}}, kMemberTime));
    sandbox.HoldUtility("rm");

    StartInstaller({"-S"});
    ASSERT_TRUE(WaitUntilHeldIn("removed its backup"));
    ASSERT_TRUE(installer.SendSignal(GetParam().signalNumber));
    sandbox.ReleaseUtility();
    ExpectEndsAs("signal " + std::to_string(GetParam().signalNumber));

    EXPECT_EQ(SnapshotTree(sandbox.DefaultTarget()), (TreeSnapshot{{"settings.cfg", FileEntry("PageSize=A4\n", kMemberTime)}}));
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), "ConfigurationTemplatesLocation=" + sandbox.DefaultTarget() +
                                                           "\nConfigurationTemplatesLocation=" + unwritable + "\n");
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

// Outside a run the process ends at once, but not before the decompressed
// copy of the kit is deleted.
TEST_P(SignalTest, ASignalOnTheWelcomePageDeletesTheDecompressedKit) {
    sandbox.WriteKit(MakeKit({{u"settings.cfg", "PageSize=A4\n"}}, kMemberTime));
    StartInstaller({});
    XWindow window;
    ASSERT_TRUE(WaitForMainWindow(window));
    ASSERT_NE(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "no decompressed kit while the window is shown";

    ASSERT_TRUE(installer.SendSignal(GetParam().signalNumber));
    ExpectEndsAs("signal " + std::to_string(GetParam().signalNumber));

    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "decompressed kit left behind";
}

// A caller that starts the installer with a signal ignored (nohup, or "&"
// in a non-interactive shell) relies on that signal doing nothing; a signal
// that was not ignored at start is still a request to stop.
struct IgnoredAtStartCase {
    const char* name;
    int ignored;  // ignored by the caller before the installer starts
    int sent;     // sent to the installer while it is held in the copy
    bool stops;   // the run is rolled back and the process ends by `sent`
};

void PrintTo(const IgnoredAtStartCase& c, std::ostream* out) { *out << c.name; }

const IgnoredAtStartCase kIgnoredAtStartCases[] = {
    {"HangUpIgnored", SIGHUP, SIGHUP, false},
    {"InterruptIgnored", SIGINT, SIGINT, false},
    {"QuitIgnored", SIGQUIT, SIGQUIT, false},
    {"TerminateNotIgnored", SIGHUP, SIGTERM, true},
};

class IgnoredAtStartTest : public SignalledInstallerTest,
                           public ::testing::WithParamInterface<IgnoredAtStartCase> {};

// The signal comes while the worker saves an older file: an ignored one
// leaves the run to finish, install and record its target, and end with
// status 0; any other rolls it back and ends the process by that signal.
TEST_P(IgnoredAtStartTest, ASignalIgnoredAtStartDoesNothingDuringTheCopy) {
    // The listed directory cannot be written (its parent is a file), so the
    // default target is installed, and recorded ahead of it on success.
    WriteFileBytes(sandbox.Root() + "/file", "a regular file");
    const std::string unwritable = sandbox.Root() + "/file/templates";
    const std::string config = "ConfigurationTemplatesLocation=" + unwritable + "\n";
    WriteFileBytes(sandbox.MainConfigPath(), config);
    const std::string target = sandbox.DefaultTarget();
    WriteFileBytes(target + "/settings.cfg", "PageSize=Letter\n");
    SetModified(target + "/settings.cfg", kMemberTime - 100);
    sandbox.WriteKit(MakeKit({{u"new.bin", std::string(4096, 'n')}, {u"settings.cfg", "PageSize=A4\n"}},
                             kMemberTime));
    const TreeSnapshot before = SnapshotTree(target);
    sandbox.HoldUtility("mv");
    installer.IgnoreAtStart(GetParam().ignored);

    StartInstaller({"-S"});
    ASSERT_TRUE(WaitUntilHeldIn("saved the older file"));
    ASSERT_TRUE(installer.SendSignal(GetParam().sent));
    sandbox.ReleaseUtility();

    if (GetParam().stops) {
        ExpectEndsAs("signal " + std::to_string(GetParam().sent));
        EXPECT_EQ(SnapshotTree(target), before);
        EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), config);
    } else {
        ExpectEndsWithStatusZero();
        EXPECT_EQ(SnapshotTree(target), (TreeSnapshot{{"new.bin", FileEntry(std::string(4096, 'n'), kMemberTime)},
                                                       {"settings.cfg", FileEntry("PageSize=A4\n", kMemberTime)}}));
        EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), "ConfigurationTemplatesLocation=" + target + "\n" + config);
    }
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoredAtStartTest, ::testing::ValuesIn(kIgnoredAtStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller that ignores SIGCHLD would have the system reap the installer's
// utilities before it can wait for them and read how they ended: the
// installer takes the default for itself, and a run that makes directories
// and saves older files installs.
TEST_F(InstallerTest, AChildEndIgnoredAtStartStillLetsEveryUtilityBeWaitedFor) {
    const std::string target = sandbox.DefaultTarget();
    WriteFileBytes(target + "/settings.cfg", "PageSize=Letter\n");
    SetModified(target + "/settings.cfg", kMemberTime - 100);
    sandbox.WriteKit(MakeKit({{u"settings.cfg", "PageSize=A4\n"}, {u"forms\\letters\\new.tpl", "new\n"}},
                             kMemberTime));
    installer.IgnoreAtStart(SIGCHLD);

    StartInstaller({"-S"});
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(target), (TreeSnapshot{{"forms", DirectoryEntry()},
                                                   {"forms/letters", DirectoryEntry()},
                                                   {"forms/letters/new.tpl", FileEntry("new\n", kMemberTime)},
                                                   {"settings.cfg", FileEntry("PageSize=A4\n", kMemberTime)}}));
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), "ConfigurationTemplatesLocation=" + target + "\n");
    EXPECT_EQ(InstallerOutput(), "");
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

// How a stop comes while the kit is decompressed, and how the process must
// then end.
struct StopCase {
    const char* name;
    bool losesTheDisplay;  // else SIGTERM
    const char* ending;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const StopCase kDecompressionStopCases[] = {
    {"Terminate", false, "signal 15"},
    {"LostDisplay", true, "exit 1"},
};

class DecompressionStopTest : public InstallerTest, public ::testing::WithParamInterface<StopCase> {};

// A large kit (gigabytes of zeros in a few megabytes) is still being
// decompressed, before any window, when the stop comes: the decompression
// stops, its copy is deleted and the process ends soon after, not once the
// whole kit is unpacked.
TEST_P(DecompressionStopTest, AStopDuringTheDecompressionEndsTheProcessSoon) {
    constexpr uint32_t kPiece = 16u << 20;
    constexpr uint32_t kPieces = 192;  // 3 GiB
    KitFixture kit = MakeKit({{u"zeros.bin", ""}}, kMemberTime);
    kit.members[0].size = kPiece * kPieces;
    {
        RawDeflateFile file(sandbox.KitPath(), 9);
        file.Write(BuildKitTables(kit));
        file.WriteRepeated(std::string(kPiece, '\0'), kPieces);
        file.Finish();
    }
    // A server of the installer's own, so that only the installer loses it.
    testing_support::XvfbDisplay own;
    std::string error;
    ASSERT_TRUE(own.Start(error)) << error;
    StartInstaller({"-S"});
    // Under way: the copy has grown past its first pieces.
    const auto copyGrowing = [this] {
        DIR* directory = opendir(sandbox.Tmp().c_str());
        bool grown = false;
        while (const dirent* entry = directory != nullptr ? readdir(directory) : nullptr) {
            struct stat status;
            grown = grown || (fstatat(dirfd(directory), entry->d_name, &status, 0) == 0 &&
                              status.st_size > (off_t{64} << 20));
        }
        if (directory != nullptr) closedir(directory);
        return grown;
    };
    ASSERT_TRUE(WaitUntil([&] { return copyGrowing() || !installer.IsRunning(); }, kRunLimit)) << InstallerOutput();
    ASSERT_TRUE(installer.IsRunning()) << "the kit was unpacked before the stop; output:\n" << InstallerOutput();
    if (GetParam().losesTheDisplay) {
        own.Stop();
    } else {
        ASSERT_TRUE(installer.SendSignal(SIGTERM));
    }
    const auto sent = std::chrono::steady_clock::now();
    // A generous bound: the decompression stops within a piece of the kit.
    const bool ended = installer.WaitForExit(Milliseconds(1500));
    const auto took = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - sent);
    if (!ended) {
        installer.WaitForExit(kRunLimit);
        installer.Kill();
    }
    EXPECT_TRUE(ended) << "still running " << took.count() << " ms after the stop";
    EXPECT_EQ(DescribeWaitStatus(installer.WaitStatus()), GetParam().ending) << InstallerOutput();
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "decompressed kit left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, DecompressionStopTest, ::testing::ValuesIn(kDecompressionStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The X server goes away while files are copied: the rollback needs no
// display, and the process ends with status 1 once it is over.
TEST_F(InstallerTest, ALostDisplayDuringTheCopyEndsTheProcessAfterTheRollback) {
    const std::string target = sandbox.Root() + "/listed";
    WriteFileBytes(target + "/settings.cfg", "PageSize=Letter\n");
    SetModified(target + "/settings.cfg", kMemberTime - 100);
    WriteFileBytes(sandbox.MainConfigPath(), "ConfigurationTemplatesLocation=" + target + "\n");
    sandbox.WriteKit(MakeKit({{u"new.bin", std::string(4096, 'n')}, {u"settings.cfg", "PageSize=A4\n"}},
                             kMemberTime));
    const TreeSnapshot before = SnapshotTree(target);
    sandbox.HoldUtility("mv");
    // A server of the installer's own, so that only the installer loses it.
    testing_support::XvfbDisplay own;
    std::string error;
    ASSERT_TRUE(own.Start(error)) << error;

    StartInstaller({"-S"});
    ASSERT_TRUE(WaitUntilHeldIn("saved the older file"));
    own.Stop();
    sandbox.ReleaseUtility();
    ExpectEndsAs("exit 1");
    EXPECT_EQ(SnapshotTree(target), before);
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot()) << "backup or decompressed kit left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
