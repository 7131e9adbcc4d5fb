// The installer window and its wizard flow, driven in-process under a
// private X server: the buttons of each state, the page changes, the
// directory entry, the installation run with its pump and outcome, the
// recording of the target, Escape, the close button, Cancel and Finish.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <fstream>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CInstallerDlg.h"
#include "app/WizardPages.h"
#include "core/TextConversion.h"
#include "kit/KitWriter.h"
#include "localization/LanguageRegistry.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using app_testing::BoxAnswerer;
using app_testing::DialogSandbox;
using app_testing::Narrow;
using app_testing::RunInMainLoop;
using app_testing::SendKey;
using app_testing::SmallKit;
using testing_support::PathExists;
using testing_support::Differences;
using testing_support::ReadFileBytes;
using testing_support::SnapshotTree;
using testing_support::TreeSnapshot;
using testing_support::WriteFileBytes;
using Access = CInstallerDlgTestAccess;

auto* const toolkit = app_testing::AddToolkitEnvironment();

const char kLocationKey[] = "ConfigurationTemplatesLocation=";

struct Look {
    bool visible;
    bool sensitive;
};
constexpr Look kActive{true, true};
constexpr Look kInactive{true, false};
constexpr Look kHidden{false, false};

std::string LabelText(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// A text of a language table, as the table holds it (UTF-8).
std::string TableText(int32_t languageId, const char* key) {
    const LanguageTable& texts = GetLanguageRegistry().at(languageId).texts;
    const auto text = texts.find(MakeNarrowString(key));
    return text != texts.end() ? std::string(text->second.Data(), text->second.Length()) : std::string();
}

// The text of the page that is current, when it is a message page.
std::string CurrentPageText(const CInstallerDlg& dialog) {
    auto* page = dynamic_cast<MessagePage*>(CInstallerDlgTestAccess::CurrentPage(dialog));
    return page != nullptr ? LabelText(page->TextLabel()) : "(no message page)";
}

// True while `pid` is a child of this process that has ended and was not
// reaped.
bool IsUnreapedChild(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return false;
    }
    char state = '?';
    long parent = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld", &state, &parent) != 2) {
        return false;
    }
    return state == 'Z' && parent == static_cast<long>(getpid());
}

class WizardFlowTest : public ::testing::Test {
protected:
    void SetUp() override { WriteKitFile(sandbox.KitFile(), SmallKit()); }

    void TearDown() override {
        // A window that a test left open goes, so that it cannot take the
        // next test's input.
        CloseWindow();
    }

    // Destroys the window from inside a main loop, where its "destroy"
    // handler can end that loop.
    void CloseWindow() {
        if (window != nullptr) {
            RunInMainLoop([&] { gtk_widget_destroy(window); });
        }
    }

    // Builds the window and shows the welcome page, as Run does.
    std::unique_ptr<CInstallerDlg> OpenWizard(bool silent = false) {
        auto dialog = sandbox.MakeDialog(silent);
        EXPECT_TRUE(dialog->PrepareSetup());
        dialog->CreateMainWindow();
        dialog->ShowWelcomePage();
        window = Access::Window(*dialog);
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        return dialog;
    }

    static void ExpectButtons(const CInstallerDlg& dialog, Look back, Look next, Look cancel, const char* nextLabel) {
        const struct {
            const char* name;
            GtkWidget* widget;
            Look look;
        } buttons[] = {{"back", Access::Back(dialog), back},
                       {"next", Access::Next(dialog), next},
                       {"cancel", Access::Cancel(dialog), cancel}};
        for (const auto& b : buttons) {
            EXPECT_EQ(static_cast<bool>(GTK_WIDGET_VISIBLE(b.widget)), b.look.visible) << b.name;
            if (b.look.visible) {
                EXPECT_EQ(static_cast<bool>(GTK_WIDGET_SENSITIVE(b.widget)), b.look.sensitive) << b.name;
            }
        }
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Access::Next(dialog))), nextLabel);
    }

    static void ClickNext(CInstallerDlg& dialog) { gtk_button_clicked(GTK_BUTTON(Access::Next(dialog))); }

    // Sends the window manager's close request; true when the window stays.
    bool CloseRequestIgnored() {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(window->window));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
        return window != nullptr;
    }

    // Runs `step` in the first main-loop iteration from now: for a step
    // queued right before RunInstallation, inside the pump while files are
    // being copied.
    static void AtNextIteration(std::function<void()>& step) {
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return FALSE;
            },
            &step, nullptr);
    }

    DialogSandbox sandbox;
    GtkWidget* window = nullptr;  // cleared when the window is destroyed
};

