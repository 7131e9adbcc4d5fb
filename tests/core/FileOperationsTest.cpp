// Tests of the path-based file operations: the temporary directory and
// temporary files, the utilities started without a shell, sizes, free space
// and the shell command helpers.
#include "core/FileOperations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/FailureReport.h"
#include "core/ProcessSignals.h"
#include "core/TextConversion.h"
#include "tests/support/CountedPauses.h"
#include "tests/support/LocaleVariables.h"
#include "tests/support/RefusedStarts.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SignalMasks.h"
#include "tests/support/TextHelpers.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::ScratchDirectory;
using testing_support::WriteFileBytes;
using testing_support::Differences;
using testing_support::SnapshotTree;
using testing_support::TreeSnapshot;

using testing_support::Wide;
using testing_support::Narrow;

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Sets or unsets TMPDIR for one test and puts the old value back.
class TmpdirOverride {
public:
    explicit TmpdirOverride(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        if (value) {
            setenv("TMPDIR", value->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ~TmpdirOverride() {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> saved_;
};

// Runs the test's working directory in `path` and returns to the old one.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) {
        char* old = getcwd(nullptr, 0);
        saved_ = old;
        free(old);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~WorkingDirectory() { EXPECT_EQ(chdir(saved_.c_str()), 0); }

private:
    std::string saved_;
};

TEST(TempDirectory, FollowsTmpdirWhenItNamesADirectory) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "plain", "");
    ASSERT_EQ(symlink(scratch.Path().c_str(), (scratch / "link").c_str()), 0);
    struct Case {
        const char* what;
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "/tmp/"},
        {"empty", std::string(), "/tmp/"},
        {"existing directory", scratch.Path(), scratch.Path() + "/"},
        {"trailing slash kept single", scratch.Path() + "/", scratch.Path() + "/"},
        {"link to a directory", scratch / "link", scratch / "link/"},
        {"plain file", scratch / "plain", "/tmp/"},
        {"missing path", scratch / "missing", "/tmp/"},
        {"root", std::string("/"), "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpdirOverride tmpdir(c.tmpdir);
        WideString directory = Wide("stale");
        EXPECT_EQ(GetTempDirectory(directory), FileErrorSuccess);
        EXPECT_EQ(Narrow(directory), c.expected);
    }
}

TEST(CreateTempFile, CreatesAnEmptyPrivateFileInTheGivenDirectory) {
    ScratchDirectory scratch;
    ScratchDirectory elsewhere;
    TmpdirOverride tmpdir(elsewhere.Path());
    const mode_t previous = umask(0);
    for (const std::string& given : {scratch.Path(), scratch.Path() + "/", scratch.Path() + "//"}) {
        SCOPED_TRACE(given);
        WideString name;
        ASSERT_EQ(CreateTempFile(Wide(given), Wide("qzt"), name), FileErrorSuccess);
        const std::string path = Narrow(name);
        const std::string head = scratch.Path() + "/qzt";
        ASSERT_EQ(path.compare(0, head.size(), head), 0) << path;
        const std::string suffix = path.substr(head.size());
        EXPECT_FALSE(suffix.empty());
        EXPECT_EQ(suffix.find('/'), std::string::npos);
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_size, 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);  // whatever the umask
    }
    umask(previous);
    WideString first, second;
    ASSERT_EQ(CreateTempFile(Wide(scratch.Path()), Wide("Osmer"), first), FileErrorSuccess);
    ASSERT_EQ(CreateTempFile(Wide(scratch.Path()), Wide("Osmer"), second), FileErrorSuccess);
    EXPECT_NE(Narrow(first), Narrow(second));
}

