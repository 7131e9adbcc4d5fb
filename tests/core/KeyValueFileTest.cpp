// Tests of the key=value file reader and writer: the format's edge cases, the
// 1024-byte reads, and saves that fail without touching the existing file.
#include "core/KeyValueFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/TextConversion.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/StringUnits.h"
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::ChildIdentity;
using testing_support::NobodyId;
using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::RunInChild;
using testing_support::RunningAsRoot;
using testing_support::ScratchDirectory;
using testing_support::Units;
using testing_support::Wide;
using testing_support::WideUnits;
using testing_support::WriteFileBytes;



using Layout = std::vector<std::pair<std::u16string, std::vector<std::u16string>>>;

Layout Contents(const MultiValueMap& map) {
    Layout out;
    for (const MultiValueEntry& entry : map) {
        std::vector<std::u16string> values;
        for (const WideString& v : entry.values) values.push_back(Units(v));
        out.emplace_back(Units(entry.key), values);
    }
    return out;
}

MultiValueMap MapOf(const Layout& layout) {
    MultiValueMap map;
    for (const auto& entry : layout) {
        WideStringList values;
        for (const std::u16string& v : entry.second) values.push_back(WideUnits(v));
        map.SetValues(WideUnits(entry.first), values);
    }
    return map;
}

// The integer that SaveKeyValueFile throws, or 0 when it returns.
int SaveCode(const std::string& path, const MultiValueMap& map) {
    try {
        SaveKeyValueFile(Wide(path), map);
        return 0;
    } catch (int code) {
        return code;
    }
}

// The exit status of a child that could not set its file size limit.
constexpr int SizeLimitNotSet = 101;

// Saves in a child process, as `identity`, under a file size limit: a write
// beyond the limit is refused as a full disk would refuse it.
int SaveInChild(const std::string& path, const MultiValueMap& map, ChildIdentity identity,
                rlim_t sizeLimit = RLIM_INFINITY) {
    return RunInChild(
        [&] {
            if (sizeLimit != RLIM_INFINITY) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{sizeLimit, sizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return SizeLimitNotSet;
            }
            return SaveCode(path, map);
        },
        identity);
}

// Puts `bytes` into `directory`/osmboot.cfg with the permission bits `mode`
// and takes from the unprivileged user (ChildIdentity::Unprivileged) the
// right to create files in `directory`. Under root the file belongs to
// nobody, so that it is the directory alone that stops a new file. Returns
// the file's path; OpenDirectory gives the right back.
std::string PrepareLockedFile(const std::string& directory, const std::string& bytes, mode_t mode) {
    const std::string path = directory + "/osmboot.cfg";
    WriteFileBytes(path, bytes);
    if (RunningAsRoot()) {
        EXPECT_EQ(chown(path.c_str(), NobodyId, NobodyId), 0);
    }
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(chmod(directory.c_str(), 0555), 0);
    return path;
}

void OpenDirectory(const std::string& directory) { EXPECT_EQ(chmod(directory.c_str(), 0755), 0); }

// Runs a utility with its input and output on /dev/null; true when it exits
// with 0. The utilities that make file systems live in sbin directories,
// which an ordinary PATH may lack. An alarm ends a utility that hangs.
bool RunUtilityQuietly(const std::vector<std::string>& arguments) {
    std::vector<std::string> programs = {arguments[0], "/usr/sbin/" + arguments[0], "/sbin/" + arguments[0]};
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return RunInChild([&] {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        alarm(60);
        for (const std::string& program : programs) {
            argv[0] = const_cast<char*>(program.c_str());
            execvp(argv[0], argv.data());
        }
        return 127;
    }) == 0;
}

