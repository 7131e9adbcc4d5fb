// Helpers for the in-process GUI tests of the installer: the toolkit started
// under a fixed locale, answering message boxes from the test, running a
// step inside a main loop, letting pending events through, and reading the
// dialog's private state.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/CInstallerDlg.h"
#include "kit/KitWriter.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TextHelpers.h"
#include "tests/support/UtilityHold.h"

namespace app_testing {

// Registers, before RUN_ALL_TESTS, what every GUI test program needs: a
// private X server, then the toolkit started on it with the C.UTF-8 locale,
// English as the current language and a scratch home (HOME, with the XDG
// directory variables unset so that they follow it), so that a test neither
// reads nor writes the caller's. As in the installer, the toolkit is
// told not to set the locale itself: it would take it from LANG, LC_ALL and
// LANGUAGE, and the tests would then convert text as the caller's session
// happens to say (under "C", non-ASCII text turns into replacement marks).
// A program that cannot start either fails before any test runs. Use once,
// from a namespace-scope initialiser:
//   auto* const toolkit = app_testing::AddToolkitEnvironment();
::testing::Environment* AddToolkitEnvironment();

// What a message box showed when it was answered.
struct SeenBox {
    std::string text;
    std::string title;  // empty when the box has no title of its own
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::vector<gint> buttons;  // the responses of its buttons, in order
};

// While it exists, answers every message box that the code under test runs:
// with the queued responses in order, then with GTK_RESPONSE_DELETE_EVENT (as
// if the window manager closed it). It polls from a main-loop timer, so it
// answers boxes run by gtk_dialog_run's nested loop.
class BoxAnswerer {
public:
    BoxAnswerer();
    ~BoxAnswerer();
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    void Queue(gint response) { answers_.push_back(response); }
    const std::vector<SeenBox>& Seen() const { return seen_; }

private:
    static gboolean Poll(gpointer self);

    guint source_;
    std::deque<gint> answers_;
    std::vector<SeenBox> seen_;
};

// A sandbox for the installer dialogs that a test makes in its own process:
// HOME and TMPDIR inside a scratch directory, and the current directory set to
// the kit's directory (the dialogs made here look for their kit there).
// Restores all three when it goes. Sets the C.UTF-8 locale and English as the
// current language.
class DialogSandbox {
public:
    DialogSandbox();
    ~DialogSandbox();
    DialogSandbox(const DialogSandbox&) = delete;
    DialogSandbox& operator=(const DialogSandbox&) = delete;

    // A dialog titled "Installer title" in English that uses the current
    // directory.
    std::unique_ptr<CInstallerDlg> MakeDialog(bool silent = false);

    const std::string& Home() const { return home_; }
    const std::string& Tmp() const { return tmp_; }
    const std::string& KitDir() const { return kitDir_; }
    std::string KitFile() const { return kitDir_ + "/osmerv8.oxd"; }
    std::string DefaultTarget() const { return home_ + "/.osmerv8/Osmer/osmerv8/tmplts/"; }
    std::string MainConfig() const { return home_ + "/.Osmer/osmboot/osmboot.cfg"; }
    std::string AltConfig() const { return home_ + "/.Osmer/osmboott/osmboot.cfg"; }
    // scratch / relative
    std::string operator/(const std::string& relative) const { return scratch_ / relative; }
    const std::string& Path() const { return scratch_.Path(); }

private:
    void Remember(const char* name);

    testing_support::ScratchDirectory scratch_;
    std::string home_, tmp_, kitDir_, savedCwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    char program_[8] = "install";
    char* argv_[2] = {program_, nullptr};
};

// A kit of one English description (product "Templates", vendor "Example
// Ltd", description file "doc\readme.txt") and the members `names`, each
// holding its own name and a line feed.
KitFixture SmallKit(const std::vector<std::u16string>& names = {u"doc\\readme.txt"});

using testing_support::ListDirectory;
// Makes a directory and its parents.
void MakeDirectory(const std::string& path);
using testing_support::Narrow;

using testing_support::UtilityHold;

// Polls `condition` every few milliseconds, letting pending events through
// between polls, until it holds or `limitMilliseconds` have passed; returns
// whether it held.
bool WaitFor(const std::function<bool()>& condition, int limitMilliseconds = 30000);

// Runs `step` from inside gtk_main and returns once it has returned (a step
// that destroys the window ends the loop by itself).
void RunInMainLoop(const std::function<void()>& step);
// Dispatches every event that is pending now.
void DrainEvents();
// Sends a key press with `keyval` to the window, as the toolkit would.
gboolean SendKey(GtkWidget* window, guint keyval);

}  // namespace app_testing

// Read access to the dialog's private state, for tests only.
class CInstallerDlgTestAccess {
public:
    static const WideString& TargetDir(const CInstallerDlg& d) { return d.targetDir; }
    static const WideStringList& Locations(const CInstallerDlg& d) { return d.templateLocations; }
    static bool LocationsFromAltConfig(const CInstallerDlg& d) { return d.locationsFromAltConfig; }
    static bool AltConfigExists(const CInstallerDlg& d) { return d.altConfigExists; }
    static const WideString& KitPath(const CInstallerDlg& d) { return d.kitPath; }
    static const KitArchive& Kit(const CInstallerDlg& d) { return d.kit; }
    static PageState State(const CInstallerDlg& d) { return d.pageState; }
    static WizardDialogPage* CurrentPage(const CInstallerDlg& d) { return d.currentPage; }
    static DirSelectPage* DirPage(const CInstallerDlg& d) { return d.dirPage.get(); }
    static ProgressPage* Progress(const CInstallerDlg& d) { return d.progressPage.get(); }
    static SuccessFinalPage* SuccessPage(const CInstallerDlg& d) { return d.successPage.get(); }
    static GtkWidget* Window(const CInstallerDlg& d) { return d.window; }
    static GtkWidget* Fixed(const CInstallerDlg& d) { return d.fixed; }
    static MessagePage* WelcomePage(const CInstallerDlg& d) { return d.welcomePage.get(); }
    static GtkWidget* Back(const CInstallerDlg& d) { return d.backButton; }
    static GtkWidget* Next(const CInstallerDlg& d) { return d.nextButton; }
    static GtkWidget* Cancel(const CInstallerDlg& d) { return d.cancelButton; }
    static InstallStatus& Status(CInstallerDlg& d) { return d.status; }
};
