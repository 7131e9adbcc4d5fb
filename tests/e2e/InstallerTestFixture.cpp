// Starting the installer under test and waiting for its windows.
#include "tests/e2e/InstallerTestFixture.h"

#include <algorithm>

namespace e2e {

// The main window is told apart from a message box with the same title only by its size, 500x360.
bool IsMainWindow(const XWindow& window) {
    return window.width == kWindowWidth && window.height == kWindowHeight;
}

// A fatal failure here means gtest skips the test body, so no test runs without its own X server.
void InstallerTest::SetUp() {
    std::string error;
    ASSERT_TRUE(xvfb_.Start(error)) << error;
}

void InstallerTest::StartInstaller(const std::vector<std::string>& options, KitPlace place) {
    std::vector<std::string> argv;
    // BesideExecutable runs a copy placed in the kit directory with no "usecwd"; otherwise the
    // real executable gets "usecwd" and relies on the working directory being the kit directory,
    // as passed to Start below.
    if (place == KitPlace::BesideExecutable) {
        argv.push_back(sandbox.CopyInstallerBesideKit(INSTALLER_EXECUTABLE));
    } else {
        argv.push_back(INSTALLER_EXECUTABLE);
        argv.push_back("usecwd");
    }
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> environment = sandbox.Environment();
    // Changes apply in order: every entry beginning "NAME=" is removed, and the change is appended
    // only if it holds more than the name. For example, "LC_ALL" (kNoLocale) drops LC_ALL=C.UTF-8
    // and adds nothing, while "LANG=xx" replaces any LANG.
    for (const std::string& change : environmentChanges) {
        const std::string name = change.substr(0, change.find('='));
        const auto named = [&](const std::string& entry) { return entry.compare(0, name.size() + 1, name + "=") == 0; };
        environment.erase(std::remove_if(environment.begin(), environment.end(), named), environment.end());
        if (change.size() > name.size()) {
            environment.push_back(change);
        }
    }
    std::string error;
    ASSERT_TRUE(installer.Start(argv, environment, sandbox.KitDirectory(),
                                sandbox.Root() + "/installer.log", error))
        << error;
}

void InstallerTest::ExpectEndsAs(const std::string& ending, Milliseconds limit) {
    // A run still going at the limit is killed so it cannot outlive the test, and its status is
    // not compared.
    if (!installer.WaitForExit(limit)) {
        installer.Kill();
        ADD_FAILURE() << "the installer did not end; output:\n" << InstallerOutput();
        return;
    }
    EXPECT_EQ(DescribeWaitStatus(installer.WaitStatus()), ending) << InstallerOutput();
}

namespace {

// Any window with the installer's title that is not 500x360 counts as a box.
bool IsMessageBox(const XWindow& window) { return !IsMainWindow(window); }

}  // namespace

::testing::AssertionResult InstallerTest::WaitForMainWindow(XWindow& window) {
    if (x.WaitForWindow(windowTitle, IsMainWindow, kWindowLimit, window)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no installer window; output:\n" << InstallerOutput();
}

::testing::AssertionResult InstallerTest::WaitForMessageBox(XWindow& box) {
    if (x.WaitForWindow(windowTitle, IsMessageBox, kWindowLimit, box)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no message box; output:\n" << InstallerOutput();
}

::testing::AssertionResult InstallerTest::WaitUntilHeldIn(const std::string& step) {
    // WaitUntil's result is ignored; it also stops when the installer exits, so the check below
    // fails a run that ended before reaching the held utility.
    WaitUntil([this] { return sandbox.UtilityHeld() || !installer.IsRunning(); }, kRunLimit);
    if (sandbox.UtilityHeld()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the run never " << step << "; output:\n" << InstallerOutput();
}

::testing::AssertionResult InstallerTest::WaitForMessageBoxGone() {
    if (x.WaitForNoWindow(windowTitle, IsMessageBox, kWindowLimit)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the message box stays";
}

bool InstallerTest::MainWindowShown() {
    for (const XWindow& window : x.FindWindows(windowTitle)) {
        if (IsMainWindow(window)) {
            return true;
        }
    }
    return false;
}

std::string InstallerTest::InstallerOutput() const {
    // Empty when no log exists yet, for example when the installer never started.
    return testing_support::PathExists(sandbox.Root() + "/installer.log")
               ? testing_support::ReadFileBytes(sandbox.Root() + "/installer.log")
               : std::string();
}

}  // namespace e2e