// A small ext4 file system (1 KiB blocks, no journal, no reserved blocks) in
// an image file, loop-mounted at `directory` for one test and unmounted at
// its end. Mounting needs root and loop devices: Why() says what was missing.
class LoopMountedExt4 {
public:
    LoopMountedExt4(const std::string& image, const std::string& directory) : directory_(directory) {
        if (!RunningAsRoot()) {
            why_ = "mounting a file system needs root";
            return;
        }
        mkdir(directory.c_str(), 0755);
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ftruncate(fd, 2 << 20) == 0;
        if (fd >= 0) close(fd);
        if (!sized || !RunUtilityQuietly({"mkfs.ext4", "-q", "-F", "-b", "1024", "-m", "0", "-O", "^has_journal", image})) {
            why_ = "mkfs.ext4 cannot make a file system here";
            return;
        }
        if (!RunUtilityQuietly({"mount", "-o", "loop,nosuid,nodev", image, directory})) {
            why_ = "a loop device cannot be mounted here";
            return;
        }
        mounted_ = true;
        EXPECT_EQ(chmod(directory.c_str(), 0755), 0);
    }
    ~LoopMountedExt4() {
        if (mounted_ && umount2(directory_.c_str(), 0) != 0) umount2(directory_.c_str(), MNT_DETACH);
    }
    LoopMountedExt4(const LoopMountedExt4&) = delete;
    LoopMountedExt4& operator=(const LoopMountedExt4&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

private:
    std::string directory_;
    std::string why_;
    bool mounted_ = false;
};

// Fills the file system of `directory` with a filler file and then gives
// back `left` bytes of it, so that a write of more than that runs out of room
// part-way. True when the file system was filled.
bool FillLeaving(const std::string& directory, off_t left) {
    const std::string filler = directory + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(64 * 1024, 'f');
    off_t size = 0;
    for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) size += n;
    const bool full = errno == ENOSPC;
    const bool filled = full && fsync(fd) == 0 && size > left && ftruncate(fd, size - left) == 0 && fsync(fd) == 0;
    close(fd);
    return filled;
}

// Many records: a text far larger than the room a test leaves for it.
MultiValueMap ManyLocations() {
    WideStringList locations;
    for (int32_t i = 0; i < 2000; ++i) locations.push_back(ConcatWide(WideUnits(u"/home/u/t"), IntToWideString(i, 10)));
    MultiValueMap map;
    map.SetValues(WideUnits(u"ConfigurationTemplatesLocation"), locations);
    return map;
}

class KeyValueFileTest : public ::testing::Test {
protected:
    // The scratch directory is open to nobody, whom the permission cases
    // become under root.
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    Layout LoadBytes(const std::string& bytes) {
        WriteFileBytes(file_, bytes);
        MultiValueMap map;
        LoadKeyValueFile(Wide(file_), map);
        return Contents(map);
    }

    std::string SaveBytes(const MultiValueMap& map) {
        EXPECT_EQ(SaveCode(file_, map), 0);
        return ReadFileBytes(file_);
    }

    ScratchDirectory scratch_;
    const std::string file_ = scratch_ / "osmboot.cfg";
};

struct LoadCase {
    const char* name;
    std::string bytes;
    Layout expected;
};

TEST_F(KeyValueFileTest, ReadsRecordsAsTheFormatDefines) {
    const std::string fullRead = "k=" + std::string(1021, 'v') + "\n";  // exactly 1024 bytes
    const std::vector<LoadCase> cases = {
        {"first = splits", "a=b=c\n", {{u"a", {u"b=c"}}}},
        {"line without =", "key only\n", {{u"key only", {u""}}}},
        {"line starting with =", "=value\n", {{u"", {u"value"}}}},
        {"empty records dropped", "\n=\n\nx=1\n=\n", {{u"x", {u"1"}}}},
        {"nothing trimmed", " k \t= v \n", {{u" k \t", {u" v "}}}},
        {"CR kept", "k=v\r\n\r\n", {{u"k", {u"v\r"}}, {u"\r", {u""}}}},
        {"repeated key ignores case", "K=x\nk=X\nk=y\n", {{u"K", {u"x", u"y"}}}},
        {"keys in order of first appearance", "K=x\nM=y\nk=z\n", {{u"K", {u"x", u"z"}}, {u"M", {u"y"}}}},
        {"last line without line feed", "a=1\nlast=line", {{u"a", {u"1"}}, {u"last", {u"line"}}}},
        {"multibyte characters", "\xC3\x84=\xE2\x82\xAC\n", {{u"\u00C4", {u"\u20AC"}}}},
        {"character above U+FFFF", "k=\xF0\x9F\x98\x80\n", {{u"k", {u"\U0001F600"}}}},
        {"NUL is an ordinary character", std::string("a\0b=c\nd=e\n", 10), {{std::u16string(u"a\0b", 3), {u"c"}}, {u"d", {u"e"}}}},
        {"NUL at the start of a read does not end the file", fullRead + std::string("\0x=y\n", 5),
         {{u"k", {Units(WideUnits(std::u16string(1021, u'v')))}}, {std::u16string(u"\0x", 2), {u"y"}}}},
        {"undecodable bytes keep their values", "k=a\xFF" "b\xC3\n", {{u"k", {std::u16string{u'a', 0xDCFF, u'b', 0xDCC3}}}}},
        {"a read of only undecodable bytes does not end the file", "k=v\n" + std::string(2044, '\xFF') + "x=y\n",
         {{u"k", {u"v"}}, {std::u16string(2044, char16_t(0xDCFF)) + u"x", {u"y"}}}},
        {"character cut off by the end of the file", "k=v\n\xE2\x82", {{u"k", {u"v"}}, {std::u16string{0xDCE2, 0xDC82}, {u""}}}},
        {"UTF-16LE text after its mark", std::string("\xFF\xFEk\0=\0\xC4\0\n\0\x3D\xD8\x00\xDE", 14),
         {{u"k", {u"\u00C4"}}, {u"\U0001F600", {u""}}}},
        {"empty file", "", {}},
    };
    for (const LoadCase& c : cases) {
        EXPECT_EQ(LoadBytes(c.bytes), c.expected) << c.name;
    }
}

