// The line on standard error by which the real installer says why it failed:
// a failed run, a failed start-up check and a failed save of the launcher
// file each write exactly one, naming what failed and the system's reason;
// a run that succeeds writes nothing.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/InstallerTestFixture.h"

namespace e2e {
namespace {

using testing_support::IncompressibleBytes;
using testing_support::WriteFileBytes;

// How a case's run ends.
enum class Ending {
    FailedRun,      // the error box over the wizard's window
    FailedStartUp,  // the error box, and no window
    Installed,      // no box: the run succeeded
};

class FailureReasonTest;

struct ReasonCase {
    const char* name;
    // Lays out the sandbox and the installer's limits; returns why the case
    // cannot be made here, or an empty text.
    std::function<std::string(FailureReasonTest&)> prepare;
    Ending ending;
    // All that the installer writes, one line or none: {kit} is the kit's
    // path, {tmp} the temporary directory, {listed} the listed target,
    // {cfg} the launcher file, {kitneeds} three times the kit's size and
    // {tmpfree} a count of the bytes free in the temporary directory (see
    // ExpectOutput).
    const char* line;
};

void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

class FailureReasonTest : public InstallerTest, public ::testing::WithParamInterface<ReasonCase> {
public:
    std::string Listed() const { return sandbox.Root() + "/listed"; }

    // Lists Listed() in the launcher file, which it makes: the silent run
    // installs there.
    void ListTarget() {
        mkdir(Listed().c_str(), 0755);
        WriteFileBytes(sandbox.MainConfigPath(), "ConfigurationTemplatesLocation=" + Listed() + "\n");
    }

    // A file system of its own at `path`; false where mounting is not
    // allowed.
    bool Mount(const std::string& path, unsigned long flags, const char* options) {
        if (mount("tmpfs", path.c_str(), "tmpfs", flags, options) != 0) {
            return false;
        }
        mounts_.push_back(path);
        return true;
    }

    // Every name but {tmpfree} replaced.
    std::string Expand(std::string text) const {
        struct stat kit {};
        const bool measured = stat(sandbox.KitPath().c_str(), &kit) == 0;
        const std::pair<const char*, std::string> names[] = {
            {"{kit}", sandbox.KitPath()},
            {"{tmp}", sandbox.Tmp()},
            {"{listed}", Listed()},
            {"{cfg}", sandbox.MainConfigPath()},
            {"{kitneeds}", measured ? std::to_string(3 * static_cast<uint64_t>(kit.st_size)) : "?"},
        };
        for (const auto& [name, value] : names) {
            for (size_t at; (at = text.find(name)) != std::string::npos;) {
                text.replace(at, std::string(name).size(), value);
            }
        }
        return text;
    }

    // Expects `output` to be `expected`, where {tmpfree} stands for a count
    // no greater than the bytes free in the temporary directory now: while
    // the installer measures it, a sanitizer's runtime may keep a file of its
    // own there.
    void ExpectOutput(const std::string& output, const std::string& expected) const {
        const std::string name = "{tmpfree}";
        const size_t at = expected.find(name);
        if (at == std::string::npos) {
            EXPECT_EQ(output, expected);
            return;
        }
        struct statvfs tmp {};
        ASSERT_EQ(statvfs(sandbox.Tmp().c_str(), &tmp), 0);
        const uint64_t mostFree = uint64_t{tmp.f_frsize} * tmp.f_bfree;
        const std::string before = expected.substr(0, at);
        const std::string after = expected.substr(at + name.size());
        size_t end = before.size();
        while (end < output.size() && output[end] >= '0' && output[end] <= '9') {
            ++end;
        }
        const bool matches = output.compare(0, before.size(), before) == 0 && end > before.size() &&
                             end - before.size() < 20 && output.substr(end) == after &&
                             std::stoull(output.substr(before.size(), end - before.size())) <= mostFree;
        EXPECT_TRUE(matches) << "output: " << output << "expected: " << expected << "with {tmpfree} at most "
                             << mostFree;
    }

