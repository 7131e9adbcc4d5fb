#include "launcher/LauncherConfig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/FailureReport.h"
#include "core/KeyValueFile.h"
#include "core/TextConversion.h"
#include "launcher/UserDirectories.h"
#include "tests/support/RefusedStarts.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TextHelpers.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using testing_support::ChildIdentity;
using testing_support::NobodyId;
using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::RunInChild;
using testing_support::RunningAsRoot;
using testing_support::ScratchDirectory;
using testing_support::WriteFileBytes;

using testing_support::Wide;
using testing_support::Narrow;

WideStringList ListOf(const std::vector<std::string>& entries) {
    WideStringList list;
    for (const std::string& entry : entries) list.push_back(Wide(entry));
    return list;
}

std::vector<std::string> EntriesOf(const WideStringList& list) {
    std::vector<std::string> entries;
    for (const WideString& entry : list) entries.push_back(Narrow(entry));
    return entries;
}

// HOME points at a fresh scratch directory for each test, so that every
// launcher path lies inside it. The directory is open to nobody, whom the
// permission cases become under root.
class LauncherConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("HOME");
        hadHome_ = old != nullptr;
        if (hadHome_) oldHome_ = old;
        setenv("HOME", home_.Path().c_str(), 1);
        ASSERT_EQ(chmod(home_.Path().c_str(), 0755), 0);
    }
    void TearDown() override {
        if (hadHome_) {
            setenv("HOME", oldHome_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

    std::string MainFile() const { return home_ / ".Osmer/osmboot/osmboot.cfg"; }
    std::string AltFile() const { return home_ / ".Osmer/osmboott/osmboot.cfg"; }
    std::string NestedFile() const { return home_ / ".osmerv8/.Osmer/osmboot/osmboot.cfg"; }

    static void WriteIfGiven(const std::string& path, const char* text) {
        if (text != nullptr) WriteFileBytes(path, text);
    }

    ScratchDirectory home_;

private:
    bool hadHome_ = false;
    std::string oldHome_;
};

struct ReadCase {
    const char* name;
    const char* mainText;    // null: no such file
    const char* nestedText;
    const char* altText;
    bool alternate;
    int32_t mode;
    std::vector<std::string> expected;
};

const ReadCase ReadCases[] = {
    {"own values first, base key in another case, separators and duplicates",
     "ConfigurationTemplatesLocation=/srv/t\nConfigurationTemplatesLocation=/SRV/T/\n",
     "configurationtemplateslocation=\\srv\\u\n", nullptr, false, 1, {"/srv/t", "/srv/u"}},
    {"a base value equal to an own one but for case keeps the own form and place",
     "Other=/x\nConfigurationTemplatesLocation=/Srv/A\nConfigurationTemplatesLocation=/b\n",
     "ConfigurationTemplatesLocation=/srv/a\nConfigurationTemplatesLocation=/c\n", nullptr, false, 1,
     {"/Srv/A", "/b", "/c"}},
    {"alternate: the alternate file first, then the main file; the nested file is not read",
     "ConfigurationTemplatesLocation=/main\n", "ConfigurationTemplatesLocation=/nested\n",
     "ConfigurationTemplatesLocation=/alt\n", true, 1, {"/alt", "/main"}},
    {"mode 0 reads the base file before the own file", "ConfigurationTemplatesLocation=/own\n",
     "ConfigurationTemplatesLocation=/base\n", nullptr, false, 0, {"/base", "/own"}},
    {"an even mode reads the own file first", "ConfigurationTemplatesLocation=/own\n",
     "ConfigurationTemplatesLocation=/base\n", nullptr, false, 2, {"/own", "/base"}},
    {"only the nested file", nullptr, "ConfigurationTemplatesLocation=/nested\n", nullptr, false, 1, {"/nested"}},
    {"no files at all", nullptr, nullptr, nullptr, false, 1, {}},
    {"files without the key", "Other=/a\n", "Another=/b\n", nullptr, false, 1, {}},
};

TEST_F(LauncherConfigTest, ReadsTheTemplateLocations) {
    for (const ReadCase& c : ReadCases) {
        testing_support::RemoveTree(home_ / ".Osmer");
        testing_support::RemoveTree(home_ / ".osmerv8");
        WriteIfGiven(MainFile(), c.mainText);
        WriteIfGiven(NestedFile(), c.nestedText);
        WriteIfGiven(AltFile(), c.altText);
        WideStringList list;
        ReadTemplateLocations(list, c.mode, c.alternate);
        EXPECT_EQ(EntriesOf(list), c.expected) << c.name;
    }
}

// An own file that cannot be opened (here a directory stands at its path)
// contributes nothing; the base file still does.
TEST_F(LauncherConfigTest, UnreadableOwnFileIsPassedOver) {
    ASSERT_EQ(mkdir((home_ / ".Osmer").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home_ / ".Osmer/osmboot").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(MainFile().c_str(), 0755), 0);
    WriteFileBytes(NestedFile(), "ConfigurationTemplatesLocation=/nested\n");
    WideStringList list;
    EXPECT_NO_THROW(ReadTemplateLocations(list, 1, false));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"/nested"}));
}