TEST_F(KeyValueFileTest, CharacterAcrossTheReadBoundaryArrivesWhole) {
    // The character's bytes start at each position before the 1024th byte.
    const std::string character = "\xF0\x9F\x98\x80";  // four bytes
    for (size_t before = 1; before <= 3; ++before) {
        const std::string value(1024 - 2 - before, 'a');
        const Layout loaded = LoadBytes("k=" + value + character + "z\n");
        const std::u16string expected = std::u16string(value.begin(), value.end()) + u"\U0001F600z";
        EXPECT_EQ(loaded, (Layout{{u"k", {expected}}})) << before << " bytes before the boundary";
    }
}

TEST_F(KeyValueFileTest, LinesLongerThanThePendingBufferArriveWhole) {
    std::string bytes;
    std::u16string key(3000, u'K');
    std::u16string value;
    bytes.append(3000, 'K');
    bytes += "=";
    for (int i = 0; i < 5000; ++i) {
        bytes += (i % 3 == 0) ? "\xC3\xA9" : "x";
        value += (i % 3 == 0) ? u'\u00E9' : u'x';
    }
    bytes += "\nshort=1\n";
    EXPECT_EQ(LoadBytes(bytes), (Layout{{key, {value}}, {u"short", {u"1"}}}));
}

TEST_F(KeyValueFileTest, LoadAddsToTheMapAndIgnoresAMissingFile) {
    MultiValueMap map;
    (void)map.AddValue(WideUnits(u"k"), WideUnits(u"old"));
    LoadKeyValueFile(Wide(scratch_ / "missing.cfg"), map);
    LoadKeyValueFile(Wide(scratch_ / "missing-dir/osmboot.cfg"), map);
    EXPECT_EQ(Contents(map), (Layout{{u"k", {u"old"}}}));

    WriteFileBytes(file_, "K=OLD\nk=new\n");
    LoadKeyValueFile(Wide(file_), map);
    EXPECT_EQ(Contents(map), (Layout{{u"k", {u"old", u"new"}}}));
}

TEST_F(KeyValueFileTest, WritesOneLinePerValue) {
    struct Case {
        const char* name;
        Layout map;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"lines grouped by key", {{u"K", {u"x", u"z"}}, {u"M", {u"y"}}}, "K=x\nK=z\nM=y\n"},
        {"entries without values write nothing", {{u"a", {}}, {u"b", {u"1"}}, {u"c", {}}}, "b=1\n"},
        {"every entry without values", {{u"a", {}}}, ""},
        {"empty key and value", {{u"", {u"v", u""}}}, "=v\n=\n"},
        {"multibyte", {{u"\u00C4", {u"\u20AC"}}}, "\xC3\x84=\xE2\x82\xAC\n"},
        {"NUL bytes", {{std::u16string(u"k\0", 2), {std::u16string(u"\0v", 2)}}}, std::string("k\0=\0v\n", 6)},
        {"reserved units are their bytes", {{u"k", {std::u16string{0xDCE9, u't'}}}}, "k=\xE9t\n"},
        {"format characters are text", {{u"%s", {u"%n%d"}}}, "%s=%n%d\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaveBytes(MapOf(c.map)), c.bytes) << c.name;
    }
}