    ChildProcess& Installer() { return installer; }
    InstallerSandbox& Sandbox() { return sandbox; }

protected:
    void TearDown() override {
        for (const std::string& path : mounts_) {
            umount2(path.c_str(), MNT_DETACH);
        }
        InstallerTest::TearDown();
    }

private:
    std::vector<std::string> mounts_;
};

KitFixture SmallKit() { return MakeKit({{u"settings.cfg", "PageSize=A4\n"}}, kMemberTime); }

const ReasonCase kReasonCases[] = {
    // A failed run names the member's destination.
    {"MemberBelowARegularFile",
     [](FailureReasonTest& t) {
         t.ListTarget();
         WriteFileBytes(t.Listed() + "/blocker", "a file, not a directory\n");
         t.Sandbox().WriteKit(
             MakeKit({{u"settings.cfg", "PageSize=A4\n"}, {u"blocker\\form.tpl", "never written\n"}}, kMemberTime));
         return std::string();
     },
     Ending::FailedRun, "{listed}/blocker/form.tpl: Not a directory\n"},
    {"FullTarget",
     [](FailureReasonTest& t) {
         t.ListTarget();
         if (!t.Mount(t.Listed(), 0, "size=64k")) {
             return std::string("cannot mount a tmpfs as the target");
         }
         t.Sandbox().WriteKit(MakeKit({{u"big.bin", std::string(256 * 1024, 'b')}}, kMemberTime));
         return std::string();
     },
     Ending::FailedRun, "{listed}/big.bin: No space left on device\n"},
    // A failed start-up check names the kit or the temporary directory.
    {"NoKit", [](FailureReasonTest&) { return std::string(); }, Ending::FailedStartUp,
     "{kit}: No such file or directory\n"},
    {"NotAKit",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKitBytes("plain text, not a kit\n");
         return std::string();
     },
     Ending::FailedStartUp, "{kit}: the kit is damaged\n"},
    {"KitCutShort",
     [](FailureReasonTest& t) {
         const std::string container =
             BuildKitContainer(MakeKit({{u"settings.cfg", "PageSize=A4\n"}, {u"late.tpl", "cut off here\n"}}, kMemberTime));
         t.Sandbox().WriteKitBytes(RawDeflateUnfinished(container.substr(0, container.size() - 4)));
         return std::string();
     },
     Ending::FailedStartUp, "{kit}: the kit is damaged\n"},
    {"ReadOnlyTemporaryDirectory",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(SmallKit());
         return t.Mount(t.Sandbox().Tmp(), MS_RDONLY, "size=1m") ? std::string()
                                                                  : "cannot mount a read-only tmpfs as TMPDIR";
     },
     Ending::FailedStartUp, "TMPDIR {tmp}: Read-only file system\n"},
    {"KitCopyOverTheFileSizeLimit",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(MakeKit({{u"large.bin", std::string(1u << 20, 'k')}}, kMemberTime));
         t.Installer().LimitResource(RLIMIT_FSIZE, 64u << 10);
         return std::string();
     },
     Ending::FailedStartUp, "TMPDIR {tmp}: File too large\n"},
    // Three times a kit of 600 KB do not fit into 1 MiB.
    {"TooLittleRoomInTheTemporaryDirectory",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(MakeKit({{u"noise.bin", IncompressibleBytes(600 * 1000)}}, kMemberTime));
         return t.Mount(t.Sandbox().Tmp(), 0, "size=1m") ? std::string() : "cannot mount a tmpfs as TMPDIR";
     },
     Ending::FailedStartUp, "TMPDIR {tmp}: {tmpfree} bytes free, the kit needs {kitneeds} (three times its size)\n"},
    // A failed save of the launcher file names the file; the run succeeded.
    {"LauncherFileIsADirectory",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(SmallKit());
         WriteFileBytes(t.Sandbox().MainConfigPath() + "/inside", "");
         return std::string();
     },
     Ending::Installed, "{cfg}: Is a directory\n"},
    {"LauncherDirectoryIsARegularFile",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(SmallKit());
         const std::string config = t.Sandbox().MainConfigPath();
         WriteFileBytes(config.substr(0, config.rfind('/')), "a file, not a directory\n");
         return std::string();
     },
     Ending::Installed, "{cfg}: Not a directory\n"},
    {"LauncherFileOverTheFileSizeLimit",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(SmallKit());
         WriteFileBytes(t.Sandbox().MainConfigPath(), "Other=" + std::string(4000, 'o') + "\n");
         t.Installer().LimitResource(RLIMIT_FSIZE, 4096);
         return std::string();
     },
     Ending::Installed, "{cfg}: File too large\n"},
    // The launcher directory cannot be made: the line gives mkdir's reason,
    // not that of the write that followed it into the missing directory.
    {"LauncherDirectoryCannotBeMade",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(SmallKit());
         const std::string parent = t.Sandbox().Home() + "/.Osmer";
         mkdir(parent.c_str(), 0755);
         return t.Mount(parent, MS_RDONLY, "size=64k") ? std::string() : "cannot mount a read-only tmpfs as ~/.Osmer";
     },
     Ending::Installed, "{cfg}: Read-only file system\n"},
    // A silent run left without a target (the listed one was a web address)
    // installs nothing and says so.
    {"SilentRunWithoutATarget",
     [](FailureReasonTest& t) {
         const std::string listed = t.Sandbox().Root() + "/http://x";
         mkdir((t.Sandbox().Root() + "/http:").c_str(), 0755);
         mkdir(listed.c_str(), 0755);
         WriteFileBytes(t.Sandbox().MainConfigPath(), "ConfigurationTemplatesLocation=" + listed + "\n");
         t.Sandbox().WriteKit(SmallKit());
         return std::string();
     },
     Ending::FailedRun, "no target directory\n"},
    // Nothing to say.
    {"Success",
     [](FailureReasonTest& t) {
         t.Sandbox().WriteKit(SmallKit());
         return std::string();
     },
     Ending::Installed, ""},
};

TEST_P(FailureReasonTest, WritesOneLineNamingWhatFailedAndWhy) {
    const ReasonCase& c = GetParam();
    const std::string why = c.prepare(*this);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }

    StartInstaller({"-S"});
    if (c.ending != Ending::Installed) {
        XWindow box;
        ASSERT_TRUE(WaitForMessageBox(box));
        EXPECT_EQ(MainWindowShown(), c.ending == Ending::FailedRun);
        x.Key(box, "Return");
    }
    ExpectEndsWithStatusZero();

    ExpectOutput(InstallerOutput(), Expand(c.line));
    if (c.ending == Ending::Installed) {
        EXPECT_TRUE(testing_support::PathExists(sandbox.DefaultTarget() + "/settings.cfg"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureReasonTest, ::testing::ValuesIn(kReasonCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