TEST(CreateTempFile, FailureStillStoresTheName) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "plain", "");
    struct Case {
        const char* what;
        std::string directory;
        std::string head;
    };
    const Case cases[] = {
        {"missing directory", scratch / "missing", scratch / "missing/qzt"},
        {"below a regular file", scratch / "plain", scratch / "plain/qzt"},
        {"empty directory names none, not the root", "", "/qzt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WideString name;
        EXPECT_EQ(CreateTempFile(Wide(c.directory), Wide("qzt"), name), FileErrorTempFileNotCreated);
        const std::string path = Narrow(name);
        EXPECT_EQ(path.compare(0, c.head.size(), c.head), 0) << path;
        EXPECT_GT(path.size(), c.head.size());
        EXPECT_FALSE(PathExists(path));
    }
}

TEST(CreateTempFile, UnwritableDirectoryGivesTempFileNotCreated) {
    ScratchDirectory scratch;
    // Unprivileged, the scratch directory (mode 0700, another owner when the
    // test runs as root) cannot be written.
    const bool root = testing_support::RunningAsRoot();
    const int status = testing_support::RunInChild(
        [&] {
            if (!root && chmod(scratch.Path().c_str(), 0500) != 0) return 2;
            WideString name;
            const FileErrorCode code = CreateTempFile(Wide(scratch.Path()), Wide("Osmer"), name);
            return code == FileErrorTempFileNotCreated && !name.IsEmpty() ? 0 : 1;
        },
        testing_support::ChildIdentity::Unprivileged);
    chmod(scratch.Path().c_str(), 0700);
    EXPECT_EQ(status, 0);
}

TEST(CreateDirectoryPath, CreatesParentsAndMapsFailure) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "plain", "");
    ASSERT_EQ(mkdir((scratch / "existing").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string path;
        FileErrorCode expected;
        bool directoryAfter;
    };
    const Case cases[] = {
        {"missing parents", scratch / "a/b/c", FileErrorSuccess, true},
        {"existing directory", scratch / "existing", FileErrorSuccess, true},
        {"trailing slash", scratch / "d/e/", FileErrorSuccess, true},
        {"below a regular file", scratch / "plain/sub", FileErrorNotFound, false},
        {"a regular file itself", scratch / "plain", FileErrorNotFound, false},
        {"empty path", "", FileErrorNotFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CreateDirectoryPath(Wide(c.path)), c.expected);
        if (!c.path.empty()) {
            EXPECT_EQ(IsDirectory(c.path), c.directoryAfter);
        }
    }
}

// Each way of placing a file, tried on its own: the file takes a free name,
// and nothing that stands at the name (a file, a directory, a link that
// leads nowhere) is ever replaced; then the disk is as it was.
TEST(PlaceNewFile, TakesOnlyAFreeNameWhicheverWayItPlaces) {
    struct Case {
        const char* what;
        // Makes what stands at `destination` before the call.
        std::function<void(const std::string& destination)> occupy;
        FileErrorCode expected;
    };
    const std::vector<Case> cases = {
        {"a free name", [](const std::string&) {}, FileErrorSuccess},
        {"a file", [](const std::string& destination) { WriteFileBytes(destination, "the user's file"); },
         FileErrorAlreadyExists},
        {"a directory", [](const std::string& destination) { ASSERT_EQ(mkdir(destination.c_str(), 0755), 0); },
         FileErrorAlreadyExists},
        {"a link that leads nowhere",
         [](const std::string& destination) { ASSERT_EQ(symlink("nowhere", destination.c_str()), 0); },
         FileErrorAlreadyExists},
        {"a missing directory", [](const std::string&) {}, FileErrorNotFound},
    };
    for (const PlaceMethod method : {PlaceMethod::NoReplaceRename, PlaceMethod::LinkThenUnlink,
                                     PlaceMethod::CheckedRename}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", method " + std::to_string(static_cast<int>(method)));
            ScratchDirectory scratch;
            const std::string source = scratch / ".part";
            const std::string destination = scratch / (c.expected == FileErrorNotFound ? "missing/file" : "file");
            WriteFileBytes(source, "new");
            c.occupy(destination);
            const TreeSnapshot before = SnapshotTree(scratch.Path());

            const FileErrorCode code = PlaceNewFile(MakeNarrowString(source.c_str()),
                                                    MakeNarrowString(destination.c_str()), method);

            EXPECT_EQ(code, c.expected) << FileErrorName(code);
            if (c.expected != FileErrorSuccess) {
                EXPECT_EQ(Differences(before, SnapshotTree(scratch.Path())), "");
                continue;
            }
            EXPECT_FALSE(PathExists(source));
            struct stat placed {};
            ASSERT_EQ(lstat(destination.c_str(), &placed), 0);
            EXPECT_EQ(ReadFileBytes(destination), "new");
            EXPECT_EQ(placed.st_nlink, 1u);
        }
    }
}

