// Tests of InstallEngine on real files: what a run installs, skips and
// records, and that every failed run leaves the disk exactly as it was.
#include "kit/InstallEngine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/FileOperations.h"
#include "core/TextConversion.h"
#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "localization/LanguageRegistry.h"
#include "kit/KitWriter.h"
#include "tests/support/CountedPauses.h"
#include "tests/support/KitMembers.h"
#include "tests/support/LocaleVariables.h"
#include "tests/support/RefusedStarts.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TextHelpers.h"
#include "tests/support/TreeSnapshot.h"
#include "tests/support/UtilityHold.h"

namespace {

using testing_support::Differences;
using testing_support::Member;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::ScratchDirectory;
using testing_support::SnapshotTree;
using testing_support::TreeSnapshot;
using testing_support::WriteFileBytes;
using testing_support::ChildIdentity;
using testing_support::ChildReport;
using testing_support::ReportFromChild;
using testing_support::ReportingChild;
using testing_support::UtilityHold;

constexpr int64_t kOld = 1600000000;  // files on disk before the run
constexpr int64_t kNew = 1700000000;  // the kit's members

using testing_support::Wide;
using testing_support::Narrow;

void SetModified(const std::string& path, int64_t seconds) {
    const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

void WriteOldFile(const std::string& path, const std::string& content, int64_t seconds = kOld) {
    WriteFileBytes(path, content);
    SetModified(path, seconds);
}

int64_t ModifiedSeconds(const std::string& path) {
    struct stat entry {};
    EXPECT_EQ(lstat(path.c_str(), &entry), 0) << path;
    return entry.st_mtime;
}

class InstallEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    void OpenKit(const KitFixture& fixture) {
        WriteKitFile(kitPath, fixture);
        ASSERT_EQ(kit.Open(Wide(kitPath)), 0u);
    }

    // Runs the engine on the opened kit into targetDir.
    FileErrorCode Install(const std::string& targetDir) {
        status.StartJob(&kit, Wide(targetDir));
        return engine.Run(&status);
    }

    void ExpectProgress(FileErrorCode code, const char* key, int32_t percent) {
        int32_t postedCode = -1;
        WideString message;
        int32_t postedPercent = -1;
        status.GetProgress(postedCode, message, postedPercent);
        EXPECT_EQ(postedCode, static_cast<int32_t>(code));
        EXPECT_TRUE(message == LoadResourceString(key)) << Narrow(message);
        EXPECT_EQ(postedPercent, percent);
    }

    // True when no backup directory is left in the temporary directory.
    bool NoBackupDirectory() {
        for (const auto& [path, entry] : SnapshotTree(tmp)) {
            if (path.rfind("ovtmp", 0) == 0) {
                return false;
            }
        }
        return true;
    }

    const InstallTransaction& Transaction() { return engine.Transactions().back(); }

    // A failed utility's last message line is the reason that a run reports,
    // and the utilities speak the language of the locale variables they get:
    // without them that reason is the system's English one.
    testing_support::LocaleVariablesCleared withoutLocale;
    ScratchDirectory scratch;
    const std::string tmp = scratch / "tmp";
    const std::string target = scratch / "target";
    const std::string kitPath = scratch / "kit.oxd";
    KitArchive kit;
    InstallStatus status;
    InstallEngine engine;
};

TEST_F(InstallEngineTest, InstallsMissingAndOlderFilesAndSkipsTheSameOrNewer) {
    WriteOldFile(target + "/older.txt", "old content, longer than the new one");
    WriteOldFile(target + "/same.txt", "same time", kNew);
    WriteOldFile(target + "/newer.txt", "newer on disk", kNew + 1);
    KitFixture fixture;
    fixture.members = {Member(u"older.txt", "new"), Member(u"same.txt", "kit same"),
                       Member(u"newer.txt", "kit newer"), Member(u"a\\b\\c.txt", "deep"),
                       Member(u"empty.txt", "")};
    OpenKit(fixture);

    ASSERT_EQ(Install(target), FileErrorSuccess);

    EXPECT_EQ(ReadFileBytes(target + "/older.txt"), "new");
    EXPECT_EQ(ModifiedSeconds(target + "/older.txt"), kNew);
    EXPECT_EQ(ReadFileBytes(target + "/same.txt"), "same time");
    EXPECT_EQ(ReadFileBytes(target + "/newer.txt"), "newer on disk");
    EXPECT_EQ(ReadFileBytes(target + "/a/b/c.txt"), "deep");
    EXPECT_EQ(ReadFileBytes(target + "/empty.txt"), "");
    ExpectProgress(FileErrorSuccess, "IDS_INSTALL_FINISH", 100);
    EXPECT_TRUE(NoBackupDirectory());

    // The existing target is not recorded; the missing parents are, top down.
    const std::vector<std::string> dirs = {tmp + "/ovtmp0", target + "/a", target + "/a/b"};
    ASSERT_EQ(Transaction().createdDirs.size(), dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
        EXPECT_EQ(Narrow(Transaction().createdDirs[i]), dirs[i]);
    }
    // Every file put in place, in the order of writing, with what it is.
    const std::vector<std::string> files = {target + "/older.txt", target + "/a/b/c.txt", target + "/empty.txt"};
    ASSERT_EQ(Transaction().writtenFiles.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const InstallTransaction::WrittenFile& written = Transaction().writtenFiles[i];
        EXPECT_EQ(Narrow(written.path), files[i]);
        struct stat entry {};
        ASSERT_EQ(stat(files[i].c_str(), &entry), 0);
        EXPECT_TRUE(written.identity.Matches(entry)) << files[i];
    }
}

TEST_F(InstallEngineTest, AKitWithoutMembersMakesAndRemovesTheBackupDirectory) {
    OpenKit(KitFixture{});

    ASSERT_EQ(Install(target), FileErrorSuccess);

    EXPECT_EQ(Narrow(Transaction().backupDir), tmp + "/ovtmp0/");
    EXPECT_TRUE(NoBackupDirectory());
    EXPECT_FALSE(PathExists(target));
    ExpectProgress(FileErrorSuccess, "IDS_INSTALL_FINISH", 100);
}

// A time with a fraction of a second is later than the whole second that the
// installed file keeps, so the next run replaces the file again.
TEST_F(InstallEngineTest, FileIsOlderThanComparesWholeFileTimes) {
    const std::string path = scratch / "file.txt";
    WriteOldFile(path, "x", kOld);
    const FileTime onDisk = UnixSecondsToFileTime(kOld);
    const struct {
        FileTime time;
        bool older;
    } cases[] = {
        {onDisk, false},
        {onDisk + 1, true},           // a fraction of a second later
        {onDisk - 10000000, false},  // a second earlier
        {((onDisk >> 32) + 1) << 32, true},                 // higher high word, low word 0
        {(((onDisk >> 32) - 1) << 32) | 0xFFFFFFFFu, false},  // lower high word, highest low word
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileIsOlderThan(Wide(path), c.time), c.older) << c.time;
    }
    EXPECT_TRUE(FileIsOlderThan(Wide(scratch / "missing.txt"), 0));
}

TEST_F(InstallEngineTest, TheBackupDirectoryPassesOverEveryTakenName) {
    struct Case {
        std::function<void()> take;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[] {}, "ovtmp0"},
        {[this] {
             WriteFileBytes(tmp + "/ovtmp0", "a file");
             ASSERT_EQ(mkdir((tmp + "/ovtmp1").c_str(), 0755), 0);
         },
         "ovtmp2"},
        // A link that points nowhere is taken too: nothing is made through it.
        {[this] { ASSERT_EQ(symlink((scratch / "elsewhere").c_str(), (tmp + "/ovtmp0").c_str()), 0); }, "ovtmp1"},
    };
    for (const Case& c : cases) {
        testing_support::RemoveTree(tmp);
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
        c.take();
        const TreeSnapshot before = SnapshotTree(scratch.Path());
        InstallEngine fresh;
        ASSERT_EQ(fresh.BeginTransaction(Wide(target)), 0u);
        const std::string made = tmp + "/" + c.expected;
        EXPECT_EQ(Narrow(fresh.Transactions().back().backupDir), made + "/");
        struct stat entry {};
        ASSERT_EQ(lstat(made.c_str(), &entry), 0);
        EXPECT_TRUE(S_ISDIR(entry.st_mode));
        EXPECT_EQ(entry.st_mode & 0777, 0700u);
        EXPECT_FALSE(PathExists(scratch / "elsewhere"));

        fresh.DiscardBackup();
        EXPECT_EQ(Differences(before, SnapshotTree(scratch.Path())), "") << c.expected;
    }
}