TEST_F(WizardFlowTest, InteractiveRunThroughEveryPage) {
    const std::string target = sandbox / "target";
    BoxAnswerer boxes;
    auto dialog = OpenWizard();

    // Welcome.
    EXPECT_EQ(Access::State(*dialog), PageState::Welcome);
    EXPECT_EQ(LabelText(Access::WelcomePage(*dialog)->TextLabel()),
              "Welcome to the product installation program Templates (Example Ltd).");
    ExpectButtons(*dialog, kInactive, kActive, kActive, "Next >");

    // Directory page, with the stored target in the entry.
    ClickNext(*dialog);
    EXPECT_EQ(Access::State(*dialog), PageState::DirSelect);
    DirSelectPage* dirPage = Access::DirPage(*dialog);
    EXPECT_EQ(Narrow(dirPage->GetPath()), sandbox.DefaultTarget());
    ExpectButtons(*dialog, kActive, kActive, kActive, "Next >");

    // An edit that is not accepted gives way to the stored target again.
    dirPage->SetPath(MakeWideString(u"/edited"));
    gtk_button_clicked(GTK_BUTTON(Access::Back(*dialog)));
    EXPECT_EQ(Access::State(*dialog), PageState::Welcome);
    ClickNext(*dialog);
    EXPECT_EQ(Narrow(dirPage->GetPath()), sandbox.DefaultTarget());

    // An empty entry is refused and the page stays.
    dirPage->SetPath(WideString());
    ClickNext(*dialog);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, "Specify correct path to template directory.");
    EXPECT_EQ(boxes.Seen()[0].type, GTK_MESSAGE_OTHER);
    EXPECT_EQ(Access::State(*dialog), PageState::DirSelect);
    EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), sandbox.DefaultTarget());

    // Backslashes in the entry become slashes in the target.
    std::string typed = target;
    typed.replace(typed.rfind('/'), 1, "\\");
    dirPage->SetPath(NarrowToWide(MakeNarrowString(typed.c_str())));
    ClickNext(*dialog);

    EXPECT_EQ(boxes.Seen().size(), 1u) << "no error box";
    EXPECT_EQ(Access::State(*dialog), PageState::Success);
    EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), target);
    ExpectButtons(*dialog, kHidden, kActive, kInactive, "Finish");
    EXPECT_TRUE(GTK_WIDGET_HAS_DEFAULT(Access::Next(*dialog)));
    EXPECT_EQ(ReadFileBytes(target + "/doc/readme.txt"), "doc\\readme.txt\n");
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfig()), std::string(kLocationKey) + target + "\n");
    EXPECT_FALSE(PathExists(sandbox.AltConfig()));
    EXPECT_EQ(Access::CurrentPage(*dialog), Access::SuccessPage(*dialog));
}

TEST_F(WizardFlowTest, WindowHasItsFixedSizeSettingsAndLayout) {
    auto dialog = OpenWizard();
    GtkWindow* frame = GTK_WINDOW(window);
    EXPECT_STREQ(gtk_window_get_title(frame), "Installer title");
    EXPECT_TRUE(gtk_window_get_modal(frame));
    EXPECT_EQ(gtk_window_get_type_hint(frame), GDK_WINDOW_TYPE_HINT_MENU);
    GdkPixbuf* icon = gtk_window_get_icon(frame);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
    GdkPixbuf* banner = gtk_image_get_pixbuf(GTK_IMAGE(Access::WelcomePage(*dialog)->BannerImage()));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(banner), 158);
    EXPECT_EQ(gdk_pixbuf_get_height(banner), 286);

    // A request for another size is held to the geometry hints.
    gtk_window_resize(frame, 640, 480);
    app_testing::DrainEvents();
    int width = 0, height = 0;
    gtk_window_get_size(frame, &width, &height);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 360);

    GtkWidget* fixed = Access::Fixed(*dialog);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), fixed);
    const struct {
        const char* name;
        GtkWidget* widget;
        int x, y, width, height;
    } placed[] = {
        {"back", Access::Back(*dialog), 230, 320, 80, 30},
        {"next", Access::Next(*dialog), 310, 320, 80, 30},
        {"cancel", Access::Cancel(*dialog), 410, 320, 80, 30},
    };
    for (const auto& p : placed) {
        SCOPED_TRACE(p.name);
        gint x = -1, y = -1, w = -1, h = -1;
        gtk_container_child_get(GTK_CONTAINER(fixed), p.widget, "x", &x, "y", &y, nullptr);
        gtk_widget_get_size_request(p.widget, &w, &h);
        EXPECT_EQ(x, p.x);
        EXPECT_EQ(y, p.y);
        EXPECT_EQ(w, p.width);
        EXPECT_EQ(h, p.height);
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    bool separatorFound = false;
    for (GList* child = children; child != nullptr; child = child->next) {
        GtkWidget* widget = GTK_WIDGET(child->data);
        if (GTK_IS_HSEPARATOR(widget)) {
            gint x = -1, y = -1, w = -1, h = -1;
            gtk_container_child_get(GTK_CONTAINER(fixed), widget, "x", &x, "y", &y, nullptr);
            gtk_widget_get_size_request(widget, &w, &h);
            separatorFound = x == 10 && y == 310 && w == 480 && h == 5;
        }
    }
    g_list_free(children);
    EXPECT_TRUE(separatorFound);
}