TEST(MoveFilePath, MovesReplacesAndReportsMissingSource) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "source", "new");
    WriteFileBytes(scratch / "target", "old");
    EXPECT_EQ(MoveFilePath(Wide(scratch / "source"), Wide(scratch / "target")), FileErrorSuccess);
    EXPECT_FALSE(PathExists(scratch / "source"));
    EXPECT_EQ(ReadFileBytes(scratch / "target"), "new");

    EXPECT_EQ(MoveFilePath(Wide(scratch / "missing"), Wide(scratch / "elsewhere")), FileErrorNotFound);
    EXPECT_FALSE(PathExists(scratch / "elsewhere"));
    EXPECT_EQ(MoveFilePath(Wide(""), Wide(scratch / "elsewhere")), FileErrorNotFound);
}

// The no-replace form moves into a free name and leaves whatever stands at
// the destination, and the file it would have replaced, as they are.
TEST(MoveFilePath, TheNoReplaceFormMovesOnlyIntoAFreeName) {
    const struct {
        const char* what;
        bool occupied;
    } cases[] = {{"a free name", false}, {"a file there", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "source", "saved");
        if (c.occupied) {
            WriteFileBytes(scratch / "target", "newer");
        }

        EXPECT_EQ(MoveFilePath(Wide(scratch / "source"), Wide(scratch / "target"), ExistingDestination::Keep),
                  FileErrorSuccess);

        EXPECT_EQ(PathExists(scratch / "source"), c.occupied);
        EXPECT_EQ(ReadFileBytes(scratch / "target"), c.occupied ? "newer" : "saved");
    }
}

// A utility that is killed before it ends has not done its work; its result
// must never read as a success.
TEST(MoveFilePath, UtilityKilledBySignalIsAFailure) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "bin/mv", "#!/bin/sh\nkill -KILL $$\n");
    ASSERT_EQ(chmod((scratch / "bin/mv").c_str(), 0755), 0);
    WriteFileBytes(scratch / "bin/mkdir", "#!/bin/sh\nkill -KILL $$\n");
    ASSERT_EQ(chmod((scratch / "bin/mkdir").c_str(), 0755), 0);
    WriteFileBytes(scratch / "source", "data");

    std::string savedPath = std::getenv("PATH");
    setenv("PATH", (scratch.Path() + "/bin:" + savedPath).c_str(), 1);
    FileErrorCode moved = MoveFilePath(Wide(scratch / "source"), Wide(scratch / "target"));
    FileErrorCode created = CreateDirectoryPath(Wide(scratch / "new/dir"));
    setenv("PATH", savedPath.c_str(), 1);

    EXPECT_EQ(moved, FileErrorNotFound);
    EXPECT_EQ(created, FileErrorNotFound);
    EXPECT_EQ(ReadFileBytes(scratch / "source"), "data");
}

// A utility must finish what it started whatever ends the installer: it is
// out of reach of a Ctrl-C or a hang-up sent to the installer's process
// group, inherits no blocked signal from the thread that starts it and none
// of the installer's own ignores, and has no terminal to wait on for an
// answer. A signal that the installer's caller ignored stays ignored in it.
struct UtilitySignalsCase {
    const char* name;
    int ignoredAtStart;  // by the caller, before the process starts; 0: none
};

