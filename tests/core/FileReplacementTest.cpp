// Tests of ReplaceFileContents: for each kind of file that can stand at the
// path, the way it is replaced (a new file renamed over it, or the file
// rewritten in place), what is refused, and what a failed write leaves.
#include "core/FileReplacement.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/FailureReport.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TreeSnapshot.h"

void PrintTo(FileReplaceResult result, std::ostream* out) {
    switch (result) {
        case FileReplaceResult::Replaced:
            *out << "Replaced";
            return;
        case FileReplaceResult::Refused:
            *out << "Refused";
            return;
        case FileReplaceResult::NotWritten:
            *out << "NotWritten";
            return;
    }
    *out << "FileReplaceResult " << static_cast<int>(result);
}

namespace {

using testing_support::ChildIdentity;
using testing_support::ChildReport;
using testing_support::Differences;
using testing_support::NobodyId;
using testing_support::ReportFromChild;
using testing_support::RunningAsRoot;
using testing_support::ScratchDirectory;
using testing_support::SnapshotTree;
using testing_support::TreeSnapshot;
using testing_support::WriteFileBytes;

// The size limit of the failed writes, in bytes.
constexpr rlim_t kSizeLimit = 1024;

std::string Lines(const std::string& line, size_t count) {
    std::string text;
    while (count-- > 0) text += line;
    return text;
}

// About 2000 bytes, past the size limit: a write in place that the limit
// stops part-way has changed the first bytes, which must be put back.
const std::string kOldBytes = Lines("an old line\n", 2000 / 12) + "tail\n";
// Longer than the old bytes.
const std::string kLongBytes = Lines("a new line\n", 3000 / 11);
// Shorter than the old bytes, and past the size limit.
const std::string kShorterPastTheLimit = Lines("new\n", 1500 / 4);
// Shorter than the old bytes: a file rewritten in place must shrink.
const std::string kShortBytes = "new\n";

// The exit status of a child that could not set its file size limit.
constexpr int kSizeLimitNotSet = 2;

// What a case expects of the replacement, beyond its result.
enum class Effect {
    // Replaced by a new file: the file holds the new bytes under a new
    // identity, with the old file's permission bits (a new file's default
    // bits when there was none); nothing else in the directory changed.
    NewFile,
    // Replaced in place: the file keeps its identity, owner, group, mode and
    // names, and every name shows the new bytes at their length.
    SameFile,
    // Refused: nothing below the directory changed at all.
    NothingChanged,
    // Not written: every name of the file holds the old bytes at the old
    // length, and no other file was left in the directory.
    OldBytesKept,
};

FileReplaceResult ResultOf(Effect effect) {
    switch (effect) {
        case Effect::NewFile:
        case Effect::SameFile:
            return FileReplaceResult::Replaced;
        case Effect::NothingChanged:
            return FileReplaceResult::Refused;
        case Effect::OldBytesKept:
            return FileReplaceResult::NotWritten;
    }
    return FileReplaceResult::Refused;
}

// One thing that stands below the directory before the replacement.
struct Entry {
    enum Kind { File, Directory, Link, SecondName, Pipe };
    Kind kind;
    const char* path;
    // A file's permission bits; its bytes are kOldBytes.
    mode_t mode = 0644;
    // What a link points to, or the existing name that a second name gets.
    const char* target = nullptr;
    // Given to nobody when the test runs as root: the user an unprivileged
    // child runs as, and for root another user. The test's own user keeps
    // it otherwise.
    bool nobodys = false;
};

Entry OldFile(const char* path, mode_t mode, bool nobodys = false) { return {Entry::File, path, mode, nullptr, nobodys}; }
Entry LinkTo(const char* path, const char* target) { return {Entry::Link, path, 0, target}; }
Entry SecondNameOf(const char* path, const char* existing) { return {Entry::SecondName, path, 0, existing}; }
Entry DirectoryAt(const char* path) { return {Entry::Directory, path}; }

void Make(const std::string& directory, const Entry& entry) {
    const std::string path = directory + "/" + entry.path;
    switch (entry.kind) {
        case Entry::File:
            WriteFileBytes(path, kOldBytes);
            ASSERT_EQ(chmod(path.c_str(), entry.mode), 0) << path;
            break;
        case Entry::Directory:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
            break;
        case Entry::Link:
            ASSERT_EQ(symlink(entry.target, path.c_str()), 0) << path;
            break;
        case Entry::SecondName:
            ASSERT_EQ(link((directory + "/" + entry.target).c_str(), path.c_str()), 0) << path;
            break;
        case Entry::Pipe:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
            break;
    }
    if (entry.nobodys && RunningAsRoot()) {
        ASSERT_EQ(lchown(path.c_str(), NobodyId, NobodyId), 0) << path;
    }
}

struct Case {
    const char* name;
    std::vector<Entry> before;  // in the order they are made
    const char* path;           // what is replaced, relative to the directory ("" passes the empty path)
    const char* file;           // the file that gets (or keeps) the bytes, relative to the directory
    Effect effect;
    const std::string* bytes = &kLongBytes;
    const char* alsoNamed = nullptr;  // a second name of the file
    ChildIdentity identity = ChildIdentity::Caller;
    // A path that has the mode `restrictedMode` while the replacement runs
    // (and its own mode again for the snapshots, so that they can be read).
    const char* restricted = nullptr;
    mode_t restrictedMode = 0;
    rlim_t sizeLimit = RLIM_INFINITY;
    // Only root can give a file to another user.
    bool needsRoot = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const ChildIdentity kCaller = ChildIdentity::Caller;
const ChildIdentity kUnprivileged = ChildIdentity::Unprivileged;

std::vector<Case> Cases() {
    const std::vector<Entry> oneName = {OldFile("a.cfg", 0640)};
    const std::vector<Entry> twoNames = {OldFile("a.cfg", 0640), SecondNameOf("b.cfg", "a.cfg")};
    const std::vector<Entry> linked = {OldFile("real.cfg", 0600), LinkTo("link.cfg", "real.cfg")};
    return {
        // Renamed into place.
        {"MissingFileIsCreated", {}, "a.cfg", "a.cfg", Effect::NewFile},
        {"FileWithOneNameIsRenamedOverKeepingItsMode", oneName, "a.cfg", "a.cfg", Effect::NewFile},
        {"LinkStaysAndItsFileIsReplaced", linked, "link.cfg", "real.cfg", Effect::NewFile},
        {"LinkToALinkIsFollowedToTheFile",
         {OldFile("real.cfg", 0600), LinkTo("inner.cfg", "real.cfg"), LinkTo("outer.cfg", "inner.cfg")},
         "outer.cfg", "real.cfg", Effect::NewFile},
        // A relative target is read from the link's directory, not from the
        // working directory.
        {"RelativeLinkLeadsFromItsOwnDirectory",
         {OldFile("real.cfg", 0644), DirectoryAt("sub"), LinkTo("sub/link.cfg", "../real.cfg")}, "sub/link.cfg",
         "real.cfg", Effect::NewFile},
        {"DanglingLinkGivesTheFileWhereItsTargetWouldBe", {LinkTo("link.cfg", "made.cfg")}, "link.cfg", "made.cfg",
         Effect::NewFile},
        // Rewritten in place.
        {"SecondNameKeepsSharingTheFile", twoNames, "a.cfg", "a.cfg", Effect::SameFile, &kLongBytes, "b.cfg"},
        {"FileRewrittenInPlaceShrinksToTheNewBytes", twoNames, "b.cfg", "b.cfg", Effect::SameFile, &kShortBytes,
         "a.cfg"},
        {"FileOfAnotherUserKeepsItsOwner", {OldFile("a.cfg", 0664, true)}, "a.cfg", "a.cfg", Effect::SameFile,
         &kLongBytes, nullptr, kCaller, nullptr, 0, RLIM_INFINITY, true},
        {"FileInADirectoryThatRefusesNewFilesIsRewritten", {DirectoryAt("locked"), OldFile("locked/a.cfg", 0644, true)},
         "locked/a.cfg", "locked/a.cfg", Effect::SameFile, &kLongBytes, nullptr, kUnprivileged, "locked", 0555},
        // Refused.
        {"EmptyPath", {}, "", "", Effect::NothingChanged},
        {"LoopOfTwoLinks", {LinkTo("a.cfg", "b.cfg"), LinkTo("b.cfg", "a.cfg")}, "a.cfg", "a.cfg",
         Effect::NothingChanged},
        {"LinkToItself", {LinkTo("self.cfg", "self.cfg")}, "self.cfg", "self.cfg", Effect::NothingChanged},
        {"MissingDirectory", {}, "missing/a.cfg", "missing/a.cfg", Effect::NothingChanged},
        {"DanglingLinkIntoAMissingDirectory", {LinkTo("link.cfg", "missing/a.cfg")}, "link.cfg", "link.cfg",
         Effect::NothingChanged},
        {"DirectoryBehindARegularFile", {OldFile("plain", 0644)}, "plain/a.cfg", "plain", Effect::NothingChanged},
        {"DirectoryThatCannotBeSearched", {DirectoryAt("sub"), OldFile("sub/a.cfg", 0666, true)}, "sub/a.cfg",
         "sub/a.cfg", Effect::NothingChanged, &kLongBytes, nullptr, kUnprivileged, "sub", 0},
        {"Directory", {DirectoryAt("a.cfg")}, "a.cfg", "a.cfg", Effect::NothingChanged},
        {"NamedPipe", {{Entry::Pipe, "a.cfg"}}, "a.cfg", "a.cfg", Effect::NothingChanged},
        {"FileThisUserMayNotWrite", {OldFile("a.cfg", 0444, true)}, "a.cfg", "a.cfg", Effect::NothingChanged,
         &kLongBytes, nullptr, kUnprivileged},
        // Its old bytes could not be put back after a failed write.
        {"FileForInPlaceThatThisUserMayNotRead", {OldFile("a.cfg", 0600, true), SecondNameOf("b.cfg", "a.cfg")},
         "a.cfg", "a.cfg", Effect::NothingChanged, &kLongBytes, "b.cfg", kUnprivileged, "a.cfg", 0200},
        // Not written: the new bytes pass the file size limit.
        {"FailedNewFileLeavesNothing", {}, "a.cfg", "a.cfg", Effect::OldBytesKept, &kLongBytes, nullptr, kCaller,
         nullptr, 0, kSizeLimit},
        {"FailedRenameLeavesTheOldFile", oneName, "a.cfg", "a.cfg", Effect::OldBytesKept, &kLongBytes, nullptr,
         kCaller, nullptr, 0, kSizeLimit},
        {"FailedWriteInPlaceLeavesTheOldBytes", twoNames, "a.cfg", "a.cfg", Effect::OldBytesKept, &kLongBytes,
         "b.cfg", kCaller, nullptr, 0, kSizeLimit},
        {"WriteInPlaceStoppedPartWayPutsTheOldBytesBack", twoNames, "a.cfg", "a.cfg", Effect::OldBytesKept,
         &kShorterPastTheLimit, "b.cfg", kCaller, nullptr, 0, kSizeLimit},
    };
}

class FileReplacementTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // An unprivileged child must reach the directory.
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        const mode_t mask = umask(0);
        umask(mask);
        defaultMode = 0666 & ~mask;
    }