TEST_F(WizardFlowTest, SilentRunHidesBackAndNextUntilTheEnd) {
    auto dialog = OpenWizard(true);
    ExpectButtons(*dialog, kHidden, kHidden, kActive, "Next >");

    Look backDuringCopy{}, nextDuringCopy{}, cancelDuringCopy{};
    bool sawCopying = false;
    auto probe = [&] {
        sawCopying = Access::State(*dialog) == PageState::Copying;
        backDuringCopy = {GTK_WIDGET_VISIBLE(Access::Back(*dialog)) != 0, false};
        nextDuringCopy = {GTK_WIDGET_VISIBLE(Access::Next(*dialog)) != 0, false};
        cancelDuringCopy = {GTK_WIDGET_VISIBLE(Access::Cancel(*dialog)) != 0,
                            GTK_WIDGET_SENSITIVE(Access::Cancel(*dialog)) != 0};
    };
    std::function<void()> step = probe;
    AtNextIteration(step);
    dialog->RunInstallation();  // what Run does in silent mode

    EXPECT_TRUE(sawCopying);
    EXPECT_FALSE(backDuringCopy.visible);
    EXPECT_FALSE(nextDuringCopy.visible);
    EXPECT_TRUE(cancelDuringCopy.visible && cancelDuringCopy.sensitive);
    EXPECT_EQ(Access::State(*dialog), PageState::Success);
    ExpectButtons(*dialog, kHidden, kActive, kInactive, "Finish");
    EXPECT_EQ(ReadFileBytes(sandbox.DefaultTarget() + "doc/readme.txt"), "doc\\readme.txt\n");
    std::string recorded = sandbox.DefaultTarget();
    recorded.pop_back();  // recorded without its trailing "/"
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfig()), std::string(kLocationKey) + recorded + "\n");
}

TEST_F(WizardFlowTest, SilentRunWithoutTargetInstallsNothing) {
    // The only location holds a web address, which the checks clear.
    app_testing::MakeDirectory(sandbox / "http:/x");
    WriteFileBytes(sandbox.MainConfig(), std::string(kLocationKey) + (sandbox / "http://x") + "\n");
    const std::string configBefore = ReadFileBytes(sandbox.MainConfig());
    BoxAnswerer boxes;
    auto dialog = sandbox.MakeDialog(true);
    dialog->Run();
    window = Access::Window(*dialog);
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));

    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, "Specify correct path to template directory.");
    EXPECT_EQ(Access::State(*dialog), PageState::Welcome) << "no copy was started";
    EXPECT_EQ(Access::Progress(*dialog), nullptr);
    EXPECT_FALSE(PathExists(sandbox.KitDir() + "/doc"));
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfig()), configBefore);
}

// A page whose widgets log their "show" and "hide" signals and whose
// OnSetActive logs itself.
class LoggingPage : public WizardDialogPage {
public:
    LoggingPage(GtkFixed* parent, const std::string& name, std::vector<std::string>& log)
        : WizardDialogPage(parent), name_(name), log_(log) {
        for (const char* part : {"1", "2"}) {
            GtkWidget* label = AddWidget(gtk_label_new(part));
            gtk_fixed_put(parent, label, 0, 0);
            g_object_set_data_full(G_OBJECT(label), "log-name", g_strdup((name + part).c_str()), g_free);
            g_signal_connect(label, "show", G_CALLBACK(Log), this);
            g_signal_connect(label, "hide", G_CALLBACK(Log), this);
        }
    }
    void OnSetActive() override { log_.push_back("active " + name_); }

private:
    static void Log(GtkWidget* widget, gpointer page) {
        auto* self = static_cast<LoggingPage*>(page);
        const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "log-name"));
        self->log_.push_back(std::string(GTK_WIDGET_VISIBLE(widget) ? "show " : "hide ") + name);
    }

    std::string name_;
    std::vector<std::string>& log_;
};