void PrintTo(const UtilitySignalsCase& c, std::ostream* out) { *out << c.name; }

const UtilitySignalsCase kUtilitySignalsCases[] = {
    {"NothingIgnoredAtStart", 0},
    {"HangUpIgnoredAtStart", SIGHUP},
    {"PipeIgnoredAtStart", SIGPIPE},
};

class UtilitySignalsTest : public ::testing::TestWithParam<UtilitySignalsCase> {};

TEST_P(UtilitySignalsTest, UtilitiesRunDetachedFromTheInstallersSignalsAndTerminal) {
    ScratchDirectory scratch;
    const std::string report = scratch / "report";
    // Process group, own pid, blocked and ignored signals, and where its input
    // comes from.
    WriteFileBytes(scratch / "bin/rm", "#!/bin/sh\n"
                                       "set -- $(cat /proc/$$/stat)\n"
                                       "echo \"$5 $1\" > '" + report + "'\n"
                                       "grep -E '^Sig(Blk|Ign)' /proc/$$/status | tr -d '\\t' >> '" + report + "'\n"
                                       "readlink /proc/$$/fd/0 >> '" + report + "'\n");
    ASSERT_EQ(chmod((scratch / "bin/rm").c_str(), 0755), 0);
    const std::string path = scratch.Path() + "/bin:" + std::getenv("PATH");
    const int ignoredAtStart = GetParam().ignoredAtStart;
    // A process of its own, started as the installer is: nothing ignored but
    // what its caller ignored, recorded first.
    const int ran = testing_support::RunInChild([&] {
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
            std::signal(signalNumber, signalNumber == ignoredAtStart ? SIG_IGN : SIG_DFL);
        }
        RecordSignalsIgnoredAtStart();
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGINT);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        // As the installer ignores them.
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        setenv("PATH", path.c_str(), 1);
        return static_cast<int>(DeleteFilePath(Wide(scratch / "anything")));
    });
    ASSERT_EQ(ran, 0);

    const std::string lines = ReadFileBytes(report);
    const std::string group = lines.substr(0, lines.find(' '));
    const std::string pid = lines.substr(lines.find(' ') + 1, lines.find('\n') - lines.find(' ') - 1);
    EXPECT_EQ(group, pid) << "the utility shares the installer's process group";
    EXPECT_EQ(testing_support::StatusSignalMask(lines, "SigBlk:"), 0u) << lines;
    const uint64_t ignored = ignoredAtStart != 0 ? uint64_t{1} << (ignoredAtStart - 1) : 0;
    EXPECT_EQ(testing_support::StatusSignalMask(lines, "SigIgn:") & ~testing_support::kCLibrarySignalBits, ignored)
        << lines;
    EXPECT_NE(lines.find("/dev/null\n"), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(RemoveAndDelete, UtilitySignalsTest, ::testing::ValuesIn(kUtilitySignalsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveAndDelete, RemoveWhatExistsAndAlwaysReturnZero) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "tree/a/b/file", "x");
    WriteFileBytes(scratch / "file", "x");
    WriteFileBytes(scratch / "keep", "x");
    EXPECT_EQ(RemoveDirectoryTree(Wide(scratch / "tree")), FileErrorSuccess);
    EXPECT_FALSE(PathExists(scratch / "tree"));
    EXPECT_EQ(DeleteFilePath(Wide(scratch / "file")), FileErrorSuccess);
    EXPECT_FALSE(PathExists(scratch / "file"));
    EXPECT_EQ(RemoveDirectoryTree(Wide(scratch / "missing")), FileErrorSuccess);
    EXPECT_EQ(DeleteFilePath(Wide(scratch / "missing")), FileErrorSuccess);
    EXPECT_TRUE(PathExists(scratch / "keep"));
}

