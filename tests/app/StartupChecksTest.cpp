// The installer dialog's start-up checks: finding and opening the kit, the
// template-location list and the default target, the free-space test and
// their error boxes, and the clean-up when the dialog goes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CInstallerDlg.h"
#include "core/TextConversion.h"
#include "kit/KitWriter.h"
#include "localization/LanguageRegistry.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/KitMembers.h"

namespace {

using app_testing::BoxAnswerer;
using app_testing::DialogSandbox;
using app_testing::ListDirectory;
using app_testing::MakeDirectory;
using app_testing::Narrow;
using app_testing::SmallKit;
using Access = CInstallerDlgTestAccess;

auto* const toolkit = app_testing::AddToolkitEnvironment();

const char kDamagedKitText[] = "Distribution kit file osmerv8.oxd corrupted or not designed for this installation program.";
const char kNoSpaceText[] = "Insufficient space available in the directory Temp.";

// Each entry whole, a zero unit becoming a NUL byte, so that an entry is
// never shown as the shorter one that its part before a zero would be.
std::vector<std::string> NarrowList(const WideStringList& list) {
    std::vector<std::string> out;
    for (const WideString& entry : list) {
        NarrowString bytes;
        EXPECT_TRUE(EncodeWholeText(entry, bytes));
        out.emplace_back(bytes.Data(), bytes.Length());
    }
    return out;
}

class StartupChecksTest : public ::testing::Test {
protected:
    std::unique_ptr<CInstallerDlg> MakeDialog() { return sandbox.MakeDialog(); }
    std::string KitFile() const { return sandbox.KitFile(); }
    std::string DefaultTarget() const { return sandbox.DefaultTarget(); }

    DialogSandbox sandbox;
    const std::string& home = sandbox.Home();
    const std::string& tmp = sandbox.Tmp();
    const std::string& kitDir = sandbox.KitDir();
    char program[8] = "install";
    char* argv[2] = {program, nullptr};
};

TEST_F(StartupChecksTest, GoodKitOpensAndItsCopyGoesWithTheDialog) {
    WriteKitFile(KitFile(), SmallKit());
    BoxAnswerer boxes;
    auto dialog = MakeDialog();

    ASSERT_TRUE(dialog->PrepareSetup());
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_EQ(Narrow(Access::KitPath(*dialog)), KitFile());
    EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), DefaultTarget());
    ASSERT_EQ(Access::Kit(*dialog).Members().size(), 1u);
    EXPECT_EQ(ListDirectory(tmp).size(), 1u) << "the decompressed copy";

    dialog.reset();  // no worker was started: nothing to wait for
    EXPECT_TRUE(ListDirectory(tmp).empty());
}