TEST_F(InstallEngineTest, CreateDirectoryRecordedRecordsOnlyWhatItMakes) {
    WriteFileBytes(scratch / "file", "a regular file");
    const struct {
        std::string path;
        FileErrorCode code;
        std::vector<std::string> recorded;
    } cases[] = {
        {"/", FileErrorSuccess, {}},
        {"", FileErrorPathNotFound, {}},
        {scratch.Path(), FileErrorSuccess, {}},
        {scratch.Path() + "/", FileErrorSuccess, {}},
        {scratch / "x/y/z/", FileErrorSuccess, {scratch / "x", scratch / "x/y", scratch / "x/y/z"}},
        {scratch / "file/sub", FileErrorNotFound, {}},
        {"c:/templates", FileErrorPathNotFound, {}},
    };
    for (const auto& c : cases) {
        InstallEngine fresh;
        ASSERT_EQ(fresh.BeginTransaction(WideString()), 0u);
        EXPECT_EQ(fresh.CreateDirectoryRecorded(Wide(c.path)), c.code) << c.path;
        const WideStringList& dirs = fresh.Transactions().back().createdDirs;
        ASSERT_EQ(dirs.size(), c.recorded.size()) << c.path;
        for (size_t i = 0; i < dirs.size(); ++i) {
            EXPECT_EQ(Narrow(dirs[i]), c.recorded[i]);
        }
    }
}

TEST_F(InstallEngineTest, RemoveTreeDoesNotFollowALinkToADirectory) {
    WriteFileBytes(scratch / "outside/keep.txt", "not part of the tree");
    WriteFileBytes(scratch / "tree/sub/file.txt", "x");
    ASSERT_EQ(symlink((scratch / "outside").c_str(), (scratch / "tree/sub/link").c_str()), 0);

    EXPECT_EQ(engine.RemoveTree(Wide(scratch / "tree")), 0u);

    EXPECT_FALSE(PathExists(scratch / "tree"));
    EXPECT_EQ(ReadFileBytes(scratch / "outside/keep.txt"), "not part of the tree");
}

// A saved file that cannot be moved back (here its directory is gone) keeps
// its only copy: the backup directory stays.
TEST_F(InstallEngineTest, ARollbackKeepsABackupThatCouldNotBeRestored) {
    WriteFileBytes(target + "/kept.txt", "restored");
    ASSERT_EQ(engine.BeginTransaction(Wide(target + "/")), 0u);
    const std::string backup = Narrow(Transaction().backupDir);
    ASSERT_EQ(engine.BackupFile(Wide(target + "/kept.txt")), 0u);
    WriteFileBytes(backup + "gone/only-copy.txt", "the only copy");

    EXPECT_EQ(engine.Rollback(FileErrorInvalidParameter), FileErrorInvalidParameter);

    EXPECT_EQ(ReadFileBytes(target + "/kept.txt"), "restored");
    EXPECT_EQ(ReadFileBytes(backup + "gone/only-copy.txt"), "the only copy");
}

// The rest are failed runs: each must leave every path as it was before, and
// no backup directory.
class FailedRunTest : public InstallEngineTest {
protected:
    void ExpectNothingChanged(const TreeSnapshot& before) {
        EXPECT_EQ(Differences(before, SnapshotTree(scratch.Path())), "");
        EXPECT_TRUE(NoBackupDirectory());
    }
};

// Earlier members replaced older files, created directories and wrote new
// files, and a link at a destination was moved away rather than written
// through; then a member's parent is a regular file.
TEST_F(FailedRunTest, AParentThatIsAFileRollsBackEverything) {
    WriteOldFile(target + "/old.txt", "the older file, longer than its replacement");
    WriteOldFile(target + "/sub/old2.txt", "another older file");
    WriteFileBytes(target + "/blocker", "a regular file where a directory is needed");
    ASSERT_EQ(symlink((scratch / "victim.txt").c_str(), (target + "/link.txt").c_str()), 0);
    KitFixture fixture;
    fixture.members = {Member(u"old.txt", "new"), Member(u"sub\\old2.txt", "new 2"),
                       Member(u"link.txt", "through the link?"), Member(u"fresh\\deep\\new.txt", "new file"),
                       Member(u"blocker\\x.txt", "cannot be written")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target), FileErrorInvalidParameter);

    ExpectProgress(FileErrorInvalidParameter, "IDS_INSTALL_ERROR", 80);
    ExpectNothingChanged(before);
    EXPECT_FALSE(PathExists(scratch / "victim.txt"));
}

// A kit whose data falls short is refused when it is opened; a copy that
// loses its tail afterwards (another program cuts it) fails at the member
// that it no longer holds whole.
TEST_F(FailedRunTest, ACopyCutInsideALaterMemberRollsBack) {
    WriteOldFile(target + "/old.txt", "older");
    KitFixture fixture;
    fixture.members = {Member(u"old.txt", "replacement"), Member(u"new\\file.txt", "created"),
                       Member(u"cut.bin", std::string(4000, 'c'))};
    const std::string container = BuildKitContainer(fixture);
    WriteRawFile(kitPath, RawDeflate(container));
    ASSERT_EQ(kit.Open(Wide(kitPath)), 0u);
    ASSERT_EQ(truncate(Narrow(kit.TempFile()).c_str(), static_cast<off_t>(container.size() - 1000)), 0);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target), FileErrorInvalidData);

    ExpectProgress(FileErrorInvalidData, "IDS_INSTALL_ERROR", 66);
    ExpectNothingChanged(before);
}

// The first copy of a name that existed is the one that goes back, and a
// name that did not exist is gone again.
TEST_F(FailedRunTest, TwoMembersOfOneNameRollBackToTheFileBeforeTheRun) {
    WriteOldFile(target + "/dup.txt", "the file before the run");
    WriteFileBytes(target + "/blocker", "x");
    KitFixture fixture;
    fixture.members = {Member(u"dup.txt", "first", kNew), Member(u"dup.txt", "second", kNew + 10),
                       Member(u"twice.txt", "first", kNew), Member(u"twice.txt", "second", kNew + 10),
                       Member(u"dir\\twice.txt", "first", kNew), Member(u"dir\\twice.txt", "second", kNew + 10),
                       Member(u"blocker\\x", "fails")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target), FileErrorInvalidParameter);

    ExpectNothingChanged(before);
    EXPECT_EQ(ReadFileBytes(target + "/dup.txt"), "the file before the run");
}

// An older file that cannot be moved into the backup directory (its
// directory refuses the move) would be overwritten without a copy: the run
// ends instead. The run is made by an unprivileged user in a child process.
TEST_F(FailedRunTest, AnOlderFileThatCannotBeMovedAsideEndsTheRun) {
    WriteOldFile(target + "/locked.txt", "cannot be saved");
    ASSERT_EQ(chmod((target + "/locked.txt").c_str(), 0666), 0);
    ASSERT_EQ(chmod(target.c_str(), 0555), 0);
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
    KitFixture fixture;
    fixture.members = {Member(u"locked.txt", "would overwrite it"), Member(u"new.txt", "x")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    const ChildReport<bool> report = ReportFromChild<bool>(
        [&] {
            const FileErrorCode code = Install(target);
            int32_t posted = -1;
            WideString message;
            int32_t percent = -1;
            status.GetProgress(posted, message, percent);
            return code == FileErrorNotFound && posted == static_cast<int32_t>(FileErrorNotFound) && percent == 0;
        },
        ChildIdentity::Unprivileged);
    ASSERT_TRUE(report.value) << report.How();
    EXPECT_TRUE(*report.value);
    ExpectNothingChanged(before);
    chmod(target.c_str(), 0755);
}

// A target that did not exist is created, recorded and removed again.
TEST_F(FailedRunTest, AMissingTargetIsRemovedAgain) {
    KitFixture fixture;
    fixture.members = {Member(u"a\\b.txt", "x"), Member(u"a\\b.txt\\c", "below a file")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target + "/new/templates"), FileErrorInvalidParameter);

    EXPECT_EQ(Narrow(Transaction().createdDirs[1]), target);
    ExpectNothingChanged(before);
}