// When the process limit is reached for a moment, a start is refused with
// EAGAIN: every utility is started again until it runs. Another refusal is
// not a passing shortage, and fails at once.
TEST(UtilityStart, ARefusalForWantOfProcessesIsTriedAgain) {
    using testing_support::RefusedStarts;
    struct Case {
        const char* what;
        int error;
        std::function<FileErrorCode(const ScratchDirectory&)> run;
        // What shows on disk that the utility ran.
        std::function<bool(const ScratchDirectory&)> ran;
    };
    const auto moved = [](const ScratchDirectory& s) {
        return !PathExists(s / "source") && PathExists(s / "moved");
    };
    const std::vector<Case> cases = {
        {"mv", EAGAIN, [](const ScratchDirectory& s) { return MoveFilePath(Wide(s / "source"), Wide(s / "moved")); },
         moved},
        {"mv -n", EAGAIN,
         [](const ScratchDirectory& s) {
             return MoveFilePath(Wide(s / "source"), Wide(s / "moved"), ExistingDestination::Keep);
         },
         moved},
        {"mkdir -p", EAGAIN, [](const ScratchDirectory& s) { return CreateDirectoryPath(Wide(s / "new/dir")); },
         [](const ScratchDirectory& s) { return IsDirectory(s / "new/dir"); }},
        {"rm -rf", EAGAIN, [](const ScratchDirectory& s) { return RemoveDirectoryTree(Wide(s / "tree")); },
         [](const ScratchDirectory& s) { return !PathExists(s / "tree"); }},
        {"rm -f", EAGAIN, [](const ScratchDirectory& s) { return DeleteFilePath(Wide(s / "source")); },
         [](const ScratchDirectory& s) { return !PathExists(s / "source"); }},
        {"mv, out of memory", ENOMEM,
         [](const ScratchDirectory& s) { return MoveFilePath(Wide(s / "source"), Wide(s / "moved")); },
         [](const ScratchDirectory& s) { return !PathExists(s / "source"); }},
    };
    constexpr int kRefusals = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "source", "data");
        WriteFileBytes(scratch / "tree/a/file", "x");
        const RefusedStarts refused(kRefusals, c.error);
        const FileErrorCode code = c.run(scratch);
        if (c.error == EAGAIN) {
            EXPECT_EQ(code, FileErrorSuccess);
            EXPECT_TRUE(c.ran(scratch));
            EXPECT_EQ(refused.Matching(), kRefusals + 1);
        } else {
            EXPECT_EQ(code, FileErrorInvalidParameter);
            EXPECT_FALSE(c.ran(scratch));
            EXPECT_EQ(refused.Matching(), 1);
        }
    }
}

// A shortage that does not pass ends the tries after about ten seconds, and
// the pause between them grows: far fewer tries than a short fixed pause
// would make.
TEST(UtilityStart, ARefusalThatLastsFailsAfterAboutTenSeconds) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "source", "data");
    const testing_support::RefusedStarts refused(1 << 30);
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(MoveFilePath(Wide(scratch / "source"), Wide(scratch / "moved")), FileErrorInvalidParameter);

    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 9500);
    EXPECT_GT(refused.Matching(), 5);
    EXPECT_LT(refused.Matching(), 40);
    EXPECT_EQ(ReadFileBytes(scratch / "source"), "data");
}