TEST_F(WizardFlowTest, SetActivePageHidesTheOldPageThenShowsTheNewOne) {
    auto dialog = OpenWizard();
    std::vector<std::string> log;
    GtkFixed* fixed = GTK_FIXED(Access::Fixed(*dialog));
    LoggingPage first(fixed, "a", log);
    LoggingPage second(fixed, "b", log);
    EXPECT_TRUE(log.empty()) << "a new page shows nothing";

    dialog->SetActivePage(&first);
    dialog->SetActivePage(&second);
    const std::vector<std::string> expected = {"show a1", "show a2", "active a", "hide a1",
                                               "hide a2", "show b1", "show b2", "active b"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(Access::CurrentPage(*dialog), &second);
    dialog->SetActivePage(nullptr);  // the pages go before the dialog
}

TEST_F(WizardFlowTest, EscapeCancelAndCloseOutsideTheCopy) {
    BoxAnswerer boxes;
    auto dialog = OpenWizard();

    EXPECT_FALSE(SendKey(window, 'a')) << "other keys go on to the toolkit";
    boxes.Queue(GTK_RESPONSE_NO);
    EXPECT_TRUE(SendKey(window, GDK_KEY_Escape));
    boxes.Queue(GTK_RESPONSE_NO);
    gtk_button_clicked(GTK_BUTTON(Access::Cancel(*dialog)));
    ASSERT_EQ(boxes.Seen().size(), 2u);
    for (const auto& box : boxes.Seen()) {
        EXPECT_EQ(box.text, "Do you really want to cancel installation?");
        EXPECT_EQ(box.type, GTK_MESSAGE_QUESTION);
        EXPECT_EQ(box.title, "Installer title");
    }
    ASSERT_NE(window, nullptr) << "No keeps the wizard";
    EXPECT_EQ(Access::State(*dialog), PageState::Welcome);

    boxes.Queue(GTK_RESPONSE_YES);
    RunInMainLoop([&] { SendKey(window, GDK_KEY_Escape); });
    EXPECT_EQ(window, nullptr) << "Yes closes the window";
    EXPECT_EQ(boxes.Seen().size(), 3u);

    // The close button on the directory page closes without a question.
    auto second = OpenWizard();
    ClickNext(*second);
    RunInMainLoop([&] { EXPECT_FALSE(CloseRequestIgnored()); });
    EXPECT_EQ(boxes.Seen().size(), 3u);
}

TEST_F(WizardFlowTest, WhileCopyingOnlyCancelActsAndItNeverAsks) {
    BoxAnswerer boxes;
    auto dialog = OpenWizard(true);
    bool escapeHandled = false;
    bool closeIgnored = false;
    bool cancelRequested = false;
    std::function<void()> step = [&] {
        ASSERT_EQ(Access::State(*dialog), PageState::Copying);
        escapeHandled = SendKey(window, GDK_KEY_Escape);
        closeIgnored = CloseRequestIgnored();
        gtk_button_clicked(GTK_BUTTON(Access::Cancel(*dialog)));
        cancelRequested = Access::Status(*dialog).IsCancelled();
        EXPECT_EQ(Access::State(*dialog), PageState::Copying);
        EXPECT_EQ(Access::CurrentPage(*dialog), static_cast<WizardDialogPage*>(Access::Progress(*dialog)));
    };
    AtNextIteration(step);
    dialog->RunInstallation();

    EXPECT_TRUE(escapeHandled);
    EXPECT_TRUE(closeIgnored);
    EXPECT_TRUE(cancelRequested);
    ASSERT_NE(window, nullptr);
    // Cancel asked nothing, and a cancelled run shows no error box. The run
    // ended on one of its two outcomes, each complete: unless it had finished
    // before Cancel, it was rolled back.
    EXPECT_TRUE(boxes.Seen().empty());
    if (Access::State(*dialog) == PageState::Error) {
        EXPECT_EQ(CurrentPageText(*dialog), "Installation canceled. Template directory has not been changed.");
        dialog.reset();  // waits for the rollback
        EXPECT_FALSE(PathExists(sandbox.DefaultTarget() + "doc/readme.txt"));
        EXPECT_FALSE(PathExists(sandbox.MainConfig()));
    } else {
        EXPECT_EQ(Access::State(*dialog), PageState::Success);
        EXPECT_TRUE(PathExists(sandbox.MainConfig()));
    }
}

TEST_F(WizardFlowTest, FailedRunShowsTheErrorBoxAndPageAndRecordsNothing) {
    WriteFileBytes(sandbox / "blocker", "a file where a directory should be");
    BoxAnswerer boxes;
    boxes.Queue(GTK_RESPONSE_OK);
    auto dialog = OpenWizard();
    ClickNext(*dialog);
    Access::DirPage(*dialog)->SetPath(NarrowToWide(MakeNarrowString((sandbox / "blocker/sub").c_str())));
    ClickNext(*dialog);

    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, "Installation error");
    EXPECT_EQ(boxes.Seen()[0].type, GTK_MESSAGE_ERROR);
    EXPECT_EQ(Access::State(*dialog), PageState::Error);
    ExpectButtons(*dialog, kHidden, kActive, kInactive, "Finish");
    EXPECT_FALSE(PathExists(sandbox.MainConfig()));

    RunInMainLoop([&] { ClickNext(*dialog); });
    EXPECT_EQ(window, nullptr) << "Finish closes the window";
}

