// End-to-end runs of the real installer executable under a private X server,
// each with its own HOME and TMPDIR: a silent install, a damaged kit, a failed
// install that is rolled back, and interactive runs driven with xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/KitWriter.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/XvfbDisplay.h"

extern char** environ;

namespace {

using testing_support::KitFixture;
using testing_support::KitFixtureMember;
using testing_support::KitTimeFromUnixSeconds;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::ScratchDirectory;
using testing_support::WriteFileBytes;

auto* const xvfb = testing_support::AddXvfbEnvironment();

const char kTitle[] = "Installing configuration";
const char kLocationKey[] = "ConfigurationTemplatesLocation=";
constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 360;
// Where a click hits the Next (and Finish) and the Back button, in window
// coordinates.
constexpr int kNextX = 350, kNextY = 335;
constexpr int kBackX = 270, kBackY = 335;

// Only a guard against a hang; a healthy run ends long before.
constexpr auto kHangGuard = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Polls `condition` until it holds; false when the guard runs out first.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs a tool from PATH without a shell and returns its standard output
// (its error output is discarded).
std::string RunTool(std::vector<std::string> arguments) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = CStrings(arguments);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return output;
}

// The visible windows titled like the installer, with their sizes.
struct Window {
    std::string id;
    int width = 0;
    int height = 0;
    bool IsMainWindow() const { return width == kWindowWidth && height == kWindowHeight; }
};

std::vector<Window> InstallerWindows(const std::string& title = kTitle) {
    std::vector<Window> windows;
    std::istringstream ids(RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
    for (std::string id; std::getline(ids, id);) {
        Window window{id};
        std::istringstream shell(RunTool({"xdotool", "getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(shell, line);) {
            if (line.rfind("WIDTH=", 0) == 0) window.width = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) window.height = std::atoi(line.c_str() + 7);
        }
        windows.push_back(window);
    }
    return windows;
}

std::optional<Window> FindWindow(bool mainWindow) {
    for (const Window& window : InstallerWindows()) {
        if (window.IsMainWindow() == mainWindow) {
            return window;
        }
    }
    return std::nullopt;
}

void SendKeys(const Window& window, const std::string& keys) { RunTool({"xdotool", "key", "--window", window.id, keys}); }

void Click(const Window& window, int x, int y) {
    RunTool({"xdotool", "mousemove", "--window", window.id, std::to_string(x), std::to_string(y), "click", "1"});
}

void SetFileTime(const std::string& path, int64_t seconds) {
    const std::string stamp = "@" + std::to_string(seconds);
    RunTool({"touch", "-d", stamp, path});
}

int64_t FileTime(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::istringstream listing(RunTool({"ls", "-A", path}));
    for (std::string name; std::getline(listing, name);) {
        names.push_back(name);
    }
    return names;
}

// One run of the installer executable in a sandbox: HOME and TMPDIR inside
// the scratch directory, English texts, and a stand-in document viewer that
// logs its arguments.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(home + "/.keep", "");
        for (const std::string& directory : {tmp, kitDir}) {
            WriteFileBytes(directory + "/.keep", "");
            unlink((directory + "/.keep").c_str());
        }
        WriteFileBytes(bin + "/xdg-open", "#!/bin/sh\necho \"$#:$1\" >> '" + viewerLog + "'\n");
        ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the executable at `exe` in `cwd` with `arguments`.
    void Start(const std::string& exe, std::vector<std::string> arguments, const std::string& cwd) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const size_t equals = text.find('=');
            environment[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        environment["HOME"] = home;
        environment["TMPDIR"] = tmp;
        environment["LC_ALL"] = "C.UTF-8";
        environment["PATH"] = bin + ":" + environment["PATH"];
        std::vector<std::string> envStrings;
        for (const auto& [name, value] : environment) {
            envStrings.push_back(name + "=" + value);
        }
        arguments.insert(arguments.begin(), exe);
        std::vector<char*> argv = CStrings(arguments);
        std::vector<char*> envp = CStrings(envStrings);

        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(cwd.c_str()) == 0) {
                execve(exe.c_str(), argv.data(), envp.data());
            }
            _exit(127);
        }
    }

    // Starts the installer built by this tree with the kit in kitDir.
    void StartInstaller(std::vector<std::string> options) {
        options.insert(options.begin(), "usecwd");
        Start(INSTALLER_EXE, options, kitDir);
    }

    bool Exited() {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
        }
        return pid <= 0;
    }

    // The exit code once the process has ended by itself; -1 when it had to
    // be stopped.
    int WaitForExit() {
        if (!WaitUntil([&] { return Exited(); })) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for a window of the installer: the main window or a message box.
    std::optional<Window> WaitForWindow(bool mainWindow) {
        std::optional<Window> found;
        WaitUntil([&] { return (found = FindWindow(mainWindow)).has_value() || Exited(); });
        return found;
    }

    void WaitForBoxToGo() {
        EXPECT_TRUE(WaitUntil([&] { return !FindWindow(false).has_value() || Exited(); }));
    }

    void WriteLocations(const std::vector<std::string>& locations) {
        std::string text;
        for (const std::string& location : locations) {
            text += kLocationKey + location + "\n";
        }
        WriteFileBytes(mainConfig, text);
    }

    ScratchDirectory scratch;
    const std::string home = scratch / "home";
    const std::string tmp = scratch / "tmp";
    const std::string kitDir = scratch / "kit";
    const std::string bin = scratch / "bin";
    const std::string target = scratch / "target";
    const std::string viewerLog = scratch / "viewer.log";
    const std::string mainConfig = home + "/.Osmer/osmboot/osmboot.cfg";
    pid_t pid = -1;
    int status = 0;
};