TEST_F(LauncherConfigTest, SavingKeepsTheOtherRecordsAndGroupsTheLocations) {
    WriteFileBytes(MainFile(), "Other=1\nConfigurationTemplatesLocation=/a\nOther=2\n");
    WriteFileBytes(NestedFile(), "Base=1\nConfigurationTemplatesLocation=/base\n");
    SaveTemplateLocations(ListOf({"/new", "/a"}), false);
    EXPECT_EQ(ReadFileBytes(MainFile()),
              "Other=1\nOther=2\nConfigurationTemplatesLocation=/new\nConfigurationTemplatesLocation=/a\n");
    EXPECT_EQ(ReadFileBytes(NestedFile()), "Base=1\nConfigurationTemplatesLocation=/base\n");
}

TEST_F(LauncherConfigTest, SavingDropsLaterDuplicateDirectories) {
    SaveTemplateLocations(ListOf({"/a", "/A/", "/b", "/a/"}), false);
    EXPECT_EQ(ReadFileBytes(MainFile()),
              "ConfigurationTemplatesLocation=/a\nConfigurationTemplatesLocation=/b\n");
}

// The own file's directory does not exist yet: saving creates it with its
// parents, and the new file holds only the locations, none of the records of
// the other files.
TEST_F(LauncherConfigTest, SavingCreatesTheMissingFileAndDirectories) {
    struct SaveCase {
        bool alternate;
        std::string written;
        std::string other;
    };
    for (const SaveCase& c : {SaveCase{false, MainFile(), AltFile()}, SaveCase{true, AltFile(), MainFile()}}) {
        testing_support::RemoveTree(home_ / ".Osmer");
        WriteFileBytes(NestedFile(), "Nested=1\n");
        WriteFileBytes(c.other, "Other=1\n");
        testing_support::RemoveTree(home_ / (c.alternate ? ".Osmer/osmboott" : ".Osmer/osmboot"));
        SaveTemplateLocations(ListOf({"/t"}), c.alternate);
        EXPECT_EQ(ReadFileBytes(c.written), "ConfigurationTemplatesLocation=/t\n") << c.written;
        EXPECT_EQ(ReadFileBytes(c.other), "Other=1\n") << c.other;
    }
}

// An own file that exists but cannot be read is never replaced: its records
// are unknown and would be lost. The save is refused and the file stays,
// although its directory would let a new file be made.
TEST_F(LauncherConfigTest, SavingOverAnUnreadableOwnFileIsRefused) {
    const std::string before = "Other=1\nConfigurationTemplatesLocation=/old\n";
    WriteFileBytes(MainFile(), before);
    const std::string directory = home_ / ".Osmer/osmboot";
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
    ASSERT_EQ(chmod(MainFile().c_str(), 0222), 0);
    const int status = RunInChild(
        [] {
            try {
                SaveTemplateLocations(ListOf({"/new"}), false);
            } catch (int code) {
                return code;
            }
            return 0;
        },
        ChildIdentity::Unprivileged);
    EXPECT_EQ(status, KeyValueFileCannotCreate);
    ASSERT_EQ(chmod(MainFile().c_str(), 0644), 0);
    EXPECT_EQ(ReadFileBytes(MainFile()), before);
    EXPECT_EQ(ListDirectory(directory), (std::vector<std::string>{"osmboot.cfg"}));
}

