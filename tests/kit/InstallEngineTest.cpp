// Tests of InstallEngine on real files: what a run installs, skips and
// records, and that every failed run leaves the disk exactly as it was.
#include "kit/InstallEngine.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/FileOperations.h"
#include "core/TextConversion.h"
#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "kit/KitWriter.h"
#include "localization/LanguageRegistry.h"
#include "tests/support/KitMembers.h"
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
using testing_support::SetModified;
using testing_support::SnapshotTree;
using testing_support::TreeSnapshot;
using testing_support::WriteFileBytes;

constexpr int64_t kOld = 1600000000;  // files on disk before the run
constexpr int64_t kNew = 1700000000;  // the kit's members: Member's default

using testing_support::Wide;
using testing_support::Narrow;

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

    void ExpectProgress(int32_t code, const char* key, int32_t percent) {
        int32_t postedCode = -1;
        WideString message;
        int32_t postedPercent = -1;
        status.GetProgress(postedCode, message, postedPercent);
        EXPECT_EQ(postedCode, code);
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

    ASSERT_EQ(Install(target), 0u);

    EXPECT_EQ(ReadFileBytes(target + "/older.txt"), "new");
    EXPECT_EQ(ModifiedSeconds(target + "/older.txt"), kNew);
    EXPECT_EQ(ReadFileBytes(target + "/same.txt"), "same time");
    EXPECT_EQ(ReadFileBytes(target + "/newer.txt"), "newer on disk");
    EXPECT_EQ(ReadFileBytes(target + "/a/b/c.txt"), "deep");
    EXPECT_EQ(ReadFileBytes(target + "/empty.txt"), "");
    ExpectProgress(0, "IDS_INSTALL_FINISH", 100);
    EXPECT_TRUE(NoBackupDirectory());

    // The existing target is not recorded; the missing parents are, top down.
    const std::vector<std::string> dirs = {tmp + "/ovtmp0", target + "/a", target + "/a/b"};
    ASSERT_EQ(Transaction().createdDirs.size(), dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
        EXPECT_EQ(Narrow(Transaction().createdDirs[i]), dirs[i]);
    }
    const std::vector<std::string> files = {target + "/a/b/c.txt", target + "/empty.txt"};
    ASSERT_EQ(Transaction().createdFiles.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(Narrow(Transaction().createdFiles[i]), files[i]);
    }
}

TEST_F(InstallEngineTest, AKitWithoutMembersMakesAndRemovesTheBackupDirectory) {
    OpenKit(KitFixture{});

    ASSERT_EQ(Install(target), 0u);

    EXPECT_EQ(Narrow(Transaction().backupDir), tmp + "/ovtmp0/");
    EXPECT_TRUE(NoBackupDirectory());
    EXPECT_FALSE(PathExists(target));
    ExpectProgress(0, "IDS_INSTALL_FINISH", 100);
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
        {"/", 0, {}},
        {"", 3, {}},
        {scratch.Path(), 0, {}},
        {scratch.Path() + "/", 0, {}},
        {scratch / "x/y/z/", 0, {scratch / "x", scratch / "x/y", scratch / "x/y/z"}},
        {scratch / "file/sub", 2, {}},
        {"c:/templates", 3, {}},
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

TEST_F(InstallEngineTest, ForgetCreatedFileRemovesTheFirstEqualEntryOnly) {
    ASSERT_EQ(engine.BeginTransaction(WideString()), 0u);
    for (const char* path : {"a", "b", "a", "c"}) {
        engine.RecordCreatedFile(Wide(path));
    }
    engine.ForgetCreatedFile(Wide("a"));
    engine.ForgetCreatedFile(Wide("missing"));
    std::string left;
    for (const WideString& file : Transaction().createdFiles) {
        left += Narrow(file);
    }
    EXPECT_EQ(left, "bac");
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

    EXPECT_EQ(engine.Rollback(87), 87u);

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

    EXPECT_EQ(Install(target), 87u);

    ExpectProgress(87, "IDS_INSTALL_ERROR", 80);
    ExpectNothingChanged(before);
    EXPECT_FALSE(PathExists(scratch / "victim.txt"));
}

TEST_F(FailedRunTest, AKitCutInsideALaterMemberRollsBack) {
    WriteOldFile(target + "/old.txt", "older");
    KitFixture fixture;
    fixture.members = {Member(u"old.txt", "replacement"), Member(u"new\\file.txt", "created"),
                       Member(u"cut.bin", std::string(4000, 'c'))};
    const std::string container = BuildKitContainer(fixture);
    WriteRawFile(kitPath, RawDeflate(container.substr(0, container.size() - 1000)));
    ASSERT_EQ(kit.Open(Wide(kitPath)), 0u);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target), 13u);

    ExpectProgress(13, "IDS_INSTALL_ERROR", 66);
    ExpectNothingChanged(before);
}

