// Tests of the key=value file reader and writer: the format's edge cases, the
// 1024-byte reads, and saves that fail without touching the existing file.
#include "core/KeyValueFile.h"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/TextConversion.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/StringUnits.h"
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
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

// Runs `body` in a child process and returns its result (0 to 255), so that
// resource limits and dropped privileges stay out of the test process.
int RunInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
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

// Root passes every permission check, so the permission cases run as nobody.
bool DropPrivileges() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

class KeyValueFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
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

TEST_F(KeyValueFileTest, SaveThatCannotCreateItsFileThrowsOneAndChangesNothing) {
    // Directories that nobody may write to, and a file that nobody may write.
    ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
    WriteFileBytes(scratch_ / "plain", "x");
    WriteFileBytes(scratch_ / "locked/osmboot.cfg", "old=1\n");
    ASSERT_EQ(chmod((scratch_ / "locked").c_str(), 0555), 0);
    WriteFileBytes(scratch_ / "open/osmboot.cfg", "old=1\n");
    ASSERT_EQ(chmod((scratch_ / "open").c_str(), 0777), 0);
    ASSERT_EQ(chmod((scratch_ / "open/osmboot.cfg").c_str(), 0444), 0);

    struct Case {
        const char* name;
        std::string path;
        bool unprivileged;
    };
    const std::vector<Case> cases = {
        {"missing directory", scratch_ / "missing/osmboot.cfg", false},
        {"parent is a regular file", scratch_ / "plain/osmboot.cfg", false},
        {"path is a directory", scratch_.Path(), false},
        {"directory not writable", scratch_ / "locked/osmboot.cfg", true},
        {"file not writable", scratch_ / "open/osmboot.cfg", true},
    };
    const MultiValueMap map = MapOf({{u"new", {u"2"}}});
    for (const Case& c : cases) {
        const int code = RunInChild([&] {
            if (c.unprivileged && !DropPrivileges()) return 100;
            return SaveCode(c.path, map);
        });
        EXPECT_EQ(code, KeyValueFileCannotCreate) << c.name;
    }
    EXPECT_EQ(ReadFileBytes(scratch_ / "locked/osmboot.cfg"), "old=1\n");
    EXPECT_EQ(ReadFileBytes(scratch_ / "open/osmboot.cfg"), "old=1\n");
    EXPECT_EQ(ListDirectory(scratch_ / "open"), std::vector<std::string>{"osmboot.cfg"});
    EXPECT_FALSE(PathExists(scratch_ / "missing"));
}

TEST_F(KeyValueFileTest, SaveThatCannotWriteThrowsTwoAndKeepsTheOldFile) {
    // A file size limit stands in for a full disk: writes beyond it fail.
    const std::string old = "ConfigurationTemplatesLocation=/home/u/old\nOther=kept\n";
    WideStringList locations;
    for (int32_t i = 0; i < 2000; ++i) locations.push_back(ConcatWide(WideUnits(u"/home/u/t"), IntToWideString(i, 10)));
    MultiValueMap large;
    large.SetValues(WideUnits(u"ConfigurationTemplatesLocation"), locations);
    struct Case {
        const char* name;
        MultiValueMap map;
        rlim_t limit;
    };
    const std::vector<Case> cases = {
        {"a record line is refused", large, 512},
        {"only the final flush is refused", MapOf({{u"k", {u"a longer value than the limit"}}}), 8},
    };
    for (const Case& c : cases) {
        WriteFileBytes(file_, old);
        const int code = RunInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
            return SaveCode(file_, c.map);
        });
        EXPECT_EQ(code, KeyValueFileCannotWrite) << c.name;
        EXPECT_EQ(ReadFileBytes(file_), old) << c.name;
        EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::string>{"osmboot.cfg"})
            << c.name << ": the new file is removed";
    }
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

// A writable file in a directory where its user cannot create a file: the
// text is written into the file itself, which keeps its owner and mode.
TEST_F(KeyValueFileTest, SaveInADirectoryWithoutWritePermissionRewritesTheFileInPlace) {
    ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
    const std::string locked = scratch_ / "locked";
    const std::string path = locked + "/osmboot.cfg";
    struct Case {
        const char* name;
        std::string before;
        MultiValueMap map;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"longer text", "a=1\n", MapOf({{u"a", {u"1"}}, {u"b", {u"a longer second record"}}}),
         "a=1\nb=a longer second record\n"},
        {"shorter text", "a=1\nb=a longer second record\n", MapOf({{u"a", {u"2"}}}), "a=2\n"},
    };
    for (const Case& c : cases) {
        testing_support::RemoveTree(locked);
        WriteFileBytes(path, c.before);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(path.c_str(), 0604), 0);
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
        const int code = RunInChild([&] {
            if (!DropPrivileges()) return 100;
            return SaveCode(path, c.map);
        });
        EXPECT_EQ(code, 0) << c.name;
        EXPECT_EQ(ReadFileBytes(path), c.after) << c.name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u) << c.name;
        EXPECT_EQ(st.st_uid, 65534u) << c.name;
        EXPECT_EQ(ListDirectory(locked), std::vector<std::string>{"osmboot.cfg"}) << c.name;
        ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
    }
}

// In place, a write refused part-way (a file size limit stands in for a full
// disk) puts the old text back.
TEST_F(KeyValueFileTest, FailedSaveInPlaceKeepsTheOldText) {
    ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
    const std::string locked = scratch_ / "locked";
    const std::string path = locked + "/osmboot.cfg";
    const std::string old = "Other=kept\n";
    WriteFileBytes(path, old);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const MultiValueMap large = MapOf({{u"k", {std::u16string(4000, u'x')}}});
    const int code = RunInChild([&] {
        if (!DropPrivileges()) return 100;
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 101;
        return SaveCode(path, large);
    });
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
    EXPECT_EQ(code, KeyValueFileCannotWrite);
    EXPECT_EQ(ReadFileBytes(path), old);
}

}  // namespace
