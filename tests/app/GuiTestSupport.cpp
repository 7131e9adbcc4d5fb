/*
 * Implements the in-process GUI test helpers. A global environment points HOME at a scratch
 * directory, fixes the locale and language, and opens the display. A per-test sandbox swaps HOME,
 * TMPDIR and the working directory and restores them in its destructor. A timer-driven answerer
 * responds once to each visible message box. Further helpers run a step inside gtk_main or pump
 * pending events. The answerer's timer fires only while events are dispatched, by gtk_main, a
 * dialog's nested loop, DrainEvents or WaitFor.
 */
#include "tests/app/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "core/TextConversion.h"
#include "localization/LanguageRegistry.h"
#include "tests/support/KitMembers.h"
#include "tests/support/XvfbDisplay.h"

namespace app_testing {

namespace {

constexpr guint kPollMilliseconds = 10;
// Object-data key that marks a box as answered, so each box gets one response even if it is still
// visible at later polls.
const char kAnsweredKey[] = "box-answerer-answered";

// Copies a string property and frees the toolkit's copy; a null value gives an empty string.
std::string PropertyText(GObject* object, const char* property) {
    gchar* value = nullptr;
    g_object_get(object, property, &value, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

SeenBox Describe(GtkWidget* box) {
    SeenBox seen;
    seen.text = PropertyText(G_OBJECT(box), "text");
    const gchar* title = gtk_window_get_title(GTK_WINDOW(box));
    seen.title = title != nullptr ? title : "";
    g_object_get(G_OBJECT(box), "message-type", &seen.type, nullptr);
    // Records each action-area button's response in the order the container lists them.
    GList* children = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(box)->action_area));
    for (GList* child = children; child != nullptr; child = child->next) {
        seen.buttons.push_back(gtk_dialog_get_response_for_widget(GTK_DIALOG(box), GTK_WIDGET(child->data)));
    }
    g_list_free(children);
    return seen;
}

// Runs the step handed over by RunInMainLoop, then quits the innermost loop if one is running.
// Returning FALSE removes the idle source, so the step runs once.
gboolean RunStep(gpointer data) {
    (*static_cast<const std::function<void()>*>(data))();
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
    return FALSE;
}

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The toolkit keeps bookmarks and recently used files below the
        // home, and its folder chooser waits on an error box of its own when
        // the home is missing. A scratch home, set before the toolkit first
        // asks for it, keeps the caller's out of the tests both ways.
        home_ = std::make_unique<testing_support::ScratchDirectory>();
        setenv("HOME", home_->Path().c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            unsetenv(variable);
        }
        gtk_disable_setlocale();
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            GTEST_FAIL() << "the C.UTF-8 locale is missing";
        }
        SetCurrentLanguage(kEnglishLanguageId);
        if (!gtk_init_check(nullptr, nullptr)) {
            GTEST_FAIL() << "the toolkit cannot open the display";
        }
    }

private:
    std::unique_ptr<testing_support::ScratchDirectory> home_;
};

}  // namespace

::testing::Environment* AddToolkitEnvironment() {
    // Environments are set up in the order they are added: the server first.
    testing_support::AddXvfbEnvironment();
    return ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);  // GoogleTest owns it
}