// An empty target would install relative to the current directory and
// replace older files there without a copy: the run fails before it touches
// anything.
TEST_F(FailedRunTest, AnEmptyTargetFailsBeforeAnythingIsTouched) {
    const std::string work = scratch / "work";
    WriteOldFile(work + "/old.txt", "older");
    KitFixture fixture;
    fixture.members = {Member(u"old.txt", "replacement"), Member(u"made\\new.txt", "created")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);

    const FileErrorCode code = Install("");

    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(code, FileErrorPathNotFound);
    ExpectProgress(FileErrorPathNotFound, "IDS_INSTALL_ERROR", 0);
    ExpectNothingChanged(before);
}

// A process limit that lasts refuses every move back of a rollback: the
// rollback gives up after one wait of about ten seconds in all, however many
// files it has to move back, and each of them stays whole in the backup
// directory, which standard error names. The pauses are counted, not waited.
class LastingProcessLimitTest : public FailedRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(LastingProcessLimitTest, ARollbackWaitsAboutTenSecondsInAll) {
    const int savedFiles = GetParam();
    KitFixture fixture;
    for (int i = 0; i < savedFiles; ++i) {
        // Half of them one directory down.
        const std::string name = (i % 2 == 0 ? "" : "sub/") + std::string("f") + std::to_string(i) + ".cfg";
        WriteOldFile(target + "/" + name, "the user's " + name);
        std::u16string memberName;
        for (const char c : name) {
            memberName.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
        }
        fixture.members.push_back(Member(memberName, "replacement"));
    }
    WriteFileBytes(target + "/blocker", "a file");
    fixture.members.push_back(Member(u"blocker\\x.txt", "cannot be written"));
    OpenKit(fixture);
    TreeSnapshot saved = SnapshotTree(target);
    const TreeSnapshot leftInTarget = {{"blocker", saved.at("blocker")}, {"sub", saved.at("sub")}};
    saved.erase("blocker");

    testing::internal::CaptureStderr();
    const testing_support::CountedPauses pauses;
    const testing_support::RefusedStarts refused(1 << 30, EAGAIN, {"mv", "-n"});
    const FileErrorCode code = Install(target);
    const uint64_t paused = pauses.PausedMilliseconds();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, FileErrorInvalidParameter);
    // About ten seconds, and no more than one pause beyond them; each move
    // back was tried at least once.
    EXPECT_LE(paused, 11000u);
    EXPECT_GE(refused.Matching(), savedFiles);
    const std::string backup = tmp + "/ovtmp0";
    EXPECT_EQ(Differences(saved, SnapshotTree(backup)), "");
    EXPECT_EQ(Differences(leftInTarget, SnapshotTree(target)), "");
    EXPECT_NE(errors.find("Files that could not be put back are kept in " + backup + "/\n"), std::string::npos)
        << errors;
}

INSTANTIATE_TEST_SUITE_P(SavedFiles, LastingProcessLimitTest, ::testing::Values(3, 50));

// Mounts a small tmpfs at `path`; false when mounting is refused here. The
// fault test's TearDown unmounts it.
bool MountSmallFileSystem(const std::string& path, const char* size) {
    return mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("mode=0755,size=") + size).c_str()) == 0;
}

// Saves `bytes` at `path` as an editor does: a new file (mode 0644, modified
// at kNew + 50) renamed over whatever is there.
void SaveAsAnEditorDoes(const std::string& path, const std::string& bytes) {
    const std::string saved = path + ".swp";
    WriteOldFile(saved, bytes, kNew + 50);
    EXPECT_EQ(chmod(saved.c_str(), 0644), 0);
    EXPECT_EQ(rename(saved.c_str(), path.c_str()), 0);
}

// Returns once a change made now on the file system of `probe` (a free
// path, left free again) is stamped later than `time`: the file clock has
// passed it, at that file system's granularity.
void WaitUntilAChangeIsStampedAfter(const std::string& probe, const timespec& time) {
    const int descriptor = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0) << probe;
    struct stat entry {};
    while (futimens(descriptor, nullptr) == 0 && fstat(descriptor, &entry) == 0 &&
           (entry.st_ctim.tv_sec < time.tv_sec ||
            (entry.st_ctim.tv_sec == time.tv_sec && entry.st_ctim.tv_nsec <= time.tv_nsec))) {
        usleep(1000);
    }
    close(descriptor);
    unlink(probe.c_str());
}

// Makes a small ext4 file system in the file `image` and mounts it at `path`
// (the image is then unlinked: the loop device keeps it). Returns an empty
// text, or why that cannot be done here. The fault test's TearDown unmounts
// it.
std::string MountSmallExt4(const std::string& path, const std::string& image) {
    // Only root mounts a loop device; asked first, as an ordinary user's PATH
    // lacks mkfs.ext4 too, which would hide the real cause.
    if (geteuid() != 0) {
        return "needs root to mount a loop-device ext4 image as the target";
    }
    // Through PATH, else where the system keeps it.
    std::string mkfs;
    for (const char* candidate : {"", "/sbin/", "/usr/sbin/"}) {
        const std::string found = std::string(candidate) + "mkfs.ext4";
        if (std::system(("command -v '" + found + "' >/dev/null 2>&1").c_str()) == 0) {
            mkfs = found;
            break;
        }
    }
    if (mkfs.empty()) {
        return "mkfs.ext4 is not installed (not in PATH, /sbin or /usr/sbin)";
    }
    // Inodes of 256 bytes keep change times to the nanosecond.
    const std::string make = mkfs + " -q -F -I 256 '" + image + "' 4M >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        return "mkfs.ext4 could not make an ext4 image in the temporary directory";
    }
    const std::string mountLoop = "mount -o loop '" + image + "' '" + path + "' >/dev/null 2>&1";
    const bool mounted = std::system(mountLoop.c_str()) == 0;
    unlink(image.c_str());
    if (!mounted) {
        return "mounting a loop device as the target was refused here";
    }
    rmdir((path + "/lost+found").c_str());
    return chmod(path.c_str(), 0755) == 0 ? "" : "cannot set the mode of the mounted target";
}