// The configuration files written after a success, by where the list came
// from and which files existed.
TEST_F(WizardFlowTest, SuccessRecordsTheTargetInTheRightFiles) {
    const std::string old = std::string(kLocationKey) + "/old/location\n";
    const struct {
        const char* name;
        bool mainExists;
        bool altExists;
        bool mainWritten;
        bool altWritten;
    } cases[] = {
        {"main only", true, false, true, false},
        {"main and alternate", true, true, true, true},
        {"alternate only", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RemoveTree(sandbox.Home() + "/.Osmer");
        testing_support::RemoveTree(sandbox.DefaultTarget());
        if (c.mainExists) {
            WriteFileBytes(sandbox.MainConfig(), old);
        }
        if (c.altExists) {
            WriteFileBytes(sandbox.AltConfig(), old);
        }
        auto dialog = OpenWizard(true);
        dialog->RunInstallation();
        ASSERT_EQ(Access::State(*dialog), PageState::Success);

        std::string recorded = sandbox.DefaultTarget();
        recorded.pop_back();
        const std::string updated = std::string(kLocationKey) + recorded + "\n" + old;
        EXPECT_EQ(PathExists(sandbox.MainConfig()), c.mainExists || c.mainWritten);
        if (PathExists(sandbox.MainConfig())) {
            EXPECT_EQ(ReadFileBytes(sandbox.MainConfig()) == updated, c.mainWritten);
        }
        if (c.altExists) {
            EXPECT_EQ(ReadFileBytes(sandbox.AltConfig()) == updated, c.altWritten);
        }
        CloseWindow();
    }
}

// Finish on the success page hands the description document to the viewer,
// as its one argument, only when the box is ticked.
TEST_F(WizardFlowTest, FinishOpensTheDescriptionWhenTicked) {
    const std::string bin = sandbox / "bin";
    const std::string log = sandbox / "viewer.log";
    WriteFileBytes(bin + "/xdg-open", "#!/bin/sh\necho \"$#:$1\" >> '" + log + "'\necho noise >&2\n");
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked);
        auto dialog = OpenWizard(true);
        dialog->RunInstallation();
        ASSERT_EQ(Access::State(*dialog), PageState::Success);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Access::SuccessPage(*dialog)->OpenDescriptionCheck()), ticked);
        RunInMainLoop([&] { ClickNext(*dialog); });
        EXPECT_EQ(window, nullptr);
    }
    setenv("PATH", savedPath.c_str(), 1);
    // The viewer runs on its own; its record comes when it comes.
    EXPECT_TRUE(app_testing::WaitFor([&] { return PathExists(log) && !ReadFileBytes(log).empty(); }));
    EXPECT_EQ(ReadFileBytes(log), "1:" + sandbox.DefaultTarget() + "doc/readme.txt\n");
}

// A run cancelled while files are copied is rolled back and ends on the
// final page that says so, without the error box of a failure.
TEST_F(WizardFlowTest, CancelledCopyShowsTheCancelPageWithoutAnErrorBox) {
    app_testing::UtilityHold hold(sandbox / "hold", "mkdir");
    BoxAnswerer boxes;
    auto dialog = OpenWizard(true);
    std::function<void()> step = [&] {
        ASSERT_TRUE(hold.WaitUntilHeld()) << "the copy did not start";
        gtk_button_clicked(GTK_BUTTON(Access::Cancel(*dialog)));
        hold.Release();
    };
    AtNextIteration(step);
    dialog->RunInstallation();

    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_EQ(Access::State(*dialog), PageState::Error);
    EXPECT_EQ(CurrentPageText(*dialog), "Installation canceled. Template directory has not been changed.");
    ExpectButtons(*dialog, kHidden, kActive, kInactive, "Finish");
    dialog.reset();  // waits for the rollback
    EXPECT_FALSE(PathExists(sandbox.DefaultTarget() + "doc/readme.txt"));
    EXPECT_FALSE(PathExists(sandbox.MainConfig()));
}

// A line feed or carriage return would split the record in the launcher's
// file, so such a target is refused like an empty one.
TEST_F(WizardFlowTest, TargetWithALineBreakIsRefusedAndThePageStays) {
    BoxAnswerer boxes;
    auto dialog = OpenWizard();
    ClickNext(*dialog);
    const std::string entries[] = {sandbox / "a\nb", sandbox / "a\rb", sandbox / "a\r\n", "\n"};
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        const size_t before = boxes.Seen().size();
        Access::DirPage(*dialog)->SetPathText(MakeNarrowString(entry.c_str()));
        ClickNext(*dialog);
        ASSERT_EQ(boxes.Seen().size(), before + 1);
        EXPECT_EQ(boxes.Seen().back().text, "Specify correct path to template directory.");
        EXPECT_EQ(Access::State(*dialog), PageState::DirSelect);
        EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), sandbox.DefaultTarget());
    }
    EXPECT_EQ(Access::Progress(*dialog), nullptr) << "no copy was started";
    EXPECT_FALSE(PathExists(sandbox.MainConfig()));
}