// The starts made under one allowance share it: a limit that lasts fails
// them all within about its time, each still tried once; once it is used up,
// a start runs when the limit has passed and fails at once when it has not.
// Outside the allowance a start has its own tries again. The pauses are
// counted, not waited.
TEST(UtilityStart, TheStartsUnderOneAllowanceShareIt) {
    using testing_support::RefusedStarts;
    ScratchDirectory scratch;
    const auto move = [&scratch](const std::string& name) {
        WriteFileBytes(scratch / name, "data");
        return MoveFilePath(Wide(scratch / name), Wide(scratch / (name + ".moved")));
    };
    const testing_support::CountedPauses pauses;
    {
        const UtilityStartAllowance allowance(10000);
        {
            const RefusedStarts refused(1 << 30);
            for (const char* name : {"a", "b", "c", "d", "e"}) {
                EXPECT_EQ(move(name), FileErrorInvalidParameter) << name;
                EXPECT_EQ(ReadFileBytes(scratch / name), "data");
            }
            EXPECT_GE(refused.Matching(), 5);
        }
        const uint64_t paused = pauses.PausedMilliseconds();
        EXPECT_LE(paused, 11000u);
        EXPECT_EQ(move("passed"), FileErrorSuccess);
        {
            const RefusedStarts refused(3);
            EXPECT_EQ(move("refused"), FileErrorInvalidParameter);
            EXPECT_EQ(refused.Matching(), 1);
        }
        EXPECT_EQ(pauses.PausedMilliseconds(), paused);
    }
    const uint64_t before = pauses.PausedMilliseconds();
    const RefusedStarts refused(3);
    EXPECT_EQ(move("own tries"), FileErrorSuccess);
    EXPECT_EQ(refused.Matching(), 4);
    EXPECT_GT(pauses.PausedMilliseconds(), before);
}

// A failed mkdir or mv notes why: the system's reason from the utility's
// last message line, "Not a directory" where a file stands at a directory's
// place (mkdir itself says "File exists"), and that it could not be started
// when its start is refused. A success notes nothing.
TEST(UtilityFailure, NotesTheReasonOfTheStepThatFailed) {
    const struct {
        const char* what;
        int refusedStart;  // the error of every start; 0: none refused
        std::function<FileErrorCode(const ScratchDirectory&)> run;
        FileErrorCode code;
        const char* reason;
    } cases[] = {
        {"mkdir where a file stands", 0,
         [](const ScratchDirectory& s) { return CreateDirectoryPath(Wide(s / "file")); }, FileErrorNotFound,
         "Not a directory"},
        {"mkdir below a file", 0,
         [](const ScratchDirectory& s) { return CreateDirectoryPath(Wide(s / "file/sub")); }, FileErrorNotFound,
         "Not a directory"},
        {"mkdir of a directory that exists", 0,
         [](const ScratchDirectory& s) { return CreateDirectoryPath(Wide(s.Path())); }, FileErrorSuccess, "(none)"},
        {"mkdir that cannot start", ENOMEM,
         [](const ScratchDirectory& s) { return CreateDirectoryPath(Wide(s / "new")); }, FileErrorInvalidParameter,
         "mkdir could not be started"},
        {"mv of a missing file", 0,
         [](const ScratchDirectory& s) { return MoveFilePath(Wide(s / "missing"), Wide(s / "moved")); },
         FileErrorNotFound, "No such file or directory"},
        {"mv that cannot start", ENOMEM,
         [](const ScratchDirectory& s) { return MoveFilePath(Wide(s / "file"), Wide(s / "moved")); },
         FileErrorInvalidParameter, "mv could not be started"},
    };
    // The utilities' messages in English.
    const testing_support::LocaleVariablesCleared withoutLocale;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "file", "data");
        std::optional<testing_support::RefusedStarts> refused;
        if (c.refusedStart != 0) refused.emplace(1 << 30, c.refusedStart);
        ClearFailureReason();
        EXPECT_EQ(c.run(scratch), c.code);
        EXPECT_EQ(FailureReason("(none)"), c.reason);
    }
    ClearFailureReason();
}