TEST_F(StartupChecksTest, FailedChecksShowTheirErrorBox) {
    const struct {
        const char* name;
        std::optional<std::string> kitBytes;  // none: no kit file
        const char* message;
    } cases[] = {
        {"missing kit", std::nullopt, "Distribution kit file osmerv8.oxd not found."},
        {"not a deflate stream", std::string("\xff\xfe this is not a kit"), kDamagedKitText},
        {"empty kit", std::string(), kDamagedKitText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(KitFile().c_str());
        if (c.kitBytes) {
            WriteRawFile(KitFile(), *c.kitBytes);
        }
        BoxAnswerer boxes;
        boxes.Queue(GTK_RESPONSE_OK);
        auto dialog = MakeDialog();

        EXPECT_FALSE(dialog->PrepareSetup());
        ASSERT_EQ(boxes.Seen().size(), 1u);
        EXPECT_EQ(boxes.Seen()[0].text, c.message);
        EXPECT_EQ(boxes.Seen()[0].title, "Installer title");
        EXPECT_EQ(boxes.Seen()[0].type, GTK_MESSAGE_ERROR);
        EXPECT_EQ(boxes.Seen()[0].buttons, std::vector<gint>{GTK_RESPONSE_OK});
        EXPECT_TRUE(ListDirectory(tmp).empty()) << "no temporary copy is left";
    }
}

// The decompressed copy cannot be made in the temporary directory for a
// reason other than room: the box says that the kit is damaged, as before,
// and one line on standard error gives the real cause.
TEST_F(StartupChecksTest, KitCopyThatCannotBeMadeSaysWhyOnStandardError) {
    WriteKitFile(KitFile(), SmallKit());
    const struct {
        const char* name;
        // Makes the copy fail; returns its errno value, or 0 when the case
        // cannot be made here.
        std::function<int()> prepare;
        std::function<void()> undo;
    } cases[] = {
        // Root writes through any permission bits: a read-only file system
        // of its own stands in for them.
        {"temporary directory not writable",
         [&] {
             if (geteuid() != 0) {
                 return chmod(tmp.c_str(), 0555) == 0 ? EACCES : 0;
             }
             return mount("tmpfs", tmp.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0 ? EROFS : 0;
         },
         [&] {
             if (geteuid() != 0) {
                 chmod(tmp.c_str(), 0755);
             } else {
                 umount2(tmp.c_str(), MNT_DETACH);
             }
         }},
        {"no descriptor left", [] { return EMFILE; }, [] {}},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswerer boxes;
        boxes.Queue(GTK_RESPONSE_OK);
        auto dialog = MakeDialog();
        const int expected = c.prepare();
        if (expected == 0) {
            skipped += std::string(c.name) + " cannot be made here; ";
            continue;
        }
        testing::internal::CaptureStderr();
        bool prepared = true;
        if (expected == EMFILE) {
            // Every descriptor under a low limit taken, for the checks only.
            rlimit saved{};
            ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
            rlimit low = saved;
            low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
            std::vector<int> taken;
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                taken.push_back(fd);
            }
            prepared = dialog->PrepareSetup();
            for (const int fd : taken) {
                close(fd);
            }
            setrlimit(RLIMIT_NOFILE, &saved);
        } else {
            prepared = dialog->PrepareSetup();
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        c.undo();

        EXPECT_FALSE(prepared);
        ASSERT_EQ(boxes.Seen().size(), 1u);
        EXPECT_EQ(boxes.Seen()[0].text, kDamagedKitText);
        EXPECT_EQ(errors, "TMPDIR " + tmp + ": " + std::strerror(expected) + "\n");
        EXPECT_TRUE(ListDirectory(tmp).empty()) << "no temporary copy is left";
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

TEST_F(StartupChecksTest, KitIsLookedForOnlyWhereTheFlagSays) {
    // With "usecwd" off the kit is beside the test executable, where there is
    // none; a kit in the current directory does not count.
    WriteKitFile(KitFile(), SmallKit());
    BoxAnswerer boxes;
    CInstallerDlg dialog(1, argv, false, MakeNarrowString("t"), MakeWideString(u"en"), false);
    char link[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", link, sizeof link - 1), 0);
    const std::string exe = link;
    EXPECT_EQ(Narrow(dialog.LocateKitFile()), exe.substr(0, exe.rfind('/')) + "/osmerv8.oxd");
    EXPECT_FALSE(dialog.PrepareSetup());
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, "Distribution kit file osmerv8.oxd not found.");
}

// The configuration files and the target that the checks choose. In the
// texts, {w} and {w2} are writable directories, {m} a missing one and {s}
// the scratch directory. An entry that is not an absolute path is skipped,
// even where the current directory (the kit's) holds a writable directory
// of that name, and it stays in the list.
TEST_F(StartupChecksTest, ReadsTheLocationListAndChoosesTheTarget) {
    WriteKitFile(KitFile(), SmallKit());
    const std::string w = sandbox / "w";
    const std::string w2 = sandbox / "w2";
    MakeDirectory(w);
    MakeDirectory(w2);
    MakeDirectory(sandbox / "http:/x");
    MakeDirectory(kitDir + "/file:" + w);  // "file://" + w, read relative to the kit directory
    MakeDirectory(kitDir + "/tmpl");
    MakeDirectory(kitDir + "/~/x");
    MakeDirectory(w + "/file:");
    auto expand = [&](std::string text) {
        const std::pair<std::string, std::string> names[] = {
            {"{w2}", w2}, {"{w}", w}, {"{m}", sandbox / "missing"}, {"{s}", sandbox.Path()},
            {"{default}", DefaultTarget()}};
        for (const auto& [name, value] : names) {
            for (size_t at; (at = text.find(name)) != std::string::npos;) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    };
    const std::string key = "ConfigurationTemplatesLocation=";
    const std::string zeroJunk("\0junk", 5);  // a damaged file's NUL, kept as a character
    const struct {
        const char* name;
        std::optional<std::string> mainFile;
        std::optional<std::string> altFile;
        std::vector<std::string> list;
        bool fromAlt;
        bool altExists;
        std::string target;
    } cases[] = {
        {"no configuration", std::nullopt, std::nullopt, {}, false, false, "{default}"},
        {"main file without the key", "Other=1\n", key + "{w}\n", {}, false, true, "{default}"},
        {"alternate file only", std::nullopt, key + "{m}\n" + key + "{w}\n", {"{m}", "{w}"}, true, true, "{w}"},
        {"alternate file without entries", std::nullopt, "Other=1\n", {}, false, true, "{default}"},
        {"first writable entry", key + "{m}\n" + key + "{w2}\n" + key + "{w}\n", std::nullopt,
         {"{m}", "{w2}", "{w}"}, false, false, "{w2}"},
        {"no writable entry", key + "{m}\n", std::nullopt, {"{m}"}, false, false, "{default}"},
        {"entry holding a NUL is skipped", key + "{s}/t1" + zeroJunk + "\n" + key + "{w}\n", std::nullopt,
         {"{s}/t1" + zeroJunk, "{w}"}, false, false, "{w}"},
        {"file address is skipped, not expanded", key + "file://{w}\n", std::nullopt, {"file://{w}"}, false, false,
         "{default}"},
        {"file scheme inside an absolute entry removed", key + "{w}/file://\n", std::nullopt, {"{w}/file://"}, false,
         false, "{w}/"},
        {"relative entry is skipped", key + "tmpl\n" + key + "{w}\n", std::nullopt, {"tmpl", "{w}"}, false, false,
         "{w}"},
        {"only a relative entry", key + "tmpl\n", std::nullopt, {"tmpl"}, false, false, "{default}"},
        {"home shorthand is skipped, not expanded", key + "~/x\n", std::nullopt, {"~/x"}, false, false, "{default}"},
        {"web address empties the target", key + "{s}/http://x\n", std::nullopt, {"{s}/http://x"}, false, false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RemoveTree(home + "/.Osmer");
        if (c.mainFile) {
            testing_support::WriteFileBytes(sandbox.MainConfig(), expand(*c.mainFile));
        }
        if (c.altFile) {
            testing_support::WriteFileBytes(sandbox.AltConfig(), expand(*c.altFile));
        }
        BoxAnswerer boxes;
        auto dialog = MakeDialog();

        ASSERT_TRUE(dialog->PrepareSetup());
        std::vector<std::string> list;
        for (const std::string& entry : c.list) {
            list.push_back(expand(entry));
        }
        EXPECT_EQ(NarrowList(Access::Locations(*dialog)), list);
        EXPECT_EQ(Access::LocationsFromAltConfig(*dialog), c.fromAlt);
        EXPECT_EQ(Access::AltConfigExists(*dialog), c.altExists);
        EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), expand(c.target));
        EXPECT_TRUE(boxes.Seen().empty());
    }
}

// Without a usable home there is no default target: the directory page then
// starts empty (and the silent mode stops with the empty-target notice), and
// no path is ever based at the root or the current directory in its place.
TEST_F(StartupChecksTest, UnusableHomeGivesNoDefaultTarget) {
    WriteKitFile(KitFile(), SmallKit());
    for (const char* unusable : {"", "relative/home"}) {
        SCOPED_TRACE(unusable);
        setenv("HOME", unusable, 1);
        BoxAnswerer boxes;
        auto dialog = MakeDialog();
        ASSERT_TRUE(dialog->PrepareSetup());
        EXPECT_TRUE(Access::Locations(*dialog).empty());
        EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), "");
        EXPECT_TRUE(boxes.Seen().empty());
    }
}

// A home that the locale cannot decode is used as it is.
TEST_F(StartupChecksTest, UndecodableHomeGivesItsDefaultTarget) {
    WriteKitFile(KitFile(), SmallKit());
    const std::string undecodable = sandbox / "J\xFCrgen";
    MakeDirectory(undecodable);
    setenv("HOME", undecodable.c_str(), 1);
    BoxAnswerer boxes;
    auto dialog = MakeDialog();
    ASSERT_TRUE(dialog->PrepareSetup());
    EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), undecodable + "/.osmerv8/Osmer/osmerv8/tmplts/");
}