TEST_F(KeyValueFileTest, RoundTripRewritesTheFileInItsCanonicalForm) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"CR LF line ends", "k=v\r\nj=w\r\n\r\n", "k=v\r\nj=w\r\n\r=\n"},
        {"key only gains =", "key only\n", "key only=\n"},
        {"leading = unchanged", "=value\n", "=value\n"},
        {"empty records vanish", "\n=\na=1\n\n", "a=1\n"},
        {"repeated key gathered", "K=x\nM=y\nk=z", "K=x\nK=z\nM=y\n"},
        {"UTF-16LE file rewritten without its mark", std::string("\xFF\xFEk\0=\0v\0\n\0", 10), "k=v\n"},
        {"undecodable bytes and NUL bytes kept", std::string("k\xFF=\0\xC3\n", 6), std::string("k\xFF=\0\xC3\n", 6)},
    };
    for (const Case& c : cases) {
        WriteFileBytes(file_, c.before);
        MultiValueMap map;
        LoadKeyValueFile(Wide(file_), map);
        EXPECT_EQ(SaveBytes(map), c.after) << c.name;
    }
}

TEST_F(KeyValueFileTest, FileLacksUtf16BomLooksAtTheFirstTwoBytes) {
    struct Case {
        const char* name;
        const char* bytes;  // null: no file
        bool expected;
    };
    const std::vector<Case> cases = {
        {"missing file", nullptr, false},
        {"empty file", "", false},
        {"one byte", "k", false},
        {"little-endian mark", "\xFF\xFEk\0", false},
        {"big-endian mark", "\xFE\xFF", true},
        {"plain text", "k=v\n", true},
    };
    for (const Case& c : cases) {
        testing_support::RemoveTree(file_);
        if (c.bytes != nullptr) WriteFileBytes(file_, c.bytes);
        EXPECT_EQ(FileLacksUtf16Bom(Wide(file_)), c.expected) << c.name;
    }
}