// A target that is not an absolute path would be used relative to the
// installer's current directory (here the kit's), where the launcher cannot
// find it: the page refuses it with its own notice and nothing is written.
// "~" and a dropped folder's address are not expanded.
TEST_F(WizardFlowTest, TargetThatIsNotAnAbsolutePathIsRefusedAndThePageStays) {
    app_testing::MakeDirectory(sandbox / "dropped");
    const TreeSnapshot cwdBefore = SnapshotTree(sandbox.KitDir());
    const std::string absolute = sandbox / "absolute";
    const struct {
        std::string entry;
        bool taken;
    } cases[] = {
        {"mytemplates", false},
        {"~/x", false},
        {"file://" + (sandbox / "dropped"), false},  // what a folder dropped on the entry gives
        {"file:///x", false},
        {"   ", false},
        {" \t ", false},
        {" " + absolute, false},  // begins with a blank, not with "/"
        {absolute, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.entry + "]");
        BoxAnswerer boxes;
        auto dialog = OpenWizard();
        ClickNext(*dialog);
        Access::DirPage(*dialog)->SetPathText(MakeNarrowString(c.entry.c_str()));
        ClickNext(*dialog);
        if (c.taken) {
            EXPECT_TRUE(boxes.Seen().empty());
            EXPECT_EQ(Access::State(*dialog), PageState::Success);
            EXPECT_EQ(ReadFileBytes(absolute + "/doc/readme.txt"), "doc\\readme.txt\n");
            EXPECT_EQ(ReadFileBytes(sandbox.MainConfig()), std::string(kLocationKey) + absolute + "\n");
        } else {
            EXPECT_EQ(boxes.Seen().size(), 1u);
            if (!boxes.Seen().empty()) {
                EXPECT_EQ(boxes.Seen()[0].text, "Installation of templates to the current directory is not supported.");
                EXPECT_EQ(boxes.Seen()[0].text, TableText(kEnglishLanguageId, "IDS_ERROR_NOTARGET"));
                EXPECT_EQ(boxes.Seen()[0].type, GTK_MESSAGE_OTHER) << "no icon";
                EXPECT_EQ(boxes.Seen()[0].buttons, std::vector<gint>{GTK_RESPONSE_OK});
            }
            EXPECT_EQ(Access::State(*dialog), PageState::DirSelect);
            EXPECT_EQ(Access::CurrentPage(*dialog), Access::DirPage(*dialog));
            EXPECT_EQ(Narrow(Access::TargetDir(*dialog)), sandbox.DefaultTarget());
            EXPECT_EQ(Access::Progress(*dialog), nullptr) << "no copy was started";
            EXPECT_FALSE(PathExists(sandbox.MainConfig()));
        }
        EXPECT_EQ(Differences(cwdBefore, SnapshotTree(sandbox.KitDir())), "");
        EXPECT_EQ(SnapshotTree(sandbox / "dropped"), TreeSnapshot());
        EXPECT_FALSE(PathExists(sandbox.DefaultTarget() + "doc"));
        CloseWindow();
    }
}

// Finish hands the document to the viewer and closes at once; the viewer is
// reaped when it ends.
TEST_F(WizardFlowTest, FinishStartsTheViewerWithoutWaitingForIt) {
    const std::string bin = sandbox / "viewer-bin";
    const std::string started = sandbox / "viewer.started";
    const std::string release = sandbox / "viewer.release";
    const std::string ended = sandbox / "viewer.ended";
    // The viewer stays until the test releases it (at most 20 seconds).
    WriteFileBytes(bin + "/xdg-open", "#!/bin/sh\necho $$ > '" + started + ".new' && mv '" + started + ".new' '" +
                                          started + "'\ni=0\nwhile [ ! -e '" + release +
                                          "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n: > '" + ended +
                                          "'\n");
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

    auto dialog = OpenWizard(true);
    dialog->RunInstallation();
    ASSERT_EQ(Access::State(*dialog), PageState::Success);
    RunInMainLoop([&] { ClickNext(*dialog); });
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(window, nullptr);
    ASSERT_TRUE(app_testing::WaitFor([&] { return PathExists(started); })) << "the viewer was not started";
    EXPECT_FALSE(PathExists(ended)) << "Finish waited for the viewer";

    WriteFileBytes(release, "");
    ASSERT_TRUE(app_testing::WaitFor([&] { return PathExists(ended); }));
    const pid_t viewer = static_cast<pid_t>(std::stol(ReadFileBytes(started)));
    EXPECT_TRUE(app_testing::WaitFor([&] { return !IsUnreapedChild(viewer); }, 5000)) << "the viewer was left a zombie";
}