// home_, tmp_ and kitDir_ are built from scratch_, which is declared before them and so
// constructed first.
DialogSandbox::DialogSandbox()
    : home_(scratch_ / "home"), tmp_(scratch_ / "tmp"), kitDir_(scratch_ / "kit") {
    std::setlocale(LC_ALL, "C.UTF-8");
    SetCurrentLanguage(kEnglishLanguageId);
    MakeDirectory(home_);
    MakeDirectory(tmp_);
    MakeDirectory(kitDir_);
    // Saves the old values before setenv. An unset variable is saved as nullopt, so the destructor
    // unsets it rather than setting it to empty.
    Remember("HOME");
    Remember("TMPDIR");
    setenv("HOME", home_.c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    // getcwd with a null buffer allocates one of the needed size, freed below; on failure the
    // restore falls back to the root.
    char* cwd = getcwd(nullptr, 0);
    savedCwd_ = cwd != nullptr ? cwd : "/";
    std::free(cwd);
    EXPECT_EQ(chdir(kitDir_.c_str()), 0);
}

DialogSandbox::~DialogSandbox() {
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void DialogSandbox::Remember(const char* name) {
    const char* value = std::getenv(name);
    savedEnvironment_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

std::unique_ptr<CInstallerDlg> DialogSandbox::MakeDialog(bool silent) {
    // Passes argc 1 and argv_, which holds "install" then a null, with the silent flag and the
    // language code "en".
    return std::make_unique<CInstallerDlg>(1, argv_, silent, MakeNarrowString("Installer title"),
                                           MakeWideString(u"en"), true);
}

KitFixture SmallKit(const std::vector<std::u16string>& names) {
    KitFixture kit;
    kit.descriptions.push_back(testing_support::Description(u"en", u"Templates", u"Example Ltd", u"doc\\readme.txt"));
    for (const std::u16string& name : names) {
        // Each member's content is its own name as narrow text plus a line feed, so tests can tell
        // members apart by content.
        kit.members.push_back(testing_support::Member(name, Narrow(MakeWideString(name.c_str())) + "\n"));
    }
    return kit;
}

// Writing a placeholder creates the directory chain, and removing it leaves the directory empty.
void MakeDirectory(const std::string& path) {
    testing_support::WriteFileBytes(path + "/.keep", "");
    unlink((path + "/.keep").c_str());
}


bool WaitFor(const std::function<bool()>& condition, int limitMilliseconds) {
    // The deadline is in microseconds, the unit of g_get_monotonic_time. Widening to gint64 before
    // multiplying keeps large limits from overflowing int.
    const gint64 end = g_get_monotonic_time() + gint64{limitMilliseconds} * 1000;
    while (!condition()) {
        if (g_get_monotonic_time() > end) {
            return false;
        }
        // Dispatches events between polls so that timers and the code under test advance; the 5 ms
        // sleep keeps the loop from spinning.
        DrainEvents();
        g_usleep(5000);
    }
    return true;
}

// The timer holds this pointer until the destructor removes the source.
BoxAnswerer::BoxAnswerer() : source_(g_timeout_add(kPollMilliseconds, Poll, this)) {}

BoxAnswerer::~BoxAnswerer() { g_source_remove(source_); }

gboolean BoxAnswerer::Poll(gpointer data) {
    auto* self = static_cast<BoxAnswerer*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (!GTK_IS_MESSAGE_DIALOG(window) || !GTK_WIDGET_VISIBLE(window) ||
            g_object_get_data(G_OBJECT(window), kAnsweredKey) != nullptr) {
            continue;
        }
        // Marks the box before responding, so no later poll answers it again while it is still
        // listed.
        g_object_set_data(G_OBJECT(window), kAnsweredKey, self);
        self->seen_.push_back(Describe(window));
        // Queued answers are used first, oldest first; with none left, the box gets
        // GTK_RESPONSE_DELETE_EVENT.
        gint response = GTK_RESPONSE_DELETE_EVENT;
        if (!self->answers_.empty()) {
            response = self->answers_.front();
            self->answers_.pop_front();
        }
        gtk_dialog_response(GTK_DIALOG(window), response);
    }
    g_list_free(toplevels);
    // TRUE keeps the timer running for the answerer's whole life.
    return TRUE;
}

void RunInMainLoop(const std::function<void()>& step) {
    // The caller's function is passed by address and lives until this call returns. RunStep
    // returns FALSE, so the idle source never uses it afterwards.
    g_idle_add(RunStep, const_cast<std::function<void()>*>(&step));
    gtk_main();
}

void DrainEvents() {
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

gboolean SendKey(GtkWidget* window, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // Takes a reference to the widget's GDK window because gdk_event_free releases it. The widget
    // must be realised for window->window to be set.
    event->key.window = GDK_WINDOW(g_object_ref(window->window));
    event->key.keyval = keyval;
    event->key.send_event = TRUE;
    gboolean handled = FALSE;
    // Emits the signal directly instead of queueing the event, so handlers run before this returns
    // and their result is reported.
    g_signal_emit_by_name(window, "key_press_event", &event->key, &handled);
    gdk_event_free(event);
    return handled;
}

}  // namespace app_testing