TEST_F(KeyValueFileTest, SaveKeepsPermissionBitsAndReplacesTheTargetOfALink) {
    WriteFileBytes(file_, "old=1\n");
    ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
    const std::string link = scratch_ / "link.cfg";
    ASSERT_EQ(symlink("osmboot.cfg", link.c_str()), 0);

    EXPECT_EQ(SaveCode(link, MapOf({{u"new", {u"2"}}})), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadFileBytes(file_), "new=2\n");
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string dangling = scratch_ / "dangling.cfg";
    ASSERT_EQ(symlink("created.cfg", dangling.c_str()), 0);
    const mode_t previous = umask(022);
    EXPECT_EQ(SaveCode(dangling, MapOf({{u"a", {u"b"}}})), 0);
    umask(previous);
    EXPECT_EQ(ReadFileBytes(scratch_ / "created.cfg"), "a=b\n");
    ASSERT_EQ(stat((scratch_ / "created.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file gets the default bits";
}

TEST_F(KeyValueFileTest, SaveThatCannotCreateItsFileIsRefusedAndChangesNothing) {
    const std::string old = "old=1\n";
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // gives the path to save to
        ChildIdentity identity;
        bool fileExists;
    };
    const std::vector<Case> cases = {
        {"missing directory", [&] { return scratch_ / "missing/osmboot.cfg"; }, ChildIdentity::Caller, false},
        {"parent is a regular file",
         [&] {
             WriteFileBytes(scratch_ / "plain", "x");
             return scratch_ / "plain/osmboot.cfg";
         },
         ChildIdentity::Caller, false},
        {"path is a directory", [&] { return scratch_ / "directory/osmboot.cfg"; }, ChildIdentity::Caller, false},
        {"neither the directory nor the file writable",
         [&] { return PrepareLockedFile(scratch_ / "locked", old, 0444); }, ChildIdentity::Unprivileged, true},
        {"file not writable",
         [&] {
             const std::string path = scratch_ / "open/osmboot.cfg";
             WriteFileBytes(path, old);
             EXPECT_EQ(chmod((scratch_ / "open").c_str(), 0777), 0);
             EXPECT_EQ(chmod(path.c_str(), 0444), 0);
             return path;
         },
         ChildIdentity::Unprivileged, true},
        // In place, the old text could not be put back after a failed write.
        {"a file that can be written but not read, in a directory that refuses a new file",
         [&] { return PrepareLockedFile(scratch_ / "unreadable", old, 0222); }, ChildIdentity::Unprivileged, true},
    };
    ASSERT_EQ(mkdir((scratch_ / "directory").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((scratch_ / "directory/osmboot.cfg").c_str(), 0755), 0);
    const MultiValueMap map = MapOf({{u"new", {u"2"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare();
        EXPECT_EQ(SaveInChild(path, map, c.identity), KeyValueFileCannotCreate);
        const std::string directory = path.substr(0, path.rfind('/'));
        if (c.fileExists) {
            OpenDirectory(directory);
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
            EXPECT_EQ(ReadFileBytes(path), old);
            EXPECT_EQ(ListDirectory(directory), std::vector<std::string>{"osmboot.cfg"});
        }
    }
    EXPECT_FALSE(PathExists(scratch_ / "missing"));
    EXPECT_TRUE(ListDirectory(scratch_ / "directory/osmboot.cfg").empty());
}

// Whatever part of a save fails, the old file stays as it was, at its old
// length, and no new file is left beside it.
TEST_F(KeyValueFileTest, FailedSaveKeepsTheOldFileAtItsOldLength) {
    const std::string old = "ConfigurationTemplatesLocation=/home/u/old\nOther=kept\n";
    std::unique_ptr<LoopMountedExt4> ext4;
    std::vector<std::string> notRun;
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // gives the path to save to, or "" when the case cannot run here
        MultiValueMap map;
        ChildIdentity identity;
        rlim_t sizeLimit;
    };
    const auto plainFile = [&] {
        const std::string path = scratch_ / "open/osmboot.cfg";
        WriteFileBytes(path, old);
        return path;
    };
    const std::vector<Case> cases = {
        {"a new file: a record line is refused", plainFile, ManyLocations(), ChildIdentity::Caller, 512},
        {"a new file: only the final flush is refused", plainFile,
         MapOf({{u"k", {u"a longer value than the limit"}}}), ChildIdentity::Caller, 8},
        {"in place: a write beyond a file size limit",
         [&] { return PrepareLockedFile(scratch_ / "locked", old, 0604); }, ManyLocations(),
         ChildIdentity::Unprivileged, 512},
        // ext4 grows the file while it reserves the room, and fails when the
        // room runs out.
        {"in place: a file system that runs out of room",
         [&]() -> std::string {
             ext4 = std::make_unique<LoopMountedExt4>(scratch_ / "ext4.img", scratch_ / "ext4");
             if (!ext4->Mounted()) {
                 notRun.push_back("the full file system (" + ext4->Why() + ")");
                 return "";
             }
             const std::string path = PrepareLockedFile(scratch_ / "ext4/locked", old, 0604);
             EXPECT_TRUE(FillLeaving(scratch_ / "ext4", 3072));
             return path;
         },
         ManyLocations(), ChildIdentity::Unprivileged, RLIM_INFINITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare();
        if (path.empty()) continue;
        EXPECT_EQ(SaveInChild(path, c.map, c.identity, c.sizeLimit), KeyValueFileCannotWrite);
        const std::string directory = path.substr(0, path.rfind('/'));
        OpenDirectory(directory);
        const std::string now = ReadFileBytes(path);
        EXPECT_EQ(now.size(), old.size());
        EXPECT_EQ(now.substr(0, old.size()), old);
        EXPECT_EQ(ListDirectory(directory), std::vector<std::string>{"osmboot.cfg"}) << "the new file is removed";
        testing_support::RemoveTree(directory);
    }
    ext4.reset();
    if (!notRun.empty()) GTEST_SKIP() << "not run here: " << notRun[0];
}

// A record that the locale cannot encode (it did not come from the file)
// stops the save before anything is written: an empty value in its place
// would be a changed record.
TEST_F(KeyValueFileTest, RecordWithoutAnEncodingStopsTheSaveAndKeepsTheFile) {
    WriteFileBytes(file_, "old=1\n");
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    for (const std::u16string& text : {std::u16string(u"Gro\u00DF"), std::u16string{u'k', char16_t(0xD800)}}) {
        EXPECT_EQ(SaveCode(file_, MapOf({{u"k", {u"v", text}}})), KeyValueFileCannotWrite);
        EXPECT_EQ(SaveCode(file_, MapOf({{text, {u"v"}}})), KeyValueFileCannotWrite);
    }
    EXPECT_EQ(ReadFileBytes(file_), "old=1\n");
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::string>{"osmboot.cfg"});
}

// Something at the path that is not a regular file is never read: a pipe
// would block and a device could be read for ever. Each load runs in a child
// under an alarm, so that a load that blocks fails instead of hanging.
TEST_F(KeyValueFileTest, LoadReadsOnlyRegularFiles) {
    const std::string pipe = scratch_ / "pipe.cfg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const std::string device = scratch_ / "device.cfg";
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    for (const std::string& path : {pipe, device, scratch_.Path()}) {
        const int code = RunInChild([&path] {
            alarm(10);
            MultiValueMap map;
            LoadKeyValueFile(Wide(path), map);
            return map.IsEmpty() && !FileLacksUtf16Bom(Wide(path)) ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << path;
    }
}

// Where a new file renamed over the old one would change what the file is,
// the text is written into the file itself, which keeps its identity, owner,
// mode and every other name: when its directory does not let this user
// create a file, when it has a second link, and when it belongs to another
// user.
TEST_F(KeyValueFileTest, SaveRewritesTheFileInPlaceWhereANewFileWouldChangeIt) {
    const std::string shortText = "a=1\n";
    const std::string longText = "a=1\nb=a longer second record\n";
    const MultiValueMap longMap = MapOf({{u"a", {u"1"}}, {u"b", {u"a longer second record"}}});
    std::vector<std::string> notRun;
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // gives the path to save to, or "" when the case cannot run here
        std::string before;
        MultiValueMap map;
        std::string after;
        ChildIdentity identity;
        std::vector<std::string> names;  // the names of the file in its directory
    };
    const std::vector<Case> cases = {
        {"the directory refuses a new file: a longer text",
         [&] { return PrepareLockedFile(scratch_ / "locked", shortText, 0604); }, shortText, longMap, longText,
         ChildIdentity::Unprivileged, {"osmboot.cfg"}},
        {"the directory refuses a new file: a shorter text",
         [&] { return PrepareLockedFile(scratch_ / "locked", longText, 0604); }, longText,
         MapOf({{u"a", {u"2"}}}), "a=2\n", ChildIdentity::Unprivileged, {"osmboot.cfg"}},
        {"a second link to the file",
         [&] {
             const std::string path = scratch_ / "linked/osmboot.cfg";
             WriteFileBytes(path, shortText);
             EXPECT_EQ(link(path.c_str(), (scratch_ / "linked/second.cfg").c_str()), 0);
             return path;
         },
         shortText, longMap, longText, ChildIdentity::Caller, {"osmboot.cfg", "second.cfg"}},
        {"a file of another user",
         [&]() -> std::string {
             if (!RunningAsRoot()) {
                 notRun.push_back("a file of another user (giving a file another owner needs root)");
                 return "";
             }
             const std::string path = scratch_ / "foreign/osmboot.cfg";
             WriteFileBytes(path, shortText);
             EXPECT_EQ(chown(path.c_str(), NobodyId, NobodyId), 0);
             EXPECT_EQ(chmod(path.c_str(), 0666), 0);
             return path;
         },
         shortText, longMap, longText, ChildIdentity::Caller, {"osmboot.cfg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare();
        if (path.empty()) continue;
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        EXPECT_EQ(SaveInChild(path, c.map, c.identity), 0);
        const std::string directory = path.substr(0, path.rfind('/'));
        OpenDirectory(directory);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        std::vector<std::string> names = ListDirectory(directory);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        for (const std::string& name : names) EXPECT_EQ(ReadFileBytes(directory + "/" + name), c.after) << name;
        testing_support::RemoveTree(directory);
    }
    if (!notRun.empty()) GTEST_SKIP() << "not run here: " << notRun[0];
}

}  // namespace