KitFixture TemplatesKit() {
    KitFixture kit;
    testing_support::KitFixtureDescription description;
    description.product = u"Templates";
    description.vendor = u"Example Ltd";
    description.descriptionFile = u"doc\\readme.html";
    kit.descriptions.push_back(description);
    kit.members.push_back({u"doc\\readme.html", "<p>read me</p>\n", KitTimeFromUnixSeconds(1600000000), {}, {}, {}, {}, {}});
    kit.members.push_back({u"reports\\monthly.tmpl", "monthly\n", KitTimeFromUnixSeconds(1700000000), {}, {}, {}, {}, {}});
    kit.members.push_back({u"letter.tmpl", std::string("binary\0bytes", 12), KitTimeFromUnixSeconds(1650000000), {}, {}, {}, {}, {}});
    return kit;
}

TEST_F(EndToEndTest, SilentInstallEndsByItselfAndRecordsTheTarget) {
    // The installer finds the kit beside its own executable, however long
    // the executable's path is.
    const std::string deep = kitDir + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                             std::string(100, 'c');
    ASSERT_GT(deep.size(), 300u);
    WriteFileBytes(deep + "/template-installer", ReadFileBytes(INSTALLER_EXE));
    ASSERT_EQ(chmod((deep + "/template-installer").c_str(), 0755), 0);
    testing_support::WriteKitFile(deep + "/osmerv8.oxd", TemplatesKit());
    WriteFileBytes(target + "/.keep", "");
    WriteLocations({"/missing/location", target});

    Start(deep + "/template-installer", {"-s"}, scratch.Path());
    EXPECT_EQ(WaitForExit(), 0) << "no input is needed";

    const struct {
        const char* path;
        std::string bytes;
        int64_t time;
    } files[] = {
        {"doc/readme.html", "<p>read me</p>\n", 1600000000},
        {"reports/monthly.tmpl", "monthly\n", 1700000000},
        {"letter.tmpl", std::string("binary\0bytes", 12), 1650000000},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(ReadFileBytes(target + "/" + file.path), file.bytes);
        EXPECT_EQ(FileTime(target + "/" + file.path), file.time);
    }
    EXPECT_EQ(ReadFileBytes(mainConfig),
              std::string(kLocationKey) + target + "\n" + kLocationKey + "/missing/location\n");
    EXPECT_TRUE(ListDirectory(tmp).empty()) << "no decompressed copy or backup is left";
    EXPECT_FALSE(PathExists(viewerLog)) << "silent mode opens no document";
}

TEST_F(EndToEndTest, DamagedKitShowsOnlyItsBoxAndLeavesNothing) {
    WriteFileBytes(kitDir + "/osmerv8.oxd", "this is not a distribution kit");
    StartInstaller({"-s"});

    const std::optional<Window> box = WaitForWindow(false);
    ASSERT_TRUE(box.has_value());
    EXPECT_FALSE(FindWindow(true).has_value()) << "no installer window before the box is answered";
    SendKeys(*box, "Escape");
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_TRUE(ListDirectory(tmp).empty());
    EXPECT_EQ(ListDirectory(home), std::vector<std::string>{".keep"}) << "no configuration, no template directory";
}

