// The fixture of the end-to-end tests: a private X server, a sandbox, and
// the real installer executable started in it and driven from outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/InstallerSandbox.h"
#include "tests/e2e/XDriver.h"
#include "tests/support/XvfbDisplay.h"

namespace e2e {

// What the installer shows in English, the language of a "C" locale.
inline constexpr char kWindowTitle[] = "Installing configuration";
constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 360;

// Middle points of the three buttons in window coordinates.
struct Point {
    int x;
    int y;
};
constexpr Point kBackButton{270, 335};
constexpr Point kNextButton{350, 335};
constexpr Point kCancelButton{450, 335};

// The last-write time of the test kits' members, in Unix seconds.
constexpr int64_t kMemberTime = 1700000000;

// Limits that only guard against a hang; a healthy run needs a fraction.
constexpr Milliseconds kWindowLimit{30000};
constexpr Milliseconds kRunLimit{60000};

// The change to the sandbox's environment that leaves the installer no locale
// variable at all (no LANG, LC_ALL, LC_* or LANGUAGE), as cron, containers
// and CI jobs start it: the C locale.
inline constexpr char kNoLocale[] = "LC_ALL";

// Where the installer finds its kit.
enum class KitPlace {
    BesideExecutable,  // a copy of the installer lies in the kit directory
    CurrentDirectory,  // "usecwd", started in the kit directory
};

class InstallerTest : public ::testing::Test {
private:
    // Declared first so that it stops last, after the installer and the X
    // connection are gone.
    testing_support::XvfbDisplay xvfb_;

protected:
    void SetUp() override;

    // Starts the installer with these options; fails the test when it cannot
    // be started.
    void StartInstaller(const std::vector<std::string>& options,
                        KitPlace place = KitPlace::CurrentDirectory);
    // Waits for the installer to end and expects it to end as `ending` says,
    // in the words of DescribeWaitStatus ("exit 0", "signal 15"); a process
    // still running at the limit is killed and fails the test.
    void ExpectEndsAs(const std::string& ending, Milliseconds limit = kRunLimit);
    void ExpectEndsWithStatusZero(Milliseconds limit = kRunLimit) { ExpectEndsAs("exit 0", limit); }
    // Waits until the installer is held in the utility that the sandbox
    // holds; fails, saying what the held call is for (`step`: "saved the
    // older file"), when the installer ends first or the limit passes.
    ::testing::AssertionResult WaitUntilHeldIn(const std::string& step);

    // Wait for the installer's window (titled, 500x360), for a message box
    // (titled like the window, but not the window itself), or for the box to
    // go; each fails with the installer's output when the limit passes.
    ::testing::AssertionResult WaitForMainWindow(XWindow& window);
    ::testing::AssertionResult WaitForMessageBox(XWindow& box);
    ::testing::AssertionResult WaitForMessageBoxGone();
    // True while the installer's window is mapped.
    bool MainWindowShown();

    // What the installer wrote to standard output and error.
    std::string InstallerOutput() const;

    // The title by which the installer's windows are found; a test that
    // chooses another language sets that language's title.
    std::string windowTitle = kWindowTitle;
    // Changes to the sandbox's environment for the next start: "NAME=value"
    // sets a variable, a bare "NAME" removes it.
    std::vector<std::string> environmentChanges;
    InstallerSandbox sandbox;
    XDriver x;
    ChildProcess installer;  // killed first when the test ends early
};

bool IsMainWindow(const XWindow& window);

}  // namespace e2e