// Makes the file system at `path` read-only; false when that is refused.
bool RemountReadOnly(const std::string& path) {
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Hostile file systems, kits and neighbours: each run must end with its code
// and change nothing but what the case names (bytes and times compared), with
// nothing of the run left in the target or in the temporary directory.
struct FaultCase {
    const char* name;
    // Lays out the target (and the temporary directory); returns an empty
    // text, or why the case cannot be made here.
    std::function<std::string(const std::string& target, const std::string& tmp)> prepare;
    std::vector<KitFixtureMember> members;
    FileErrorCode code;
    int32_t percent;
    // The one line on standard error that names the failure, with {target}
    // and {tmp} for the two directories; empty for a run that succeeds or is
    // cancelled, which writes none.
    std::string errorLine = "";
    // Bytes cut from the end of the kit's decompressed copy once the kit is
    // open (a kit whose data falls short does not open): the last member's
    // data ends early.
    size_t cut = 0;
    // What the run must leave different, as Differences lists it.
    std::string differences = "";
    // The bytes of files that another program made during the run (which
    // Differences names, but whose content it does not show), by path
    // relative to the scratch directory.
    std::vector<std::pair<std::string, std::string>> madeMeanwhile = {};
    // Another program or the user at work during the run: while the call
    // number `heldCall` of the utility `heldUtility` is held, `whileHeld`
    // acts on the disk or on the run's status.
    const char* heldUtility = nullptr;
    int heldCall = 1;
    std::function<void(const std::string& target, InstallStatus& status)> whileHeld = nullptr;
    // The cancel request, or the stop flag that a signal handler sets, is
    // set before the run.
    bool cancelled = false;
    bool signalled = false;
    // Run by a user who may not read the files that the case lays out (an
    // unprivileged user in a child process when the test runs as root).
    bool unprivileged = false;
    // The backup directory keeps a user's file, and standard error names it.
    bool keepsBackup = false;
    // The first `refusedStarts` starts of a utility whose arguments begin
    // with `refusedArguments` are refused, as a full process table refuses
    // them (EAGAIN).
    int refusedStarts = 0;
    std::vector<std::string> refusedArguments = {};
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const std::string kThreeMiB(3 * 1024 * 1024, 'u');

// Writes `path` until its file system is full.
void FillFileSystem(const std::string& path) {
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    const std::string rest(1, 'f');
    while (fwrite(rest.data(), 1, 1, file) == 1) {
    }
    fclose(file);
}

std::vector<FaultCase> FaultCases() {
    const auto blocked = [](const std::string& target) { WriteFileBytes(target + "/blocker", "a file"); };
    const KitFixtureMember failing = Member(u"blocker\\x.txt", "cannot be written");
    const std::string kBlocked = "{target}/blocker/x.txt: Not a directory";
    // The user's sub/x.txt, reached also as zz/x.txt through the link zz -> sub.
    const auto linkedSub = [blocked](const std::string& target, const std::string&) -> std::string {
        WriteOldFile(target + "/sub/x.txt", "the user's sub/x");
        EXPECT_EQ(symlink("sub", (target + "/zz").c_str()), 0);
        blocked(target);
        return "";
    };
    std::vector<FaultCase> cases = {
        // The older file does not fit into the temporary directory: the move
        // stops part-way and the user's file must stay whole.
        {"BackupIntoAFullTemporaryDirectory",
         [](const std::string& target, const std::string& tmp) -> std::string {
             WriteOldFile(target + "/big.dat", kThreeMiB);
             return MountSmallFileSystem(tmp, "2m") ? "" : "cannot mount a tmpfs as the temporary directory";
         },
         {Member(u"first.txt", "new"), Member(u"big.dat", "replacement")}, FileErrorNotFound, 50,
         "{target}/big.dat: No space left on device"},
        // The move copies the older file into the temporary directory and
        // cannot remove it from the read-only target: no duplicate may stay.
        {"ReadOnlyTarget",
         [](const std::string& target, const std::string&) -> std::string {
             if (!MountSmallFileSystem(target, "1m")) {
                 return "cannot mount a tmpfs as the target";
             }
             WriteOldFile(target + "/old.txt", "the user's file");
             if (!RemountReadOnly(target)) {
                 return "cannot make the target read-only";
             }
             return "";
         },
         {Member(u"old.txt", "replacement")}, FileErrorNotFound, 0, "{target}/old.txt: Read-only file system"},
        // The target's disk fills during the run: a larger older file must
        // come back although the run's own files took the room it needs.
        {"FullTarget",
         [](const std::string& target, const std::string&) -> std::string {
             if (!MountSmallFileSystem(target, "512k")) {
                 return "cannot mount a tmpfs as the target";
             }
             WriteOldFile(target + "/big.dat", std::string(200 * 1024, 'o'));
             return "";
         },
         {Member(u"big.dat", "small now"), Member(u"sub\\new.txt", std::string(4096, 'n')),
          Member(u"fill.dat", std::string(600 * 1024, 'f'))},
         FileErrorInvalidParameter, 66, "{target}/fill.dat: No space left on device"},
        // The kit's copy ends inside the member that replaces an older file.
        {"ExtractionFailsPartWay",
         [](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/cut.bin", "the older file");
             return "";
         },
         {Member(u"first.txt", "new"), Member(u"cut.bin", std::string(100000, 'c'))}, FileErrorInvalidData, 50,
         "{target}/cut.bin: the kit is damaged", 1000},
        // One file under two spellings, then a failure.
        {"DotComponentAlias",
         [blocked](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/x.txt", "the user's x");
             blocked(target);
             return "";
         },
         {Member(u"x.txt", "first"), Member(u".\\x.txt", "second", kNew + 10), failing}, FileErrorInvalidParameter, 66,
         kBlocked},
        {"RepeatedSeparatorAlias",
         [blocked](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/a/x.txt", "the user's a/x");
             blocked(target);
             return "";
         },
         {Member(u"a\\x.txt", "first"), Member(u"a\\\\x.txt", "second", kNew + 10), failing},
         FileErrorInvalidParameter, 66, kBlocked},
        // A link in the target makes two member names one file, in both orders.
        {"LinkAliasRealNameFirst",
         linkedSub,
         {Member(u"sub\\x.txt", "first"), Member(u"zz\\x.txt", "second", kNew + 10), failing},
         FileErrorInvalidParameter, 66, kBlocked},
        {"LinkAliasLinkFirst",
         linkedSub,
         {Member(u"zz\\x.txt", "first"), Member(u"sub\\x.txt", "second", kNew + 10), failing},
         FileErrorInvalidParameter, 66, kBlocked},
        // Only a regular file can be up to date or be replaced: these are
        // neither moved away nor written, whether newer or older than the
        // member.
        {"DirectoryAtAMemberPath",
         [](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/conf/inside.txt", "a file of the user's");
             SetModified(target + "/conf", kNew + 100);
             return "";
         },
         {Member(u"first.txt", "x"), Member(u"conf", "a file")}, FileErrorInvalidParameter, 50,
         "{target}/conf: Is a directory"},
        {"OlderDirectoryAtAMemberPath",
         [](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/conf/inside.txt", "a file of the user's");
             SetModified(target + "/conf", kOld);
             return "";
         },
         {Member(u"first.txt", "x"), Member(u"conf", "a file")}, FileErrorInvalidParameter, 50,
         "{target}/conf: Is a directory"},
        {"PipeAtAMemberPath",
         [](const std::string& target, const std::string&) -> std::string {
             EXPECT_EQ(mkfifo((target + "/pipe").c_str(), 0644), 0);
             SetModified(target + "/pipe", kNew + 100);
             return "";
         },
         {Member(u"first.txt", "x"), Member(u"pipe", "a file")}, FileErrorInvalidParameter, 50,
         "{target}/pipe: not a regular file"},
        {"LinkToADirectoryAtAMemberPath",
         [](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/real/inside.txt", "a file of the user's");
             SetModified(target + "/real", kNew + 100);
             EXPECT_EQ(symlink("real", (target + "/linked").c_str()), 0);
             return "";
         },
         {Member(u"first.txt", "x"), Member(u"linked", "a file")}, FileErrorInvalidParameter, 50,
         "{target}/linked: Is a directory"},
    };

    // A newer file that the user may not read (another user's, in a shared,
    // writable directory) is up to date all the same: its time is what
    // counts.
    FaultCase unreadable{"UnreadableNewerFile",
                         [](const std::string& target, const std::string& tmp) -> std::string {
                             WriteOldFile(target + "/newer.cfg", "the newer file", kNew + 100);
                             EXPECT_EQ(chmod((target + "/newer.cfg").c_str(), 0), 0);
                             EXPECT_EQ(chmod(target.c_str(), 0777), 0);
                             EXPECT_EQ(chmod(tmp.c_str(), 0777), 0);
                             EXPECT_EQ(chmod(tmp.substr(0, tmp.rfind('/')).c_str(), 0755), 0);
                             return "";
                         },
                         {Member(u"newer.cfg", "the kit's older file")}, FileErrorSuccess, 100};
    unreadable.unprivileged = true;
    cases.push_back(unreadable);

    // After a run that succeeded, a part file that a killed run left beside a
    // member's destination goes; other names of that look stay, and so does
    // a part file that a writer still holds locked (a run into a directory
    // below this target).
    FaultCase part{"PartFileOfAKilledRunGoesAfterASuccess",
                   [](const std::string& target, const std::string&) -> std::string {
                       for (const char* name : {".ovpartAbCd1234", ".ovpartAbCd123", ".ovpartAbCd12345",
                                                "sub/.ovpartWxYz9876", ".ovpartInUse001"}) {
                           WriteOldFile(target + "/" + name, "part of a member");
                       }
                       static int writerAtWork = -1;
                       if (writerAtWork >= 0) close(writerAtWork);
                       writerAtWork = open((target + "/.ovpartInUse001").c_str(), O_RDONLY | O_CLOEXEC);
                       if (writerAtWork < 0 || flock(writerAtWork, LOCK_EX) != 0) return "cannot lock a part file";
                       return "";
                   },
                   {Member(u"new.txt", "x")}, FileErrorSuccess, 100};
    part.differences = "lost: target/.ovpartAbCd1234\nleft behind: target/new.txt\n";
    cases.push_back(part);

    // A run that fails or is cancelled deletes no file of the part-file name
    // form, although it wrote into their directories: a killed run's, a
    // user's that happens to look like one, and one in a directory outside
    // the target that a link in the target leads to.
    const auto partFiles = [blocked](const std::string& target, const std::string&) -> std::string {
        WriteOldFile(target + "/.ovpartAbCd1234", "part of a member");
        WriteOldFile(target + "/.ovpartNotes123", "the user's notes");
        WriteOldFile(target + "/../outside/.ovpartQrSt5678", "part of a member");
        EXPECT_EQ(symlink("../outside", (target + "/linked").c_str()), 0);
        WriteOldFile(target + "/old.cfg", "the user's old.cfg");
        blocked(target);
        return "";
    };
    const std::vector<KitFixtureMember> intoPartFileDirectories = {Member(u"new.txt", "x"),
                                                                   Member(u"linked\\new.txt", "y")};
    FaultCase partFailed{"PartFilesStayAfterAFailedRun", partFiles, intoPartFileDirectories, FileErrorInvalidParameter,
                         66, kBlocked};
    partFailed.members.push_back(failing);
    cases.push_back(partFailed);
    FaultCase partCancelled{"PartFilesStayAfterACancelledRun", partFiles, intoPartFileDirectories, FileErrorCancelled,
                            66};
    partCancelled.members.push_back(Member(u"old.cfg", "replacement"));
    partCancelled.heldUtility = "mv";
    partCancelled.whileHeld = [](const std::string&, InstallStatus& status) { status.SetCancel(true); };
    cases.push_back(partCancelled);

    // A Cancel, or a signal to end, whose remaining members are all up to
    // date still undoes the run.
    const auto upToDate = [](const std::string& target, const std::string&) -> std::string {
        WriteOldFile(target + "/same.txt", "the same time", kNew);
        return "";
    };
    FaultCase cancelled{"CancelWithOnlyUpToDateMembersLeft", upToDate, {Member(u"same.txt", "kit")},
                        FileErrorCancelled, 0};
    cancelled.cancelled = true;
    cases.push_back(cancelled);
    FaultCase signalled{"SignalWithOnlyUpToDateMembersLeft", upToDate, {Member(u"same.txt", "kit")},
                        FileErrorCancelled, 0};
    signalled.signalled = true;
    cases.push_back(signalled);

    // A request that comes while a member is copied is answered before the
    // next member: the member in hand is undone too.
    const auto skippedAndReplaced = [](const std::string& target, const std::string&) -> std::string {
        WriteOldFile(target + "/skipped.txt", "newer on disk", kNew + 5);
        WriteOldFile(target + "/replaced.txt", "older");
        return "";
    };
    const std::vector<KitFixtureMember> threeMembers = {Member(u"skipped.txt", "kit"), Member(u"replaced.txt", "kit"),
                                                        Member(u"never.txt", "not reached")};
    FaultCase cancelDuringCopy{"CancelWhileAMemberIsCopied", skippedAndReplaced, threeMembers, FileErrorCancelled, 66};
    cancelDuringCopy.heldUtility = "mv";
    cancelDuringCopy.whileHeld = [](const std::string&, InstallStatus& status) { status.SetCancel(true); };
    cases.push_back(cancelDuringCopy);
    FaultCase signalDuringCopy{"SignalWhileAMemberIsCopied", skippedAndReplaced, threeMembers, FileErrorCancelled, 66};
    signalDuringCopy.heldUtility = "mv";
    signalDuringCopy.whileHeld = [](const std::string&, InstallStatus& status) { status.Stop().Request(SIGTERM); };
    cases.push_back(signalDuringCopy);

    // Another program writes into a directory that the run created: the
    // rollback removes the run's file and keeps the other one with its
    // directory.
    FaultCase foreign{"ForeignFileInACreatedDirectory",
                      [](const std::string& target, const std::string&) -> std::string {
                          WriteOldFile(target + "/old.txt", "the user's older file");
                          return "";
                      },
                      {Member(u"sub\\new.txt", "new"), Member(u"old.txt", "replacement"),
                       Member(u"cut.bin", std::string(100000, 'c'))},
                      FileErrorInvalidData, 66, "{target}/cut.bin: the kit is damaged", 1000};
    foreign.differences = "left behind: target/sub\nleft behind: target/sub/foreign.txt\n";
    foreign.heldUtility = "mv";
    foreign.whileHeld = [](const std::string& target, InstallStatus&) {
        WriteFileBytes(target + "/sub/foreign.txt", "another program's file");
    };
    cases.push_back(foreign);

    // The target is renamed during the run, and the run makes the old path
    // again for a later member: the user's saved file comes back into that
    // directory, which then stays.
    FaultCase renamed{"TargetRenamedDuringTheRun",
                      [](const std::string& target, const std::string&) -> std::string {
                          WriteOldFile(target + "/old.txt", "the user's old.txt");
                          WriteOldFile(target + "/y.txt", "the user's y.txt");
                          return "";
                      },
                      {Member(u"old.txt", "replacement"), Member(u"y.txt", "replacement y"),
                       Member(u"cut.bin", std::string(100000, 'c'))},
                      FileErrorInvalidData, 66, "{target}/cut.bin: the kit is damaged", 1000};
    renamed.differences = "lost: target/y.txt\nleft behind: target2\nleft behind: target2/old.txt\n"
                          "left behind: target2/y.txt\n";
    renamed.heldUtility = "mv";
    renamed.heldCall = 2;
    renamed.whileHeld = [](const std::string& target, InstallStatus&) {
        ASSERT_EQ(rename(target.c_str(), (target + "2").c_str()), 0);
    };
    cases.push_back(renamed);

    // A second run into a target that does not exist yet stalls before it
    // makes it; meanwhile a first run makes it and finishes. The second run's
    // rollback keeps the first run's install.
    FaultCase stalled{"SecondRunStalledBeforeItsDirectory",
                      [](const std::string& target, const std::string&) -> std::string {
                          EXPECT_EQ(rmdir(target.c_str()), 0);
                          return "";
                      },
                      {Member(u"second.txt", "second run"), Member(u"cut.bin", std::string(100000, 'c'))},
                      FileErrorInvalidData, 50, "{target}/cut.bin: the kit is damaged", 1000};
    stalled.differences = "left behind: target\nleft behind: target/first.txt\n";
    stalled.heldUtility = "mkdir";
    stalled.whileHeld = [](const std::string& target, InstallStatus&) {
        const std::string kitFile = target + ".first.oxd";
        KitFixture first;
        first.members = {Member(u"first.txt", "first run")};
        WriteKitFile(kitFile, first);
        KitArchive firstKit;
        ASSERT_EQ(firstKit.Open(Wide(kitFile)), 0u);
        InstallStatus firstStatus;
        firstStatus.StartJob(&firstKit, Wide(target));
        EXPECT_EQ(RunInstallOnce(&firstStatus), FileErrorSuccess);
        firstKit.Close();
        unlink(kitFile.c_str());
    };
    cases.push_back(stalled);

    // The target's disk fills while the run is held, the run fails, and a
    // saved file no longer fits back (its move from another file system is
    // cut short): nothing partial stays at the user's path, and the backup
    // directory keeps the whole file.
    FaultCase noRoom{"MoveBackIntoAFullTarget",
                     [](const std::string& target, const std::string&) -> std::string {
                         if (!MountSmallFileSystem(target, "8m")) {
                             return "cannot mount a tmpfs as the target";
                         }
                         WriteOldFile(target + "/big.cfg", std::string(5000000, 'b'));
                         WriteOldFile(target + "/y.cfg", "the user's y.cfg");
                         return "";
                     },
                     {Member(u"big.cfg", "small"), Member(u"y.cfg", "small y"), Member(u"sub\\new.txt", "new")},
                     FileErrorDiskFull, 66, "{target}/sub/new.txt: No space left on device"};
    noRoom.differences = "lost: target/big.cfg\nleft behind: target/filler\nleft behind: tmp/ovtmp0\n"
                         "left behind: tmp/ovtmp0/big.cfg\n";
    noRoom.heldUtility = "mkdir";
    noRoom.whileHeld = [](const std::string& target, InstallStatus&) { FillFileSystem(target + "/filler"); };
    noRoom.keepsBackup = true;
    cases.push_back(noRoom);
    // The same, but the user has saved a newer big.cfg meanwhile: it stays
    // whole, never replaced by the start of the older one.
    FaultCase newerNoRoom = noRoom;
    newerNoRoom.name = "NewerFileInAFullTarget";
    newerNoRoom.differences = "changed: target/big.cfg (file \"" + std::string(80, 'b') + "\"... (5000000 bytes) "
                              "modified 1600000000 mode 644 before, file \"the user's newer big.cfg\" modified "
                              "1700000050 mode 644 after)\nleft behind: target/filler\nleft behind: tmp/ovtmp0\n"
                              "left behind: tmp/ovtmp0/big.cfg\n";
    newerNoRoom.whileHeld = [](const std::string& target, InstallStatus&) {
        SaveAsAnEditorDoes(target + "/big.cfg", "the user's newer big.cfg");
        FillFileSystem(target + "/filler");
    };
    cases.push_back(newerNoRoom);

    // Another program makes sub/a.cfg after the run found the path empty,
    // while the run makes sub: it stays, and the run fails; also when a
    // signal to end comes at that moment.
    const auto appears = [](const std::string& target, InstallStatus&) {
        WriteOldFile(target + "/sub/a.cfg", "the user's a.cfg", kNew + 50);
    };
    for (const bool signal : {false, true}) {
        FaultCase appeared{signal ? "FileAppearsAtAMemberPathThenASignal" : "FileAppearsAtAMemberPath",
                           [](const std::string&, const std::string&) -> std::string { return ""; },
                           {Member(u"sub\\a.cfg", "the kit's a.cfg")}, FileErrorAlreadyExists, 0,
                           "{target}/sub/a.cfg: File exists"};
        appeared.differences = "left behind: target/sub\nleft behind: target/sub/a.cfg\n";
        appeared.madeMeanwhile = {{"target/sub/a.cfg", "the user's a.cfg"}};
        appeared.heldUtility = "mkdir";
        appeared.whileHeld = [appears, signal](const std::string& target, InstallStatus& status) {
            appears(target, status);
            if (signal) status.Stop().Request(SIGTERM);
        };
        cases.push_back(appeared);
    }

    // An editor saves a.cfg (a new file renamed over the run's) and another
    // program rewrites b.cfg, which the run wrote, in place; then a signal to
    // end. Both stay as they were saved; the user's older a.cfg, which cannot
    // go back, stays in the backup directory.
    FaultCase edited{"EditorSavesDuringTheRunThenASignal",
                     [](const std::string& target, const std::string&) -> std::string {
                         WriteOldFile(target + "/a.cfg", "a.cfg v1");
                         WriteOldFile(target + "/old.cfg", "the user's old.cfg");
                         EXPECT_EQ(chmod((target + "/a.cfg").c_str(), 0644), 0);
                         return "";
                     },
                     {Member(u"a.cfg", "the kit's a.cfg"), Member(u"b.cfg", "the kit's b.cfg"),
                      Member(u"old.cfg", "replacement")},
                     FileErrorCancelled, 66};
    edited.differences = "changed: target/a.cfg (file \"a.cfg v1\" modified 1600000000 mode 644 before, "
                         "file \"a.cfg v2\" modified 1700000050 mode 644 after)\n"
                         "left behind: target/b.cfg\nleft behind: tmp/ovtmp0\nleft behind: tmp/ovtmp0/a.cfg\n";
    edited.heldUtility = "mv";
    edited.heldCall = 2;
    edited.whileHeld = [](const std::string& target, InstallStatus& status) {
        SaveAsAnEditorDoes(target + "/a.cfg", "a.cfg v2");
        const int inPlace = open((target + "/b.cfg").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        EXPECT_GE(inPlace, 0);
        EXPECT_EQ(write(inPlace, "b.cfg, rewritten", 16), 16);
        close(inPlace);
        status.Stop().Request(SIGTERM);
    };
    edited.madeMeanwhile = {{"target/b.cfg", "b.cfg, rewritten"}};
    edited.keepsBackup = true;
    cases.push_back(edited);

    // The directory sub, whose files the run saved and replaced, is moved
    // away and a link to another directory takes its place; then a signal to
    // end. Nothing goes back through the link: the other directory keeps its
    // own x.cfg and gets no y.cfg, and the saved files stay in the backup
    // directory.
    FaultCase relinked{"DirectoryReplacedByALinkThenASignal",
                       [](const std::string& target, const std::string&) -> std::string {
                           WriteOldFile(target + "/sub/x.cfg", "the user's sub/x.cfg");
                           WriteOldFile(target + "/sub/y.cfg", "the user's sub/y.cfg");
                           WriteOldFile(target + "/z.cfg", "the user's z.cfg");
                           WriteOldFile(target + "/../other/x.cfg", "the other directory's own x.cfg");
                           EXPECT_EQ(chmod((target + "/sub").c_str(), 0755), 0);
                           return "";
                       },
                       {Member(u"sub\\x.cfg", "the kit's x.cfg"), Member(u"sub\\y.cfg", "the kit's y.cfg"),
                        Member(u"z.cfg", "the kit's z.cfg")},
                       FileErrorCancelled, 66};
    relinked.differences = "changed: target/sub (directory mode 755 before, link to \"../other\" mode 777 after)\n"
                           "lost: target/sub/x.cfg\nlost: target/sub/y.cfg\n"
                           "left behind: target/moved-sub\nleft behind: target/moved-sub/x.cfg\n"
                           "left behind: target/moved-sub/y.cfg\nleft behind: tmp/ovtmp0\n"
                           "left behind: tmp/ovtmp0/sub\nleft behind: tmp/ovtmp0/sub/x.cfg\n"
                           "left behind: tmp/ovtmp0/sub/y.cfg\n";
    relinked.heldUtility = "mv";
    relinked.heldCall = 3;
    relinked.whileHeld = [](const std::string& target, InstallStatus& status) {
        EXPECT_EQ(rename((target + "/sub").c_str(), (target + "/moved-sub").c_str()), 0);
        EXPECT_EQ(symlink("../other", (target + "/sub").c_str()), 0);
        status.Stop().Request(SIGTERM);
    };
    relinked.keepsBackup = true;
    cases.push_back(relinked);

    // Another program changes the run's new.cfg (by `change`, given its path
    // and what lstat found of the run's file) once a change is stamped later
    // than the run's write, so that the run's record of its file must tell
    // the two apart; then a signal to end: the changed file stays.
    const auto changedThenASignal = [](const char* name, decltype(FaultCase::prepare) prepare,
                                       std::function<void(const std::string& path, const struct stat& run)> change) {
        FaultCase c{name, std::move(prepare),
                    {Member(u"new.cfg", "the kit's new.cfg"), Member(u"old.cfg", "replacement")}, FileErrorCancelled,
                    50};
        c.differences = "left behind: target/new.cfg\n";
        c.madeMeanwhile = {{"target/new.cfg", "user-made new.cfg"}};
        c.heldUtility = "mv";
        c.whileHeld = [change](const std::string& target, InstallStatus& status) {
            const std::string path = target + "/new.cfg";
            struct stat run {};
            ASSERT_EQ(lstat(path.c_str(), &run), 0);
            // The probe lies outside the target, which may be an ext4 image
            // whose inode numbers it must not take.
            WaitUntilAChangeIsStampedAfter(target + "/../clock-probe", run.st_ctim);
            change(path, run);
            status.Stop().Request(SIGTERM);
        };
        return c;
    };

    // ext4 gives a file made right after one was deleted the inode number of
    // the deleted one. The user deletes the run's new.cfg and writes a new
    // one of the same size, with a later change time.
    cases.push_back(changedThenASignal(
        "InodeNumberReusedThenASignal",
        [](const std::string& target, const std::string& tmp) -> std::string {
            const std::string why = MountSmallExt4(target, tmp + "/ext4.img");
            if (!why.empty()) return why;
            WriteOldFile(target + "/old.cfg", "the user's old.cfg");
            return "";
        },
        [](const std::string& path, const struct stat& run) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            WriteFileBytes(path, "user-made new.cfg");
            struct stat user {};
            ASSERT_EQ(lstat(path.c_str(), &user), 0);
            EXPECT_EQ(user.st_ino, run.st_ino) << "the file system did not reuse the inode number";
            EXPECT_EQ(user.st_size, run.st_size);
        }));

    // The run's new.cfg is rewritten in place: same size, same modification
    // time, so that only the change time tells it from the run's file.
    cases.push_back(changedThenASignal(
        "SameSizeRewriteOfAWrittenFileThenASignal",
        [](const std::string& target, const std::string&) -> std::string {
            WriteOldFile(target + "/old.cfg", "the user's old.cfg");
            return "";
        },
        [](const std::string& path, const struct stat& run) {
            const int inPlace = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(inPlace, 0);
            EXPECT_EQ(write(inPlace, "user-made new.cfg", 17), 17);
            const timespec times[2] = {run.st_atim, run.st_mtim};
            EXPECT_EQ(futimens(inPlace, times), 0);
            close(inPlace);
            struct stat user {};
            ASSERT_EQ(lstat(path.c_str(), &user), 0);
            EXPECT_EQ(user.st_ino, run.st_ino);
            EXPECT_EQ(user.st_size, run.st_size);
            EXPECT_EQ(user.st_mtim.tv_sec, run.st_mtim.tv_sec);
            EXPECT_EQ(user.st_mtim.tv_nsec, run.st_mtim.tv_nsec);
            EXPECT_FALSE(user.st_ctim.tv_sec == run.st_ctim.tv_sec && user.st_ctim.tv_nsec == run.st_ctim.tv_nsec);
        }));

    // A run fails, and its rollback finds the user's old.cfg free to go
    // back; before the move back runs, another program saves a file there.
    // The move back does not replace it: it stays, and the user's old file
    // stays in the backup directory.
    FaultCase beforeMoveBack{"FileAppearsBeforeTheMoveBack",
                             [blocked](const std::string& target, const std::string&) -> std::string {
                                 WriteOldFile(target + "/old.cfg", "the user's old.cfg");
                                 blocked(target);
                                 return "";
                             },
                             {Member(u"old.cfg", "replacement"), failing}, FileErrorInvalidParameter, 50};
    beforeMoveBack.differences = "changed: target/old.cfg (file \"the user's old.cfg\" modified 1600000000 mode 644 "
                                 "before, file \"saved meanwhile\" modified 1700000050 mode 644 after)\n"
                                 "left behind: tmp/ovtmp0\nleft behind: tmp/ovtmp0/old.cfg\n";
    beforeMoveBack.madeMeanwhile = {{"target/old.cfg", "saved meanwhile"}, {"tmp/ovtmp0/old.cfg", "the user's old.cfg"}};
    beforeMoveBack.heldUtility = "mv";
    beforeMoveBack.heldCall = 2;
    beforeMoveBack.whileHeld = [](const std::string& target, InstallStatus&) {
        SaveAsAnEditorDoes(target + "/old.cfg", "saved meanwhile");
    };
    beforeMoveBack.errorLine = "{target}/blocker/x.txt: Not a directory";
    beforeMoveBack.keepsBackup = true;
    cases.push_back(beforeMoveBack);

    // The process limit refuses the first starts of the rollback's move back
    // for a moment: the move is started again, and the user's file is back.
    FaultCase refusedMoveBack{"MoveBackRefusedForAMomentByTheProcessLimit",
                              [blocked](const std::string& target, const std::string&) -> std::string {
                                  WriteOldFile(target + "/old.cfg", "the user's old.cfg");
                                  WriteOldFile(target + "/sub/old2.cfg", "the user's old2.cfg");
                                  blocked(target);
                                  return "";
                              },
                              {Member(u"old.cfg", "replacement"), Member(u"sub\\old2.cfg", "replacement 2"), failing},
                              FileErrorInvalidParameter, 66};
    refusedMoveBack.errorLine = "{target}/blocker/x.txt: Not a directory";
    refusedMoveBack.refusedStarts = 3;
    refusedMoveBack.refusedArguments = {"mv", "-n"};
    cases.push_back(refusedMoveBack);

    // Members whose names have the part-file form are the kit's files: the
    // sweep after a success keeps them, the one written (also where it sweeps
    // the same directory under another name, through the link zz) and the
    // one up to date, and removes only the killed run's part file.
    FaultCase partNamed{"MembersNamedLikePartFilesStayAfterASuccess",
                        [](const std::string& target, const std::string&) -> std::string {
                            WriteOldFile(target + "/sub/.ovpartWxYz9876", "part of a member");
                            WriteOldFile(target + "/.ovpartNewer123", "newer on disk", kNew + 100);
                            EXPECT_EQ(symlink("sub", (target + "/zz").c_str()), 0);
                            return "";
                        },
                        {Member(u"sub\\.ovpartAbCd1234", "a member"), Member(u"zz\\new.txt", "y"),
                         Member(u".ovpartNewer123", "the kit's"), Member(u"new.txt", "x")},
                        FileErrorSuccess, 100};
    partNamed.differences = "lost: target/sub/.ovpartWxYz9876\nleft behind: target/new.txt\n"
                            "left behind: target/sub/.ovpartAbCd1234\nleft behind: target/sub/new.txt\n";
    partNamed.madeMeanwhile = {{"target/sub/.ovpartAbCd1234", "a member"}};
    cases.push_back(partNamed);

    // The same, for members that the run keeps because the user's file is
    // newer, while the link zz -> sub makes the sweep meet sub twice: once
    // as zz, where the run wrote new.txt, and once as sub, where it wrote
    // other.txt. The user's sub/.ovpartAbCd1234 (met as zz/.ovpartAbCd1234)
    // and the user's file of the member zz/.ovpartQrSt5678 (met as
    // sub/.ovpartQrSt5678) stay; the killed run's part file goes, once.
    FaultCase keptNamed{"KeptMembersNamedLikePartFilesStayThroughALink",
                        [](const std::string& target, const std::string&) -> std::string {
                            WriteOldFile(target + "/sub/.ovpartAbCd1234", "the user's newer edit", 1800000000);
                            WriteOldFile(target + "/sub/.ovpartQrSt5678", "the user's other edit", 1800000000);
                            WriteOldFile(target + "/sub/.ovpartWxYz9876", "part of a member");
                            EXPECT_EQ(symlink("sub", (target + "/zz").c_str()), 0);
                            return "";
                        },
                        {Member(u"sub\\.ovpartAbCd1234", "the kit's"), Member(u"zz\\new.txt", "y"),
                         Member(u"zz\\.ovpartQrSt5678", "the kit's"), Member(u"sub\\other.txt", "z")},
                        FileErrorSuccess, 100};
    keptNamed.differences = "lost: target/sub/.ovpartWxYz9876\nleft behind: target/sub/new.txt\n"
                            "left behind: target/sub/other.txt\n";
    cases.push_back(keptNamed);

    // The sweep stays inside the target: a directory that a link in the
    // target leads out to keeps its files of the part-file form, although the
    // run wrote a member into it.
    FaultCase linkedOut{"ASuccessSweepsNoDirectoryOutsideTheTarget",
                        [](const std::string& target, const std::string&) -> std::string {
                            WriteOldFile(target + "/../outside/.ovpartQrSt5678", "part of a member");
                            EXPECT_EQ(symlink("../outside", (target + "/linked").c_str()), 0);
                            return "";
                        },
                        {Member(u"linked\\new.txt", "y"), Member(u"new.txt", "x")}, FileErrorSuccess, 100};
    linkedOut.differences = "left behind: outside/new.txt\nleft behind: target/new.txt\n";
    cases.push_back(linkedOut);
    return cases;
}

class FaultTest : public FailedRunTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void TearDown() override {
        // Mounts made by a case; one that was not made fails harmlessly.
        umount2(tmp.c_str(), MNT_DETACH);
        umount2(target.c_str(), MNT_DETACH);
        FailedRunTest::TearDown();
    }

    // What one run ended with, as the status shows it.
    struct Outcome {
        FileErrorCode code = 1;
        int32_t posted = -1;
        int32_t percent = -1;
        bool finishText = false;
        bool errorText = false;
    };

    Outcome ReadOutcome(FileErrorCode code) {
        Outcome outcome;
        outcome.code = code;
        WideString message;
        status.GetProgress(outcome.posted, message, outcome.percent);
        outcome.finishText = message == LoadResourceString("IDS_INSTALL_FINISH");
        outcome.errorText = message == LoadResourceString("IDS_INSTALL_ERROR");
        return outcome;
    }

    // The run of case c, as the case asks for it.
    Outcome RunCase(const FaultCase& c) {
        const testing_support::RefusedStarts refused(c.refusedStarts, EAGAIN, c.refusedArguments);
        status.StartJob(&kit, Wide(target));
        status.SetCancel(c.cancelled);
        if (c.signalled) {
            // As the signal handler sets it.
            status.Stop().Request(SIGTERM);
        }
        if (c.unprivileged && geteuid() == 0) {
            return RunAsNobody();
        }
        if (c.heldUtility == nullptr) {
            return ReadOutcome(engine.Run(&status));
        }
        const UtilityHold hold(aside.Path(), c.heldUtility, c.heldCall);
        FileErrorCode code = 1;
        std::thread run([&] { code = engine.Run(&status); });
        const bool wasHeld = hold.WaitUntilHeld();
        if (wasHeld) {
            c.whileHeld(target, status);
        }
        hold.Release();
        run.join();
        EXPECT_TRUE(wasHeld) << "the run never reached the held " << c.heldUtility;
        return ReadOutcome(code);
    }

    // Runs the job in a child process that has become the unprivileged user
    // nobody, which sends its outcome back.
    Outcome RunAsNobody() {
        const ChildReport<Outcome> report =
            ReportFromChild<Outcome>([&] { return ReadOutcome(engine.Run(&status)); }, ChildIdentity::Unprivileged);
        EXPECT_TRUE(report.value) << report.How();
        return report.value.value_or(Outcome{});
    }

    ScratchDirectory aside;  // the held utility, outside the compared tree
};

TEST_P(FaultTest, ARunChangesNothingButWhatTheCaseNames) {
    const FaultCase& c = GetParam();
    mkdir(target.c_str(), 0755);
    const std::string why = c.prepare(target, tmp);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    KitFixture fixture;
    fixture.members = c.members;
    const std::string container = BuildKitContainer(fixture);
    WriteRawFile(kitPath, RawDeflate(container));
    ASSERT_EQ(kit.Open(Wide(kitPath)), 0u);
    if (c.cut != 0) {
        ASSERT_EQ(truncate(Narrow(kit.TempFile()).c_str(), static_cast<off_t>(container.size() - c.cut)), 0);
    }
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    testing::internal::CaptureStderr();
    const Outcome outcome = RunCase(c);
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome.code, c.code) << FileErrorName(outcome.code);
    EXPECT_EQ(outcome.posted, static_cast<int32_t>(c.code));
    EXPECT_EQ(outcome.percent, c.percent);
    EXPECT_TRUE(c.code == FileErrorSuccess ? outcome.finishText : outcome.errorText);
    EXPECT_EQ(Differences(before, SnapshotTree(scratch.Path())), c.differences);
    for (const auto& [path, bytes] : c.madeMeanwhile) {
        EXPECT_EQ(PathExists(scratch / path) ? ReadFileBytes(scratch / path) : "(missing)", bytes) << path;
    }
    const std::string backupNamed = tmp + "/ovtmp0/";
    EXPECT_EQ(errors.find(backupNamed) != std::string::npos, c.keepsBackup) << errors;
    // Every other line names the failure: one for a failed run, none else.
    std::vector<std::string> failureLines;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Files that could not be put back are kept in ", 0) != 0) {
            failureLines.push_back(line);
        }
    }
    std::string expected = c.errorLine;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{target}", target}, {"{tmp}", tmp}}) {
        for (size_t at; (at = expected.find(name)) != std::string::npos;) {
            expected.replace(at, name.size(), value);
        }
    }
    EXPECT_EQ(failureLines, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A link to a regular file stands for that file: newer, it is up to date.
TEST_F(InstallEngineTest, ALinkToANewerFileIsUpToDate) {
    WriteOldFile(target + "/real.txt", "newer on disk", kNew + 100);
    ASSERT_EQ(symlink("real.txt", (target + "/linked.txt").c_str()), 0);
    KitFixture fixture;
    fixture.members = {Member(u"linked.txt", "kit")};
    OpenKit(fixture);

    ASSERT_EQ(Install(target), FileErrorSuccess);

    EXPECT_EQ(ReadFileBytes(target + "/linked.txt"), "newer on disk");
    EXPECT_TRUE(PathExists(target + "/linked.txt"));
}

// The process is killed while a large member is written: whatever the
// moment, the destination is missing or holds the whole member, never a
// part that a later run would take for an up-to-date file.
TEST_F(InstallEngineTest, ADestinationNeverHoldsPartOfAMember) {
    const std::string content(64 * 1024 * 1024, 'm');
    KitFixture fixture;
    fixture.members = {Member(u"large.bin", content)};
    OpenKit(fixture);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);

    ReportingChild<FileErrorCode> child([&] { return Install(target); });
    ASSERT_TRUE(child.Started());
    // Kill as soon as anything shows up in the target (at most a minute).
    for (int waited = 0; waited < 60000 && SnapshotTree(target).empty(); ++waited) {
        usleep(1000);
    }
    child.Kill();
    const testing_support::ChildEnd end = child.Wait().end;
    ASSERT_TRUE(end.Ended()) << end.Describe();

    const std::string destination = target + "/large.bin";
    if (PathExists(destination)) {
        struct stat entry {};
        ASSERT_EQ(stat(destination.c_str(), &entry), 0);
        EXPECT_EQ(entry.st_size, static_cast<off_t>(content.size())) << "a part of the member at its destination";
        EXPECT_EQ(entry.st_mtime, kNew);
    }
}