// The cancel request is answered after the next member that is copied, not
// after a skipped one.
TEST_F(FailedRunTest, ACancelRequestIsSeenAfterTheNextCopiedMember) {
    WriteOldFile(target + "/skipped.txt", "newer on disk", kNew + 5);
    WriteOldFile(target + "/replaced.txt", "older");
    KitFixture fixture;
    fixture.members = {Member(u"skipped.txt", "kit"), Member(u"replaced.txt", "kit"),
                       Member(u"never.txt", "not reached")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    status.StartJob(&kit, Wide(target));
    status.SetCancel(true);
    EXPECT_EQ(engine.Run(&status), 1223u);

    ExpectProgress(1223, "IDS_INSTALL_ERROR", 33);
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

    EXPECT_EQ(Install(target), 87u);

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

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(100);
        }
        const FileErrorCode code = Install(target);
        int32_t posted = -1;
        WideString message;
        int32_t percent = -1;
        status.GetProgress(posted, message, percent);
        _exit(code == 2 && posted == 2 && percent == 0 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    ASSERT_NE(WEXITSTATUS(wstatus), 100) << "cannot drop privileges";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    ExpectNothingChanged(before);
    chmod(target.c_str(), 0755);
}

// A directory where the kit has a file is neither moved away nor written.
TEST_F(FailedRunTest, ADirectoryAtAMemberPathIsKept) {
    WriteOldFile(target + "/conf/inside.txt", "a file of the user's");
    SetModified(target + "/conf", kOld);
    KitFixture fixture;
    fixture.members = {Member(u"first.txt", "x"), Member(u"conf", "a file in place of the directory")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target), 87u);

    ExpectNothingChanged(before);
}

// A target that did not exist is created, recorded and removed again.
TEST_F(FailedRunTest, AMissingTargetIsRemovedAgain) {
    KitFixture fixture;
    fixture.members = {Member(u"a\\b.txt", "x"), Member(u"a\\b.txt\\c", "below a file")};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target + "/new/templates"), 87u);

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
    EXPECT_EQ(code, 3u);
    ExpectProgress(3, "IDS_INSTALL_ERROR", 0);
    ExpectNothingChanged(before);
}