// A small file system of our own for the temporary directory, so that its
// free space is known; skipped where mounting is not allowed.
class TmpfsTest : public StartupChecksTest {
protected:
    virtual const char* MountOptions() const { return "size=1m"; }
    void SetUp() override {
        if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, MountOptions()) != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            umount(tmp.c_str());
        }
    }
    // A kit whose one member holds `content` is refused with the no-space
    // box, and no temporary copy is left.
    void ExpectNoSpaceForKitHolding(const std::string& content) {
        KitFixture kit = SmallKit();
        kit.members[0].content = content;
        WriteKitFile(KitFile(), kit);
        BoxAnswerer boxes;
        auto dialog = MakeDialog();

        EXPECT_FALSE(dialog->PrepareSetup());
        ASSERT_EQ(boxes.Seen().size(), 1u);
        EXPECT_EQ(boxes.Seen()[0].text, kNoSpaceText);
        EXPECT_TRUE(ListDirectory(tmp).empty()) << "no temporary copy is left";
    }

    bool mounted = false;
};

TEST_F(TmpfsTest, KitLargerThanAThirdOfTheFreeSpaceIsRefused) {
    // 400 KiB of bytes that do not compress: three times that exceeds 1 MiB.
    ExpectNoSpaceForKitHolding(testing_support::IncompressibleBytes(400 * 1024));
}