// ".Osmer" is a regular file, so the launcher directory cannot be created:
// the failure reaches the caller.
TEST_F(LauncherConfigTest, SavingWhereNoDirectoryCanBeMadeRaises) {
    WriteFileBytes(home_ / ".Osmer", "not a directory");
    EXPECT_THROW(SaveTemplateLocations(ListOf({"/t"}), false), int);
    EXPECT_THROW(SaveTemplateLocations(ListOf({"/t"}), true), int);
    EXPECT_EQ(ReadFileBytes(home_ / ".Osmer"), "not a directory");
}

// A save that fails gives the reason of the step that stopped it. Where the
// launcher directory cannot be made, that is the directory's creation: the
// write that then finds no directory must not put its own reason in place of
// it. The utilities speak English here, as the reasons are compared.
TEST_F(LauncherConfigTest, AFailedSaveGivesTheReasonOfTheStepThatStoppedIt) {
    struct Reason {
        bool raised;
        char text[120];
    };
    const struct {
        const char* name;
        std::function<void()> prepare;
        ChildIdentity identity;
        const char* reason;
    } cases[] = {
        {"the launcher's parent may not be written",
         [this] { ASSERT_EQ(mkdir((home_ / ".Osmer").c_str(), 0555), 0); }, ChildIdentity::Unprivileged,
         "Permission denied"},
        {"the launcher's parent is a regular file", [this] { WriteFileBytes(home_ / ".Osmer", "a file"); },
         ChildIdentity::Caller, "Not a directory"},
        {"the launcher directory is a regular file",
         [this] { WriteFileBytes(home_ / ".Osmer/osmboot", "a file"); }, ChildIdentity::Caller,
         "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RemoveTree(home_ / ".Osmer");
        c.prepare();
        const testing_support::ChildReport<Reason> report = testing_support::ReportFromChild<Reason>(
            [] {
                setenv("LC_ALL", "C", 1);
                unsetenv("LANGUAGE");
                Reason reason{};
                ClearFailureReason();
                try {
                    SaveTemplateLocations(ListOf({"/new"}), false);
                } catch (int) {
                    reason.raised = true;
                }
                snprintf(reason.text, sizeof reason.text, "%s", FailureReason("(none)").c_str());
                return reason;
            },
            c.identity);
        chmod((home_ / ".Osmer").c_str(), 0755);
        if (report.end.status == testing_support::IdentityNotTaken) {
            GTEST_SKIP() << "cannot take the identity of an ordinary user here";
        }
        ASSERT_TRUE(report.value) << report.How();
        EXPECT_TRUE(report.value->raised);
        EXPECT_STREQ(report.value->text, c.reason);
        EXPECT_FALSE(PathExists(MainFile()));
    }
}

// A user who may read the own file but not write it or its directory: the
// save fails, and the file keeps every record.
TEST_F(LauncherConfigTest, FailedSaveLeavesTheOwnFileAsItWas) {
    const std::string before = "Other=1\nConfigurationTemplatesLocation=/old\n";
    WriteFileBytes(MainFile(), before);
    const std::string directory = home_ / ".Osmer/osmboot";
    ASSERT_EQ(chmod(MainFile().c_str(), 0444), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
    const int status = RunInChild(
        [] {
            try {
                SaveTemplateLocations(ListOf({"/new"}), false);
            } catch (int) {
                return 0;
            }
            return 1;
        },
        ChildIdentity::Unprivileged);
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileBytes(MainFile()), before);
    EXPECT_EQ(ListDirectory(directory), (std::vector<std::string>{"osmboot.cfg"}));
}

std::string Utf16Le(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// What the child of one case of the table below answers.
constexpr int Saved = 0;
constexpr int Refused = 1;
constexpr int LocaleMissing = 10;

// The hold of the save that the next test stops between its read and its
// write: it says that it is held, then waits until the test releases it (at
// most a minute, so that nothing hangs).
std::string g_heldMarker;
std::string g_releaseMarker;

void HoldUntilReleased() {
    WriteFileBytes(g_heldMarker, "");
    for (int i = 0; i < 12000 && !PathExists(g_releaseMarker); ++i) usleep(5000);
}

// True when this process has `directory` itself open: a save of its own that
// waits there for its turn.
bool HoldsOpen(const std::string& directory) {
    struct stat wanted;
    if (stat(directory.c_str(), &wanted) != 0) return false;
    for (const std::string& name : ListDirectory("/proc/self/fd")) {
        struct stat st;
        if (stat(("/proc/self/fd/" + name).c_str(), &st) == 0 && st.st_dev == wanted.st_dev &&
            st.st_ino == wanted.st_ino) {
            return true;
        }
    }
    return false;
}

// What a save below answers: Saved, or the code that it raised.
int SaveOf(const std::string& location) {
    try {
        SaveTemplateLocations(ListOf({location}), false);
    } catch (int code) {
        return code;
    }
    return Saved;
}

// A save makes the launcher directory only where it is missing, and once:
// the turn (the directory's lock) needs it before the read, and the write
// that follows finds it made, or fails for the reason that it could not be.
// mkdir is started as a utility; the starts are counted.
TEST_F(LauncherConfigTest, ASaveMakesAMissingDirectoryOnce) {
    const struct {
        const char* name;
        std::function<void()> prepare;
        int starts;
        int answer;
    } cases[] = {
        {"directory and file stand", [this] { WriteFileBytes(MainFile(), "Other=1\n"); }, 0, Saved},
        {"directory stands, no file",
         [this] {
             WriteFileBytes(MainFile(), "");
             ASSERT_EQ(unlink(MainFile().c_str()), 0);
         },
         0, Saved},
        {"no launcher directory", [] {}, 1, Saved},
        {"the launcher's parent is a regular file", [this] { WriteFileBytes(home_ / ".Osmer", "a file"); }, 1,
         KeyValueFileCannotCreate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RemoveTree(home_ / ".Osmer");
        c.prepare();
        const testing_support::RefusedStarts counted(0, EAGAIN, {"mkdir"});
        EXPECT_EQ(SaveOf("/new"), c.answer);
        EXPECT_EQ(counted.Matching(), c.starts);
    }
}

// Two installers save the main file at once, as two silent installs started
// together do. The first is stopped between its read and its write; the
// second saves meanwhile: it waits for the first one's turn to end, then
// reads what the first one wrote, so that both entries are kept. The second
// save is released as soon as it waits (it holds the directory open) or has
// ended, so no step here depends on how fast the machine is.
TEST_F(LauncherConfigTest, SavesStartedTogetherKeepBothEntries) {
    const std::string directory = home_ / ".Osmer/osmboot";
    const std::string oldText = "Other=1\nConfigurationTemplatesLocation=/old\n";
    const std::string bothKept = "Other=1\nConfigurationTemplatesLocation=/b\nConfigurationTemplatesLocation=/a\n"
                                 "ConfigurationTemplatesLocation=/old\n";
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::string expected;
    } cases[] = {
        {"a file replaced by a new one", [&] { WriteFileBytes(MainFile(), oldText); }, bothKept},
        {"a file with a second name, rewritten in place",
         [&] {
             WriteFileBytes(MainFile(), oldText);
             ASSERT_EQ(link(MainFile().c_str(), (home_ / "second-name.cfg").c_str()), 0);
         },
         bothKept},
        {"no launcher directory yet", [] {},
         "ConfigurationTemplatesLocation=/b\nConfigurationTemplatesLocation=/a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RemoveTree(home_ / ".Osmer");
        testing_support::RemoveTree(home_ / "second-name.cfg");
        ScratchDirectory markers;
        g_heldMarker = markers / "held";
        g_releaseMarker = markers / "released";
        c.prepare();

        testing_support::ReportingChild<int> first([] {
            SetSaveHold(&HoldUntilReleased);
            return SaveOf("/a");
        });
        bool held = false;
        for (int i = 0; i < 6000 && !(held = PathExists(g_heldMarker)); ++i) usleep(5000);
        EXPECT_TRUE(held) << "the first save never reached its hold";

        std::atomic<bool> ended{false};
        int second = -1;
        std::thread other([&] {
            second = SaveOf("/b");
            ended = true;
        });
        bool waiting = false;
        for (int i = 0; i < 6000 && !ended && !(waiting = HoldsOpen(directory)); ++i) usleep(5000);
        EXPECT_TRUE(waiting || ended) << "the second save neither waited nor ended";
        EXPECT_FALSE(ended) << "the second save ended while the first one was between its read and its write";

        WriteFileBytes(g_releaseMarker, "");
        other.join();
        const testing_support::ChildReport<int> report = first.Wait();
        EXPECT_EQ(report.value, std::optional<int>(Saved)) << report.How();
        EXPECT_EQ(second, Saved);
        EXPECT_EQ(ReadFileBytes(MainFile()), c.expected);
        if (PathExists(home_ / "second-name.cfg")) {
            EXPECT_EQ(ReadFileBytes(home_ / "second-name.cfg"), c.expected) << "the second name shares the file";
        }
    }
}

// A save whose turn does not come still saves, as it would without turns,
// and says so in one line on standard error: when another process holds the
// directory's lock for longer than a save waits (the case takes that wait's
// whole length), and when the saving user may not open the directory to
// lock it.
TEST_F(LauncherConfigTest, SaveWithoutItsTurnStillSavesAndSaysSo) {
    const std::string directory = home_ / ".Osmer/osmboot";
    const struct {
        const char* name;
        mode_t directoryMode;
        bool lockHeldElsewhere;
        ChildIdentity identity;
        std::string line;
    } cases[] = {
        {"the lock held by another process", 0755, true, ChildIdentity::Caller,
         directory + ": lock held by another save for 5 seconds; saving without it\n"},
        {"a directory that its user may not read", 0333, false, ChildIdentity::Unprivileged,
         directory + ": cannot lock (" + SystemErrorText(EACCES) + "); saving without the lock\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RemoveTree(home_ / ".Osmer");
        WriteFileBytes(MainFile(), "Other=1\nConfigurationTemplatesLocation=/old\n");
        ASSERT_EQ(chmod(MainFile().c_str(), 0666), 0);
        const int held = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (c.lockHeldElsewhere) {
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        ASSERT_EQ(chmod(directory.c_str(), c.directoryMode), 0);
        testing::internal::CaptureStderr();
        const int status = RunInChild([] { return SaveOf("/new"); }, c.identity);
        const std::string errors = testing::internal::GetCapturedStderr();
        close(held);
        ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
        EXPECT_EQ(status, Saved);
        EXPECT_EQ(ReadFileBytes(MainFile()),
                  "Other=1\nConfigurationTemplatesLocation=/new\nConfigurationTemplatesLocation=/old\n");
        EXPECT_EQ(errors, c.line);
    }
}

// One case of the table below: what stands at the own file's path, what
// happens to the file between the read and the save, and what the save must
// leave there.
struct KeepCase {
    const char* name;
    const char* locale;
    std::function<void(const std::string& file)> prepare;
    std::function<void(const std::string& file)> meanwhile;  // may be empty
    ChildIdentity identity;
    int expected;  // Saved or Refused
    std::function<void(const std::string& file)> check;
};

std::function<void(const std::string&)> RegularFile(const std::string& bytes) {
    return [bytes](const std::string& file) { WriteFileBytes(file, bytes); };
}

// The own file holds `bytes` and stands alone in its directory.
std::function<void(const std::string&)> Holds(const std::string& bytes) {
    return [bytes](const std::string& file) {
        EXPECT_EQ(ReadFileBytes(file), bytes);
        EXPECT_EQ(ListDirectory(file.substr(0, file.rfind('/'))), std::vector<std::string>{"osmboot.cfg"});
    };
}

// Something that is not a regular file stays what it was.
std::function<void(const std::string&)> StaysA(mode_t type) {
    return [type](const std::string& file) {
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, type);
        if (type == S_IFDIR) {
            EXPECT_TRUE(ListDirectory(file).empty());
        }
    };
}

// One save after a successful install, as the dialog makes it: the list is
// read, the new directory put at its head and the list saved. Every record of
// another key is kept byte for byte, whatever the locale or the file holds,
// and so is every location that the file holds at the moment of the save;
// something that is not a regular file contributes nothing and is never
// written. Each case runs in a child process under an alarm, so that a read
// that blocks fails the case instead of hanging the test.
TEST_F(LauncherConfigTest, SavingKeepsEveryOtherRecordByteForByte) {
    using namespace std::string_literals;
    const std::string cyrillic = "/home/u/\xD0\xA8\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B";
    const std::string directory = home_ / ".Osmer/osmboot";
    const std::function<void(const std::string&)> nothing;
    const KeepCase cases[] = {
        {"UTF-8 text under the C locale", "C",
         RegularFile("UserName=J\xC3\xBCrgen Gro\xC3\x9F\nConfigurationTemplatesLocation=" + cyrillic + "\nOther=1\n"),
         nothing, ChildIdentity::Caller, Saved,
         Holds("UserName=J\xC3\xBCrgen Gro\xC3\x9F\nConfigurationTemplatesLocation=/new/place\n"
               "ConfigurationTemplatesLocation=" + cyrillic + "\nOther=1\n")},
        {"Latin-1 bytes under a UTF-8 locale", "C.UTF-8", RegularFile("UserName=J\xFCrgen Gro\xDF\nPath\xE9=\xE9t\xE9\n"),
         nothing, ChildIdentity::Caller, Saved,
         Holds("UserName=J\xFCrgen Gro\xDF\nPath\xE9=\xE9t\xE9\nConfigurationTemplatesLocation=/new/place\n")},
        {"characters beyond U+FFFF are not folded onto others", "C.UTF-8",
         RegularFile("Mood=\xF0\x9F\x98\x80\nMood=\xEF\x98\x80\n"), nothing, ChildIdentity::Caller, Saved,
         Holds("Mood=\xF0\x9F\x98\x80\nMood=\xEF\x98\x80\nConfigurationTemplatesLocation=/new/place\n")},
        {"a NUL byte", "C.UTF-8", RegularFile("A=1\nB=x\0y\nC=2\n"s), nothing, ChildIdentity::Caller, Saved,
         Holds("A=1\nB=x\0y\nC=2\nConfigurationTemplatesLocation=/new/place\n"s)},
        {"records after a NUL byte of the same key", "C", RegularFile("K=a\0b\nK=a\0c\n"s), nothing,
         ChildIdentity::Caller, Saved, Holds("K=a\0b\nK=a\0c\nConfigurationTemplatesLocation=/new/place\n"s)},
        {"a UTF-16LE file with its mark", "C.UTF-8",
         RegularFile(Utf16Le(u"UserName=J\u00FCrgen\nConfigurationTemplatesLocation=/old\nSmile=\U0001F600\n")), nothing,
         ChildIdentity::Caller, Saved,
         Holds("UserName=J\xC3\xBCrgen\nConfigurationTemplatesLocation=/new/place\n"
               "ConfigurationTemplatesLocation=/old\nSmile=\xF0\x9F\x98\x80\n")},
        // The file is the user's own (under root it is nobody's, who saves),
        // so that it is the directory alone that refuses a new file.
        {"a writable file in a directory that its user cannot write", "C.UTF-8",
         [&directory](const std::string& file) {
             WriteFileBytes(file, "Other=1\nConfigurationTemplatesLocation=/old\nLast=2\n");
             if (RunningAsRoot()) {
                 ASSERT_EQ(chown(file.c_str(), NobodyId, NobodyId), 0);
             }
             ASSERT_EQ(chmod(file.c_str(), 0640), 0);
             ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
         },
         nothing, ChildIdentity::Unprivileged, Saved,
         [&directory](const std::string& file) {
             ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
             Holds("Other=1\nConfigurationTemplatesLocation=/new/place\nConfigurationTemplatesLocation=/old\nLast=2\n")(
                 file);
             struct stat st;
             ASSERT_EQ(stat(file.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its mode";
             EXPECT_EQ(st.st_uid, RunningAsRoot() ? NobodyId : geteuid()) << "and its owner";
         }},
        // The launcher, say, records a location while the wizard is open. The
        // locations read at start-up keep their place before it, and one that
        // the file holds once more drops out as a later duplicate.
        {"a location added to the own file between the read and the save", "C.UTF-8",
         RegularFile("Other=1\nConfigurationTemplatesLocation=\\old\n"),
         [](const std::string& file) {
             WriteFileBytes(file, "Other=1\nConfigurationTemplatesLocation=\\old\nConfigurationTemplatesLocation=/added\n"
                                  "ConfigurationTemplatesLocation=/NEW/place/\n");
         },
         ChildIdentity::Caller, Saved,
         Holds("Other=1\nConfigurationTemplatesLocation=/new/place\nConfigurationTemplatesLocation=/old\n"
               "ConfigurationTemplatesLocation=/added\n")},
        {"a named pipe", "C.UTF-8", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
         nothing, ChildIdentity::Caller, Refused, StaysA(S_IFIFO)},
        {"a link to a device", "C.UTF-8",
         [](const std::string& file) { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); }, nothing,
         ChildIdentity::Caller, Refused, StaysA(S_IFLNK)},
        {"a directory", "C.UTF-8", [](const std::string& file) { ASSERT_EQ(mkdir(file.c_str(), 0755), 0); }, nothing,
         ChildIdentity::Caller, Refused, StaysA(S_IFDIR)},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RemoveTree(home_ / ".Osmer");
        ASSERT_EQ(mkdir((home_ / ".Osmer").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        c.prepare(MainFile());
        const std::string file = MainFile();
        const auto save = [&c, &file] {
            alarm(10);
            if (std::setlocale(LC_ALL, c.locale) == nullptr) return LocaleMissing;
            WideStringList list;
            ReadTemplateLocations(list, 1, false);
            list.insert(list.begin(), Wide("/new/place"));
            if (c.meanwhile) c.meanwhile(file);
            try {
                SaveTemplateLocations(list, false);
            } catch (int) {
                return Refused;
            }
            return Saved;
        };
        EXPECT_EQ(RunInChild(save, c.identity), c.expected);
        c.check(MainFile());
    }
}

// Under the C locale a listed directory with non-ASCII bytes is read whole:
// cut to its ASCII part it would name the home directory itself.
TEST_F(LauncherConfigTest, UndecodableLocationIsReadWhole) {
    const std::string cyrillic = "/home/u/\xD0\xA8\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B";
    WriteFileBytes(MainFile(), "ConfigurationTemplatesLocation=" + cyrillic + "\n");
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    WideStringList list;
    ReadTemplateLocations(list, 1, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string(WideToNarrow(list[0]).Data()), cyrillic);
}

// Without a usable home nothing is read, and a save is refused before it
// could create a launcher directory at the root or in the current directory.
TEST_F(LauncherConfigTest, NoUsableHomeReadsAndWritesNothing) {
    for (const char* home : {"", "relative/home"}) {
        setenv("HOME", home, 1);
        WideStringList list;
        ReadTemplateLocations(list, 1, false);
        EXPECT_TRUE(list.empty()) << "HOME=" << home;
        EXPECT_THROW(SaveTemplateLocations(ListOf({"/new"}), false), int) << "HOME=" << home;
        EXPECT_THROW(SaveTemplateLocations(ListOf({"/new"}), true), int) << "HOME=" << home;
    }
    EXPECT_FALSE(PathExists("relative"));
}

TEST_F(LauncherConfigTest, WritableDirectoryLeavesNoProbeBehind) {
    const std::string directory = home_ / "templates";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_TRUE(IsDirectoryWritable(Wide(directory)));
    EXPECT_TRUE(IsDirectoryWritable(Wide(directory + "/")));
    EXPECT_TRUE(ListDirectory(directory).empty());
}

// The probe's deletion is started again while the process limit refuses it
// for a moment: the probe does not stay in the user's directory.
TEST_F(LauncherConfigTest, AProbeWhoseDeletionCannotStartAtOnceLeavesNothingBehind) {
    const std::string directory = home_ / "templates";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const testing_support::RefusedStarts refused(3, EAGAIN, {"rm"});
    EXPECT_TRUE(IsDirectoryWritable(Wide(directory)));
    EXPECT_EQ(refused.Refused(), 3);
    EXPECT_TRUE(ListDirectory(directory).empty());
}

TEST_F(LauncherConfigTest, MissingOrBlockedDirectoryIsNotWritable) {
    WriteFileBytes(home_ / "file", "x");
    EXPECT_FALSE(IsDirectoryWritable(Wide(home_ / "missing")));
    EXPECT_FALSE(IsDirectoryWritable(Wide(home_ / "file/below")));
    EXPECT_FALSE(IsDirectoryWritable(Wide(home_ / "file")));
}

// A location holding a zero unit, as a damaged launcher file can give, names
// no directory. The probe's name must not be cut at the zero, which would
// make the probe a file named by the part before it, beside the directory.
// Such a probe is deleted again at once, so the parent's time, set into the
// past, tells whether an entry was ever made or removed there.
TEST_F(LauncherConfigTest, LocationHoldingAZeroUnitIsNotWritable) {
    const std::string parent = home_ / "parent";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    constexpr time_t Past = 946684800;  // 2000-01-01
    const timespec times[2] = {{Past, 0}, {Past, 0}};
    const struct {
        const char* what;
        WideString location;
    } cases[] = {
        {"zero in the middle", testing_support::WideWithZeroUnit(parent + "/t1", "junk")},
        {"zero at the end", testing_support::WideWithZeroUnit(parent + "/t1", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(utimensat(AT_FDCWD, parent.c_str(), times, 0), 0);
        const testing_support::TreeSnapshot before = testing_support::SnapshotTree(parent);
        EXPECT_FALSE(IsDirectoryWritable(c.location));
        EXPECT_EQ(testing_support::Differences(before, testing_support::SnapshotTree(parent)), "");
        struct stat status {};
        ASSERT_EQ(stat(parent.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec, Past) << "an entry was made or removed beside the location";
    }
}

// A directory that its user may read but not write; the temporary directory
// stays writable for that user all along.
TEST_F(LauncherConfigTest, DirectoryWithoutWritePermissionIsNotWritable) {
    const std::string directory = home_ / "readonly";
    ASSERT_EQ(mkdir(directory.c_str(), 0555), 0);
    const int status = RunInChild(
        [&directory] {
            const bool blocked = !IsDirectoryWritable(Wide(directory));
            const bool tmpOpen = IsDirectoryWritable(Wide("/tmp"));
            return blocked && tmpOpen ? 0 : 1;
        },
        ChildIdentity::Unprivileged);
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ListDirectory(directory).empty());
}

struct ListCase {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> expected;
};

TEST(RemoveDuplicateDirectoriesTest, DropsLaterEntriesOfTheSameDirectory) {
    const ListCase cases[] = {
        {"case and trailing separator", {"/a", "/b", "/A/", "/B", "/a"}, {"/a", "/b"}},
        {"kept entries keep their text", {"/x/", "/X", "/y\\"}, {"/x/", "/y\\"}},
        {"a backslash is no slash here", {"/a", "/a\\"}, {"/a", "/a\\"}},
        {"empty entries", {"", "/", ""}, {"", "/"}},
        {"empty list", {}, {}},
    };
    for (const ListCase& c : cases) {
        WideStringList list = ListOf(c.input);
        RemoveDuplicateDirectories(list);
        EXPECT_EQ(EntriesOf(list), c.expected) << c.name;
    }
}

TEST(NormalizeSeparatorsTest, TurnsEveryBackslashIntoASlash) {
    WideStringList list = ListOf({"\\srv\\u", "C:\\a/b\\", "/plain", ""});
    NormalizeSeparators(list);
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"/srv/u", "C:/a/b/", "/plain", ""}));
}

}  // namespace