// A small file system mounted at the target. Unmounted on destruction.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, const char* size) : path_(path) {
        mkdir(path.c_str(), 0755);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("mode=0755,size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// The disk fills during the run. A larger older file must come back although
// the run's own files took the room it needs.
TEST_F(FailedRunTest, AFullDiskRollsBackEverything) {
    SmallFileSystem disk(target, "512k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    WriteOldFile(target + "/big.dat", std::string(200 * 1024, 'o'));
    KitFixture fixture;
    fixture.members = {Member(u"big.dat", "small now"), Member(u"sub\\new.txt", std::string(4096, 'n')),
                       Member(u"fill.dat", std::string(600 * 1024, 'f'))};
    OpenKit(fixture);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    const FileErrorCode code = Install(target);

    EXPECT_EQ(code, 87u);
    ExpectProgress(static_cast<int32_t>(code), "IDS_INSTALL_ERROR", 66);
    ExpectNothingChanged(before);
}

// Makes the file system at `path` read-only; false when that is refused.
bool RemountReadOnly(const std::string& path) {
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Hostile file systems and kits: each run must fail and leave every path as
// it was (bytes and times), with nothing of the run left in the target or in
// the temporary directory.
struct FaultCase {
    const char* name;
    // Lays out the target (and the temporary directory); returns an empty
    // text, or why the case cannot be made here.
    std::function<std::string(const std::string& target, const std::string& tmp)> prepare;
    std::vector<KitFixtureMember> members;
    FileErrorCode code;
    int32_t percent;
    // Bytes cut from the end of the kit's container: the last member's data
    // ends early.
    size_t cut = 0;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const std::string kThreeMiB(3 * 1024 * 1024, 'u');

std::vector<FaultCase> FaultCases() {
    const auto blocked = [](const std::string& target) { WriteFileBytes(target + "/blocker", "a file"); };
    const KitFixtureMember failing = Member(u"blocker\\x.txt", "cannot be written");
    // The user's sub/x.txt, reached also as zz/x.txt through the link zz -> sub.
    const auto linkedSub = [blocked](const std::string& target, const std::string&) -> std::string {
        WriteOldFile(target + "/sub/x.txt", "the user's sub/x");
        EXPECT_EQ(symlink("sub", (target + "/zz").c_str()), 0);
        blocked(target);
        return "";
    };
    return {
        // The older file does not fit into the temporary directory: the move
        // stops part-way and the user's file must stay whole.
        {"BackupIntoAFullTemporaryDirectory",
         [](const std::string& target, const std::string& tmp) -> std::string {
             WriteOldFile(target + "/big.dat", kThreeMiB);
             if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, "mode=0755,size=2m") != 0) {
                 return "cannot mount a tmpfs as the temporary directory";
             }
             return "";
         },
         {Member(u"first.txt", "new"), Member(u"big.dat", "replacement")}, 2, 50},
        // The move copies the older file into the temporary directory and
        // cannot remove it from the read-only target: no duplicate may stay.
        {"ReadOnlyTarget",
         [](const std::string& target, const std::string&) -> std::string {
             if (mount("tmpfs", target.c_str(), "tmpfs", 0, "mode=0755,size=1m") != 0) {
                 return "cannot mount a tmpfs as the target";
             }
             WriteOldFile(target + "/old.txt", "the user's file");
             if (!RemountReadOnly(target)) {
                 return "cannot make the target read-only";
             }
             return "";
         },
         {Member(u"old.txt", "replacement")}, 2, 0},
        // The kit ends inside the member that replaces an older file.
        {"ExtractionFailsPartWay",
         [](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/cut.bin", "the older file");
             return "";
         },
         {Member(u"first.txt", "new"), Member(u"cut.bin", std::string(100000, 'c'))}, 13, 50, 1000},
        // One file under two spellings, then a failure.
        {"DotComponentAlias",
         [blocked](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/x.txt", "the user's x");
             blocked(target);
             return "";
         },
         {Member(u"x.txt", "first"), Member(u".\\x.txt", "second", kNew + 10), failing}, 87, 66},
        {"RepeatedSeparatorAlias",
         [blocked](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/a/x.txt", "the user's a/x");
             blocked(target);
             return "";
         },
         {Member(u"a\\x.txt", "first"), Member(u"a\\\\x.txt", "second", kNew + 10), failing}, 87, 66},
        // A link in the target makes two member names one file, in both orders.
        {"LinkAliasRealNameFirst",
         linkedSub,
         {Member(u"sub\\x.txt", "first"), Member(u"zz\\x.txt", "second", kNew + 10), failing}, 87, 66},
        {"LinkAliasLinkFirst",
         linkedSub,
         {Member(u"zz\\x.txt", "first"), Member(u"sub\\x.txt", "second", kNew + 10), failing}, 87, 66},
        // Only a regular file can be up to date: these are newer than the
        // member and would otherwise be taken for it.
        {"DirectoryAtAMemberPath",
         [](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/conf/inside.txt", "a file of the user's");
             SetModified(target + "/conf", kNew + 100);
             return "";
         },
         {Member(u"first.txt", "x"), Member(u"conf", "a file")}, 87, 50},
        {"PipeAtAMemberPath",
         [](const std::string& target, const std::string&) -> std::string {
             EXPECT_EQ(mkfifo((target + "/pipe").c_str(), 0644), 0);
             SetModified(target + "/pipe", kNew + 100);
             return "";
         },
         {Member(u"first.txt", "x"), Member(u"pipe", "a file")}, 87, 50},
        {"LinkToADirectoryAtAMemberPath",
         [](const std::string& target, const std::string&) -> std::string {
             WriteOldFile(target + "/real/inside.txt", "a file of the user's");
             SetModified(target + "/real", kNew + 100);
             EXPECT_EQ(symlink("real", (target + "/linked").c_str()), 0);
             return "";
         },
         {Member(u"first.txt", "x"), Member(u"linked", "a file")}, 87, 50},
    };
}

class FaultTest : public FailedRunTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void TearDown() override {
        // Mounts made by a case; one that was not made fails harmlessly.
        umount2(tmp.c_str(), MNT_DETACH);
        umount2(target.c_str(), MNT_DETACH);
        FailedRunTest::TearDown();
    }
};

TEST_P(FaultTest, AFailedRunLeavesTheTargetAndTheTemporaryDirectoryAsTheyWere) {
    const FaultCase& c = GetParam();
    mkdir(target.c_str(), 0755);
    const std::string why = c.prepare(target, tmp);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    KitFixture fixture;
    fixture.members = c.members;
    const std::string container = BuildKitContainer(fixture);
    WriteRawFile(kitPath, RawDeflate(container.substr(0, container.size() - c.cut)));
    ASSERT_EQ(kit.Open(Wide(kitPath)), 0u);
    const TreeSnapshot before = SnapshotTree(scratch.Path());

    EXPECT_EQ(Install(target), c.code);

    ExpectProgress(static_cast<int32_t>(c.code), "IDS_INSTALL_ERROR", c.percent);
    ExpectNothingChanged(before);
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

    ASSERT_EQ(Install(target), 0u);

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

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        _exit(static_cast<int>(Install(target)));
    }
    // Kill as soon as anything shows up in the target (at most a minute).
    for (int waited = 0; waited < 60000 && SnapshotTree(target).empty(); ++waited) {
        usleep(1000);
    }
    kill(child, SIGKILL);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);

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
    const std::string held = scratch / "held";
    const std::string release = scratch / "release";
    const std::string bin = testing_support::WriteHeldUtility(scratch / "bin", "mv", held, release);
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);

    FileErrorCode firstCode = 1;
    std::thread firstRun([&] { firstCode = Install(target); });
    for (int waited = 0; waited < 600 && !PathExists(held); ++waited) {
        usleep(100000);
    }
    const bool wasHeld = PathExists(held);

    KitArchive secondKit;
    KitFixture second;
    second.members = {Member(u"second.txt", "second run")};
    WriteKitFile(scratch / "second.oxd", second);
    ASSERT_EQ(secondKit.Open(Wide(scratch / "second.oxd")), 0u);
    InstallStatus secondStatus;
    secondStatus.StartJob(&secondKit, Wide(target));
    InstallEngine secondEngine;
    const FileErrorCode secondCode = secondEngine.Run(&secondStatus);
    const bool secondWrote = PathExists(target + "/second.txt");

    WriteFileBytes(release, "");
    firstRun.join();
    setenv("PATH", path.c_str(), 1);

    ASSERT_TRUE(wasHeld) << "the first run never reached its backup";
    EXPECT_EQ(secondCode, FileErrorSharingViolation);
    int32_t code = -1;
    WideString message;
    int32_t percent = -1;
    secondStatus.GetProgress(code, message, percent);
    EXPECT_EQ(code, static_cast<int32_t>(FileErrorSharingViolation));
    EXPECT_TRUE(message == LoadResourceString("IDS_INSTALL_ERROR"));
    EXPECT_FALSE(secondWrote);
    EXPECT_EQ(firstCode, 0u);
    EXPECT_EQ(ReadFileBytes(target + "/old.txt"), "first run");
    EXPECT_FALSE(PathExists(target + "/second.txt"));
    EXPECT_TRUE(NoBackupDirectory());
}

}  // namespace