TEST_F(TmpfsTest, KitWhoseCopyFillsTheTemporaryDirectoryGivesTheSpaceMessage) {
    // A few KiB of kit that pass the free-space test but expand to 4 MiB.
    ExpectNoSpaceForKitHolding(std::string(4u << 20, '\0'));
}

TEST_F(TmpfsTest, EmptyKitPassesTheSpaceTestEvenWithNoSpaceLeft) {
    // Fill the tmpfs to the last byte.
    if (FILE* filler = std::fopen((tmp + "/filler").c_str(), "wb")) {
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    WriteRawFile(KitFile(), "");
    BoxAnswerer boxes;
    auto dialog = MakeDialog();

    EXPECT_FALSE(dialog->PrepareSetup());
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, kDamagedKitText);
}

// 9 GiB free: more than a 32-bit count can hold. A tmpfs takes no memory
// for the room it does not use.
class LargeTmpfsTest : public TmpfsTest {
protected:
    const char* MountOptions() const override { return "size=9g"; }
};

TEST_F(LargeTmpfsTest, KitsBeyond32BitsAreMeasuredWhole) {
    constexpr uint64_t GiB = uint64_t{1} << 30;
    const struct {
        uint64_t size;
        const char* message;  // a kit that passes the space test is then found to be no kit
    } cases[] = {
        {2 * GiB, kDamagedKitText},
        {3 * GiB, kDamagedKitText},  // exactly a third of the free space
        {3 * GiB + 1, kNoSpaceText},
        {4 * GiB + 5, kNoSpaceText},  // not taken as a kit of 5 bytes
    };
    WriteRawFile(KitFile(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A sparse file of zero bytes: it takes no room, and it is no kit.
        if (truncate(KitFile().c_str(), static_cast<off_t>(c.size)) != 0) {
            GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
        }
        BoxAnswerer boxes;
        auto dialog = MakeDialog();

        EXPECT_FALSE(dialog->PrepareSetup());
        ASSERT_EQ(boxes.Seen().size(), 1u);
        EXPECT_EQ(boxes.Seen()[0].text, c.message);
        EXPECT_TRUE(ListDirectory(tmp).empty()) << "no temporary copy is left";
    }
}

}  // namespace