// Names that a shell would reinterpret, and relative names that a utility
// would read as options: each must reach the utility as one argument.
TEST(UtilityArguments, HostileNamesArriveUnchangedAndRunNothing) {
    ScratchDirectory scratch;
    WorkingDirectory cwd(scratch.Path());
    const std::string names[] = {
        "double \"quoted\" name",
        "single 'quoted' name",
        "dollar $HOME $(touch ran-dollar) ${IFS}",
        "back`touch ran-backquote`quote",
        "blanks  and\nline feed; touch ran-semicolon",
        "back\\slash & touch ran-ampersand | cat",
        "-rf",
        "--",
        "-p x",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Relative to the working directory, as a typed target would be.
        ASSERT_EQ(CreateDirectoryPath(Wide(name)), FileErrorSuccess);
        EXPECT_TRUE(IsDirectory(scratch / name));
        EXPECT_EQ(RemoveDirectoryTree(Wide(name)), FileErrorSuccess);
        EXPECT_FALSE(PathExists(scratch / name));

        WriteFileBytes(scratch / name, "content");
        const std::string moved = "-" + name + " moved";
        ASSERT_EQ(MoveFilePath(Wide(name), Wide(moved)), FileErrorSuccess);
        EXPECT_FALSE(PathExists(scratch / name));
        EXPECT_EQ(ReadFileBytes(scratch / moved), "content");
        EXPECT_EQ(DeleteFilePath(Wide(moved)), FileErrorSuccess);
        EXPECT_FALSE(PathExists(scratch / moved));
    }
    // Nothing but the test's own entries was ever made here.
    for (const char* marker : {"ran-dollar", "ran-backquote", "ran-semicolon", "ran-ampersand", "x"}) {
        EXPECT_FALSE(PathExists(scratch / marker)) << marker;
    }
}

// A path holding a zero unit names no file. Each operation refuses it and
// leaves alone the file named by the part before the zero, which is all that
// would reach the system if the path were cut there.
TEST(ZeroUnitInPath, EveryOperationRefusesIt) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", "kept");
    WriteFileBytes(scratch / "dir/inner", "kept");
    const WideString file = testing_support::WideWithZeroUnit(scratch / "file", "junk");
    const WideString dir = testing_support::WideWithZeroUnit(scratch / "dir", "junk");
    const WideString fresh = testing_support::WideWithZeroUnit(scratch / "fresh", "junk");
    const testing_support::TreeSnapshot before = testing_support::SnapshotTree(scratch.Path());
    WideString name;
    uint32_t size = 7;
    const struct {
        const char* what;
        std::function<bool()> refused;
    } cases[] = {
        {"CreateTempFile", [&] { return CreateTempFile(fresh, Wide("p"), name) == FileErrorTempFileNotCreated; }},
        {"CreateDirectoryPath", [&] { return CreateDirectoryPath(fresh) == FileErrorNotFound; }},
        {"MoveFilePath from it", [&] { return MoveFilePath(file, Wide(scratch / "moved")) == FileErrorNotFound; }},
        {"MoveFilePath onto it", [&] { return MoveFilePath(Wide(scratch / "file"), fresh) == FileErrorNotFound; }},
        // These two always return 0; only what is left on disk tells.
        {"DeleteFilePath", [&] { return DeleteFilePath(file) == FileErrorSuccess; }},
        {"RemoveDirectoryTree", [&] { return RemoveDirectoryTree(dir) == FileErrorSuccess; }},
        {"GetFileSizeByPath", [&] { return GetFileSizeByPath(file, &size) == 1 && size == 7; }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.refused()) << c.what;
        EXPECT_EQ(testing_support::Differences(before, testing_support::SnapshotTree(scratch.Path())), "")
            << c.what;
    }
}