// While nothing changes in the status, the pump leaves the status line and
// the bar alone: each change would queue a redraw and keep the loop awake.
TEST_F(WizardFlowTest, PumpTouchesTheProgressWidgetsOnlyWhenTheProgressChanges) {
    app_testing::UtilityHold hold(sandbox / "hold", "mkdir");
    auto dialog = OpenWizard(true);
    struct Watch {
        int changes = 0;
        int changesWhileHeld = -1;
        int wakeups = 0;
        bool done = false;
        app_testing::UtilityHold* hold = nullptr;
    } watch;
    watch.hold = &hold;
    const auto count = +[](GObject*, GParamSpec*, gpointer data) { ++static_cast<Watch*>(data)->changes; };
    std::function<void()> step = [&] {
        ProgressPage* page = Access::Progress(*dialog);
        g_signal_connect(page->StatusLabel(), "notify::label", G_CALLBACK(count), &watch);
        g_signal_connect(page->ProgressBar(), "notify::fraction", G_CALLBACK(count), &watch);
    };
    AtNextIteration(step);
    // Lets the pump pass many times while the worker is held, then releases it.
    const guint source = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (!w->hold->Held() || ++w->wakeups < 20) {
                return TRUE;
            }
            w->changesWhileHeld = w->changes;
            w->done = true;
            w->hold->Release();
            return FALSE;
        },
        &watch);
    dialog->RunInstallation();
    if (!watch.done) {
        g_source_remove(source);
    }
    ASSERT_TRUE(watch.done) << "the copy ended before it was held";
    EXPECT_EQ(watch.changesWhileHeld, 0);
    EXPECT_EQ(Access::State(*dialog), PageState::Success);
    EXPECT_EQ(LabelText(Access::Progress(*dialog)->StatusLabel()), "Copying complete...");
}

// The texts reach the toolkit as UTF-8 even when the locale's encoding
// cannot hold them (here "C", ASCII).
TEST_F(WizardFlowTest, TextsReachTheToolkitAsUtf8WhateverTheLocale) {
    const int32_t russian = FindLanguageId(MakeNarrowString("ru"));
    SetCurrentLanguage(russian);
    const std::string title = TableText(russian, "IDR_MAINFRAME");
    BoxAnswerer boxes;
    char program[] = "install";
    char* argv[] = {program, nullptr};
    auto dialog = std::make_unique<CInstallerDlg>(1, argv, false, MakeNarrowString(title.c_str()),
                                                  MakeWideString(u"en"), true);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    ASSERT_TRUE(dialog->PrepareSetup());
    dialog->CreateMainWindow();
    dialog->ShowWelcomePage();
    window = Access::Window(*dialog);
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));

    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window)), title);
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(Access::Back(*dialog))), TableText(russian, "IDS_WIZARD_BACK"));
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(Access::Next(*dialog))), TableText(russian, "IDS_WIZARD_NEXT"));
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(Access::Cancel(*dialog))), TableText(russian, "IDS_WIZARD_CANCEL"));
    EXPECT_EQ(LabelText(Access::WelcomePage(*dialog)->TextLabel()),
              TableText(russian, "IDS_WELCOME_TITLE") + " Templates (Example Ltd).");
    ClickNext(*dialog);
    EXPECT_EQ(LabelText(Access::DirPage(*dialog)->PromptLabel()), TableText(russian, "IDS_DESTINATION_PROMPT"));
    EXPECT_EQ(LabelText(Access::DirPage(*dialog)->CatalogLabel()), TableText(russian, "IDS_TEMPLATE_CATALOG"));
    Access::DirPage(*dialog)->SetPath(WideString());
    ClickNext(*dialog);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, TableText(russian, "IDS_SETUP_EMPTYTARGET"));
    EXPECT_EQ(boxes.Seen()[0].title, title);
    Access::DirPage(*dialog)->SetPath(MakeWideString(u"mytemplates"));
    ClickNext(*dialog);
    ASSERT_EQ(boxes.Seen().size(), 2u);
    EXPECT_EQ(boxes.Seen()[1].text, TableText(russian, "IDS_ERROR_NOTARGET"));
    EXPECT_EQ(Access::State(*dialog), PageState::DirSelect);

    CloseWindow();
    std::setlocale(LC_ALL, "C.UTF-8");
    SetCurrentLanguage(kEnglishLanguageId);
}

// How far a widget's label reaches to the right, in window coordinates.
int LabelTextRight(GtkWidget* label) {
    gint x = 0;
    gint y = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), nullptr, &logical);
    return x + logical.x + logical.width;
}

// The font of a button's label, in words.
std::string ButtonFont(GtkWidget* button) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
    gchar* text = pango_font_description_to_string(label->style->font_desc);
    std::string font = text;
    g_free(text);
    return font;
}

// The most negative letter spacing that the label's attributes set (0 when
// none does), in Pango units.
int TightestLetterSpacing(GtkWidget* button) {
    GtkLabel* label = GTK_LABEL(gtk_bin_get_child(GTK_BIN(button)));
    PangoAttrList* attributes = pango_layout_get_attributes(gtk_label_get_layout(label));
    int tightest = 0;
    if (attributes == nullptr) {
        return tightest;
    }
    PangoAttrIterator* iterator = pango_attr_list_get_iterator(attributes);
    do {
        if (const PangoAttribute* spacing = pango_attr_iterator_get(iterator, PANGO_ATTR_LETTER_SPACING)) {
            tightest = std::min(tightest, reinterpret_cast<const PangoAttrInt*>(spacing)->value);
        }
    } while (pango_attr_iterator_next(iterator));
    pango_attr_iterator_destroy(iterator);
    return tightest;
}