// The language option picks the texts, title included; an unknown code
// leaves English.
TEST_F(EndToEndTest, LanguageOptionChoosesTheTexts) {
    WriteFileBytes(kitDir + "/osmerv8.oxd", "this is not a distribution kit");
    const struct {
        const char* option;
        const char* title;
    } cases[] = {
        {"-Lde", "Konfiguration wird installiert"},
        {"/lfr", "Installation de la configuration"},
        {"-Lxx", kTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        StartInstaller({c.option, "-s"});
        std::vector<Window> boxes;
        ASSERT_TRUE(WaitUntil([&] { return !(boxes = InstallerWindows(c.title)).empty() || Exited(); }));
        ASSERT_FALSE(boxes.empty()) << "a box titled in the chosen language";
        SendKeys(boxes[0], "Escape");
        EXPECT_EQ(WaitForExit(), 0);
    }
}

TEST_F(EndToEndTest, FailedInstallIsRolledBack) {
    // The third member cannot be written: its directory's name is taken by a
    // file. By then the first has replaced an older file and the second has
    // made a directory.
    WriteFileBytes(target + "/keep.txt", "the user's own version\n");
    SetFileTime(target + "/keep.txt", 1000000000);
    WriteFileBytes(target + "/untouched.txt", "not in the kit\n");
    WriteFileBytes(target + "/blocked", "a file, not a directory\n");
    KitFixture kit = TemplatesKit();
    kit.members = {
        {u"keep.txt", "the kit's version\n", KitTimeFromUnixSeconds(1700000000), {}, {}, {}, {}, {}},
        {u"newdir\\made.txt", "new\n", KitTimeFromUnixSeconds(1700000000), {}, {}, {}, {}, {}},
        {u"blocked\\x.txt", "never\n", KitTimeFromUnixSeconds(1700000000), {}, {}, {}, {}, {}},
    };
    testing_support::WriteKitFile(kitDir + "/osmerv8.oxd", kit);
    WriteLocations({target});
    const std::string configBefore = ReadFileBytes(mainConfig);
    StartInstaller({"-s"});

    const std::optional<Window> box = WaitForWindow(false);
    ASSERT_TRUE(box.has_value()) << "the error box";
    SendKeys(*box, "Escape");
    EXPECT_EQ(WaitForExit(), 0);

    EXPECT_EQ(ReadFileBytes(target + "/keep.txt"), "the user's own version\n");
    EXPECT_EQ(FileTime(target + "/keep.txt"), 1000000000);
    EXPECT_EQ(ReadFileBytes(target + "/untouched.txt"), "not in the kit\n");
    EXPECT_EQ(ReadFileBytes(target + "/blocked"), "a file, not a directory\n");
    EXPECT_FALSE(PathExists(target + "/newdir"));
    EXPECT_EQ(ReadFileBytes(mainConfig), configBefore);
    EXPECT_TRUE(ListDirectory(tmp).empty()) << "the backup directory and the kit copy are gone";
}

TEST_F(EndToEndTest, InteractiveRunThroughEveryPage) {
    testing_support::WriteKitFile(kitDir + "/osmerv8.oxd", TemplatesKit());
    WriteFileBytes(target + "/.keep", "");
    // The missing first location is passed over for the default target; after
    // the run the target heads the list.
    WriteLocations({"/other/location", target});
    StartInstaller({});

    const std::optional<Window> window = WaitForWindow(true);
    ASSERT_TRUE(window.has_value());

    // Escape on the welcome page, answered No: the wizard stays.
    SendKeys(*window, "Escape");
    std::optional<Window> box = WaitForWindow(false);
    ASSERT_TRUE(box.has_value()) << "the cancel question";
    SendKeys(*box, "alt+n");
    WaitForBoxToGo();
    ASSERT_FALSE(Exited());

    // Next, Back, Next: the directory page, whose entry holds the first
    // writable location. Events are handled in order, so no wait is needed.
    Click(*window, kNextX, kNextY);
    Click(*window, kBackX, kBackY);
    Click(*window, kNextX, kNextY);
    SendKeys(*window, "Escape");
    box = WaitForWindow(false);
    ASSERT_TRUE(box.has_value());
    SendKeys(*box, "alt+n");
    WaitForBoxToGo();

    // Next installs; the success page is up once the list is recorded.
    Click(*window, kNextX, kNextY);
    const std::string recorded = std::string(kLocationKey) + target + "\n" + kLocationKey + "/other/location\n";
    ASSERT_TRUE(WaitUntil([&] { return PathExists(mainConfig) && ReadFileBytes(mainConfig) == recorded; }));
    EXPECT_EQ(ReadFileBytes(target + "/reports/monthly.tmpl"), "monthly\n");

    // Finish with the check box ticked opens the description document.
    Click(*window, kNextX, kNextY);
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(ReadFileBytes(viewerLog), "1:" + target + "/doc/readme.html\n");
    EXPECT_TRUE(ListDirectory(tmp).empty());
}

TEST_F(EndToEndTest, EscapeAnsweredYesEndsWithoutInstalling) {
    testing_support::WriteKitFile(kitDir + "/osmerv8.oxd", TemplatesKit());
    StartInstaller({});
    const std::optional<Window> window = WaitForWindow(true);
    ASSERT_TRUE(window.has_value());
    Click(*window, kNextX, kNextY);
    SendKeys(*window, "Escape");
    const std::optional<Window> box = WaitForWindow(false);
    ASSERT_TRUE(box.has_value());
    SendKeys(*box, "alt+y");

    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(ListDirectory(home), std::vector<std::string>{".keep"});
    EXPECT_TRUE(ListDirectory(tmp).empty());
}

}  // namespace