// While one run holds the target, a second run into it fails at once and
// changes nothing; the first run then ends as it would alone.
TEST_F(InstallEngineTest, ASecondRunIntoATargetInUseFailsAndChangesNothing) {
    WriteOldFile(target + "/old.txt", "older");
    KitFixture first;
    first.members = {Member(u"old.txt", "first run")};
    OpenKit(first);
    const UtilityHold hold(scratch.Path(), "mv");

    FileErrorCode firstCode = 1;
    std::thread firstRun([&] { firstCode = Install(target); });
    const bool wasHeld = hold.WaitUntilHeld();

    KitArchive secondKit;
    KitFixture second;
    second.members = {Member(u"second.txt", "second run")};
    WriteKitFile(scratch / "second.oxd", second);
    ASSERT_EQ(secondKit.Open(Wide(scratch / "second.oxd")), 0u);
    InstallStatus secondStatus;
    secondStatus.StartJob(&secondKit, Wide(target));
    InstallEngine secondEngine;
    // The first run is held meanwhile and writes nothing.
    testing::internal::CaptureStderr();
    const FileErrorCode secondCode = secondEngine.Run(&secondStatus);
    const std::string secondErrors = testing::internal::GetCapturedStderr();
    const bool secondWrote = PathExists(target + "/second.txt");

    hold.Release();
    firstRun.join();

    ASSERT_TRUE(wasHeld) << "the first run never reached its backup";
    EXPECT_EQ(secondCode, FileErrorSharingViolation);
    EXPECT_EQ(secondErrors, target + ": in use by another run of the installer\n");
    int32_t code = -1;
    WideString message;
    int32_t percent = -1;
    secondStatus.GetProgress(code, message, percent);
    EXPECT_EQ(code, static_cast<int32_t>(FileErrorSharingViolation));
    EXPECT_TRUE(message == LoadResourceString("IDS_INSTALL_ERROR"));
    EXPECT_FALSE(secondWrote);
    EXPECT_EQ(firstCode, FileErrorSuccess);
    EXPECT_EQ(ReadFileBytes(target + "/old.txt"), "first run");
    EXPECT_FALSE(PathExists(target + "/second.txt"));
    EXPECT_TRUE(NoBackupDirectory());
}

}  // namespace