    ScratchDirectory scratch;
    mode_t defaultMode = 0644;
};

TEST_P(FileReplacementTest, KeepsThePromiseOfItsWay) {
    const Case& c = GetParam();
    const std::string dir = scratch / "d";
    if (c.needsRoot && !RunningAsRoot()) GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Any user may create files here, so that only the file itself (or the
    // restricted path) can stop an unprivileged child.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    for (const Entry& entry : c.before) {
        ASSERT_NO_FATAL_FAILURE(Make(dir, entry));
    }
    const std::string path = *c.path == '\0' ? std::string() : dir + "/" + c.path;
    const std::string file = dir + "/" + c.file;
    const std::string& bytes = *c.bytes;
    struct stat old {};
    const bool existed = stat(file.c_str(), &old) == 0;
    const TreeSnapshot before = SnapshotTree(dir);
    const std::string restricted = c.restricted != nullptr ? dir + "/" + c.restricted : std::string();
    struct stat unrestricted {};
    if (c.restricted != nullptr) {
        ASSERT_EQ(stat(restricted.c_str(), &unrestricted), 0);
        ASSERT_EQ(chmod(restricted.c_str(), c.restrictedMode), 0);
    }

    const ChildReport<FileReplaceResult> report = ReportFromChild<FileReplaceResult>(
        [&] {
            if (c.sizeLimit != RLIM_INFINITY) {
                // Past the limit a write fails as on a full disk, instead of
                // ending the child.
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.sizeLimit, c.sizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kSizeLimitNotSet);
            }
            return ReplaceFileContents(path, bytes);
        },
        c.identity);

    if (c.restricted != nullptr) {
        ASSERT_EQ(chmod(restricted.c_str(), unrestricted.st_mode & 07777), 0);
    }
    ASSERT_TRUE(report.value) << report.How();
    EXPECT_EQ(*report.value, ResultOf(c.effect));
    const TreeSnapshot after = SnapshotTree(dir);
    // What the directory should hold now: what it held before, with the
    // replaced names as the way of the case leaves them.
    TreeSnapshot expected = before;
    const auto expect = [&](const char* name, const std::string& held) {
        testing_support::TreeEntry& entry = expected[name];
        entry.kind = testing_support::TreeEntry::Kind::File;
        entry.bytes = held;
        if (!existed) entry.mode = defaultMode;
        const auto now = after.find(name);
        if (now != after.end()) entry.modified = now->second.modified;
    };
    struct stat now {};
    switch (c.effect) {
        case Effect::NewFile:
            expect(c.file, bytes);
            ASSERT_EQ(stat(file.c_str(), &now), 0);
            if (existed) {
                EXPECT_NE(now.st_ino, old.st_ino) << "the file was not replaced by a new one";
            }
            break;
        case Effect::SameFile:
            expect(c.file, bytes);
            if (c.alsoNamed != nullptr) expect(c.alsoNamed, bytes);
            ASSERT_EQ(stat(file.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced by a new one";
            EXPECT_EQ(now.st_uid, old.st_uid);
            EXPECT_EQ(now.st_gid, old.st_gid);
            EXPECT_EQ(now.st_nlink, old.st_nlink);
            break;
        case Effect::NothingChanged:
            break;
        case Effect::OldBytesKept:
            // Putting the old bytes back may count as a write.
            if (existed) expect(c.file, kOldBytes);
            if (c.alsoNamed != nullptr) expect(c.alsoNamed, kOldBytes);
            break;
    }
    EXPECT_EQ(Differences(expected, after), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, FileReplacementTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory in which this user may not create a file: a new file fails on
// that, with its reason; an existing file is written in place, and the
// refusal that led there is no failure of the save.
TEST(FileReplacementReason, ADirectoryThatRefusesNewFilesIsTheReasonOnlyWhenItStopsTheSave) {
    struct Outcome {
        FileReplaceResult result;
        char reason[120];
    };
    const struct {
        const char* name;
        bool fileExists;
        FileReplaceResult result;
        const char* reason;
    } cases[] = {
        {"no file yet", false, FileReplaceResult::Refused, "Permission denied"},
        {"a file to write in place", true, FileReplaceResult::Replaced, "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        // An unprivileged child must reach the directory, and own the file
        // when it exists.
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(Make(scratch.Path(), DirectoryAt("locked")));
        if (c.fileExists) {
            ASSERT_NO_FATAL_FAILURE(Make(scratch.Path(), OldFile("locked/a.cfg", 0644, true)));
        }
        const std::string dir = scratch / "locked";
        const std::string file = dir + "/a.cfg";
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        const ChildReport<Outcome> report = ReportFromChild<Outcome>(
            [&file] {
                Outcome outcome{};
                ClearFailureReason();
                outcome.result = ReplaceFileContents(file, kShortBytes);
                snprintf(outcome.reason, sizeof outcome.reason, "%s", FailureReason("(none)").c_str());
                return outcome;
            },
            ChildIdentity::Unprivileged);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_TRUE(report.value) << report.How();
        EXPECT_EQ(report.value->result, c.result);
        EXPECT_STREQ(report.value->reason, c.reason);
    }
}

}  // namespace