// The room a button's frame leaves inside it, as the theme draws it.
std::string InnerBorder(GtkWidget* button) {
    GtkBorder* border = nullptr;
    gtk_widget_style_get(button, "inner-border", &border, nullptr);
    std::string text = border == nullptr ? "theme default"
                                         : std::to_string(border->left) + "," + std::to_string(border->right) + "," +
                                               std::to_string(border->top) + "," + std::to_string(border->bottom);
    if (border != nullptr) {
        gtk_border_free(border);
    }
    return text;
}

// Under the toolkit's default theme, in every language and on every page:
// every button's label fits into its button (the label gets at least the
// room it asks for); the three buttons share one font, with the font's own
// letter spacing and the theme's frame; the row keeps its right edge, its
// gaps, its height and equal widths; and the page texts keep a margin to the
// window's right edge.
TEST_F(WizardFlowTest, EveryLabelFitsItsButtonInOneFontAndPageTextsKeepARightMargin) {
    constexpr int kRightMost = 490;
    const auto expectFits = [](GtkWidget* button, const char* name) {
        if (!GTK_WIDGET_VISIBLE(button)) {
            return;
        }
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
        GtkRequisition wanted{};
        gtk_widget_get_child_requisition(child, &wanted);
        EXPECT_GE(child->allocation.width, wanted.width)
            << name << " \"" << gtk_button_get_label(GTK_BUTTON(button)) << "\"";
        EXPECT_GE(child->allocation.height, wanted.height)
            << name << " \"" << gtk_button_get_label(GTK_BUTTON(button)) << "\"";
    };
    const auto expectOneRow = [kRightMost](const CInstallerDlg& dialog) {
        GtkWidget* const row[] = {Access::Back(dialog), Access::Next(dialog), Access::Cancel(dialog)};
        GtkWidget* plain = gtk_button_new_with_label("plain");
        gtk_fixed_put(GTK_FIXED(Access::Fixed(dialog)), plain, 0, 0);
        for (GtkWidget* button : row) {
            SCOPED_TRACE(gtk_button_get_label(GTK_BUTTON(button)));
            EXPECT_EQ(ButtonFont(button), ButtonFont(row[0])) << "one font for the row";
            EXPECT_EQ(TightestLetterSpacing(button), 0) << "letters set closer than the font sets them";
            EXPECT_EQ(InnerBorder(button), InnerBorder(plain)) << "a frame of its own";
            EXPECT_STREQ(gtk_widget_get_name(button), gtk_widget_get_name(plain));
        }
        gtk_widget_destroy(plain);

        struct Place {
            gint x = -1, y = -1, width = -1, height = -1;
        } places[3];
        for (int i = 0; i < 3; ++i) {
            gtk_container_child_get(GTK_CONTAINER(Access::Fixed(dialog)), row[i], "x", &places[i].x, "y",
                                    &places[i].y, nullptr);
            gtk_widget_get_size_request(row[i], &places[i].width, &places[i].height);
        }
        const Place& back = places[0];
        const Place& next = places[1];
        const Place& cancel = places[2];
        EXPECT_EQ(cancel.x + cancel.width, kRightMost) << "the row's right edge";
        EXPECT_EQ(cancel.x - (next.x + next.width), 20) << "the gap before Cancel";
        EXPECT_EQ(next.x - (back.x + back.width), 0) << "Back and Next side by side";
        EXPECT_GE(back.width, 80);
        EXPECT_EQ(next.width, back.width);
        EXPECT_EQ(cancel.width, back.width);
        for (const Place& place : places) {
            EXPECT_EQ(place.y, 320);
            EXPECT_EQ(place.height, 30);
        }
    };
    for (const auto& [id, entry] : GetLanguageRegistry()) {
        SCOPED_TRACE(entry.code.Data());
        SetCurrentLanguage(id);
        auto dialog = OpenWizard();
        const auto expectPageFits = [&](const char* page) {
            SCOPED_TRACE(page);
            app_testing::DrainEvents();
            expectFits(Access::Back(*dialog), "back");
            expectFits(Access::Next(*dialog), "next");
            expectFits(Access::Cancel(*dialog), "cancel");
            expectOneRow(*dialog);
            if (auto* message = dynamic_cast<MessagePage*>(Access::CurrentPage(*dialog))) {
                EXPECT_LE(LabelTextRight(message->TextLabel()), kRightMost);
            }
        };
        expectPageFits("welcome");
        ClickNext(*dialog);
        expectPageFits("directory");
        EXPECT_LE(LabelTextRight(Access::DirPage(*dialog)->PromptLabel()), kRightMost);
        dialog->ShowSuccessPage();
        expectPageFits("success");
        dialog->ShowErrorPage();
        expectPageFits("error");
        dialog->ShowCancelPage();
        expectPageFits("cancel");
        CloseWindow();
    }
    SetCurrentLanguage(kEnglishLanguageId);
}

}  // namespace