TEST(GetFileSizeByPath, SizesAndFailures) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", std::string(300, 'z'));
    struct Case {
        std::string path;
        uint32_t result;
        uint64_t size;  // the 32-bit call stores its low 32 bits
    };
    std::vector<Case> cases = {
        {scratch / "file", 0, 300},
        {scratch / "missing", 1, 7},  // left as it was
    };
    // A sparse file of 4 GiB + 5 bytes, where the file system has them.
    const std::string big = scratch / "big";
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const bool grown = ftruncate(fd, (off_t{1} << 32) + 5) == 0;
    close(fd);
    if (grown) {
        cases.push_back({big, 0, (uint64_t{1} << 32) + 5});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t size = 7;
        EXPECT_EQ(GetFileSizeByPath(Wide(c.path), &size), c.result);
        EXPECT_EQ(size, static_cast<uint32_t>(c.size));
        uint64_t size64 = 7;
        EXPECT_EQ(GetFileSizeByPath64(Wide(c.path), &size64), c.result);
        EXPECT_EQ(size64, c.size);
    }
    EXPECT_EQ(GetFileSizeByPath(Wide(scratch / "file"), nullptr), 1u);
    EXPECT_EQ(GetFileSizeByPath64(Wide(scratch / "file"), nullptr), 1u);
    if (!grown) GTEST_SKIP() << "no sparse 4 GiB file on this file system";
}

TEST(FreeSpace, SaturatesAt32BitsAndAt64Bits) {
    constexpr uint64_t Most = ~uint64_t{0};
    struct Case {
        uint64_t fragmentSize;
        uint64_t freeBlocks;
        uint32_t expected;    // SaturatedFreeBytes
        uint64_t expected64;  // FreeBytes64
    };
    const Case cases[] = {
        {4096, 10, 40960, 40960},
        {4096, 0, 0, 0},
        {0, Most, 0, 0},
        {1, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu},
        {1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {4096, 1048576, 0xFFFFFFFFu, uint64_t{1} << 32},  // exactly 4 GiB
        {4096, 1048575, 0xFFFFF000u, 0xFFFFF000u},        // one block less
        {4096, 2359296, 0xFFFFFFFFu, uint64_t{9} << 30},  // 9 GiB
        {uint64_t{1} << 32, uint64_t{1} << 32, 0xFFFFFFFFu, Most},  // the product overflows 64 bits
        {Most, 2, 0xFFFFFFFFu, Most},
        {Most, 1, 0xFFFFFFFFu, Most},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fragmentSize << " x " << c.freeBlocks);
        EXPECT_EQ(SaturatedFreeBytes(c.fragmentSize, c.freeBlocks), c.expected);
        EXPECT_EQ(FreeBytes64(c.fragmentSize, c.freeBlocks), c.expected64);
    }
}

TEST(FreeSpace, NeedsAPlaceForTheResult) {
    EXPECT_EQ(GetTempFreeSpace(nullptr), FileErrorInvalidParameter);
    EXPECT_EQ(GetTempFreeSpace64(nullptr), FileErrorInvalidParameter);
    uint32_t freeBytes = 0;
    EXPECT_EQ(GetTempFreeSpace(&freeBytes), FileErrorSuccess);
    EXPECT_GT(freeBytes, 0u);
    uint64_t freeBytes64 = 0;
    EXPECT_EQ(GetTempFreeSpace64(&freeBytes64), FileErrorSuccess);
    EXPECT_GT(freeBytes64, 0u);
}

TEST(IsRootPath, OnlyTheSingleSlash) {
    const std::pair<const char*, bool> cases[] = {
        {"/", true}, {"//", false}, {"/tmp", false}, {"", false}, {"\\", false}, {"./", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(IsRootPath(Wide(path)), expected) << path;
    }
}

TEST(ShellCommands, StatusAndFirstOutputLine) {
    const int status = RunShellCommand(MakeNarrowString("exit 3"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    const std::string longLine(300, 'L');
    const std::pair<std::string, std::string> cases[] = {
        {"printf 'first\\nsecond\\n'", "first"},
        {"printf 'no line feed'", "no line feed"},
        {"true", ""},
        {"printf '" + longLine + "'", longLine.substr(0, 254)},
        {"printf '\\n'", ""},
    };
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Narrow(ReadCommandOutputLine(Wide(command))), expected);
    }
}

}  // namespace
