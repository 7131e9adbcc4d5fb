// The wizard pages under a private X server: what each page puts where, the
// progress display, the path entry and the folder chooser.
#include "app/WizardPages.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/InstallerImages.h"
#include "core/TextConversion.h"
#include "localization/LanguageRegistry.h"
#include "tests/app/GuiTestSupport.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TextHelpers.h"

namespace {

auto* const toolkit = app_testing::AddToolkitEnvironment();

// One widget as a page is expected to hold it: its kind, its place in the
// GtkFixed and its size request (-1 for the natural size).
struct ExpectedWidget {
    const char* name;
    GType (*type)();
    int x;
    int y;
    int width;
    int height;
};

using testing_support::Narrow;

std::string LabelText(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

std::string EntryText(const DirSelectPage& page) { return gtk_entry_get_text(GTK_ENTRY(page.PathEntry())); }

class WizardPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        fixed_ = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window_), fixed_);
        gtk_widget_show_all(window_);
        banner_ = gdk_pixbuf_new_from_xpm_data(InstallerBannerXpm());
    }

    void TearDown() override {
        gtk_widget_destroy(window_);
        g_object_unref(banner_);
    }

    GtkFixed* Fixed() const { return GTK_FIXED(fixed_); }

    // Checks a page's widget list against the table: order, kind, parent,
    // place and size, and that nothing is shown before the page is current.
    void ExpectLayout(const WizardDialogPage& page, const std::vector<ExpectedWidget>& expected) {
        ASSERT_EQ(page.Widgets().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const ExpectedWidget& want = expected[i];
            GtkWidget* widget = page.Widgets()[i];
            SCOPED_TRACE(want.name);
            EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(widget, want.type()));
            EXPECT_EQ(gtk_widget_get_parent(widget), fixed_);
            gint x = -100;
            gint y = -100;
            gtk_container_child_get(GTK_CONTAINER(fixed_), widget, "x", &x, "y", &y, nullptr);
            EXPECT_EQ(x, want.x);
            EXPECT_EQ(y, want.y);
            gint width = 0;
            gint height = 0;
            gtk_widget_get_size_request(widget, &width, &height);
            EXPECT_EQ(width, want.width);
            EXPECT_EQ(height, want.height);
            EXPECT_FALSE(gtk_widget_get_visible(widget));
        }
    }

    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    GdkPixbuf* banner_ = nullptr;
};

TEST_F(WizardPagesTest, MessagePagePutsBannerAndWrappedTextRightOfIt) {
    MessagePage page(Fixed(), banner_, MakeWideString(u"Welcome to the wizard, 100% sure."));
    ExpectLayout(page, {{"banner", gtk_image_get_type, 0, 0, -1, -1},
                        {"text", gtk_label_get_type, 170, 10, 330, 250}});
    EXPECT_EQ(page.Widgets()[0], page.BannerImage());
    EXPECT_EQ(page.Widgets()[1], page.TextLabel());
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(page.BannerImage())), banner_);
    EXPECT_EQ(LabelText(page.TextLabel()), "Welcome to the wizard, 100% sure.");

    GtkLabel* label = GTK_LABEL(page.TextLabel());
    EXPECT_TRUE(gtk_label_get_line_wrap(label));
    gfloat xalign = -1;
    gfloat yalign = -1;
    gtk_misc_get_alignment(GTK_MISC(label), &xalign, &yalign);
    EXPECT_EQ(xalign, 0.0f);
    EXPECT_EQ(yalign, 0.0f);
}

TEST_F(WizardPagesTest, MessagePageWithoutBannerPixbufShowsEmptyImage) {
    MessagePage page(Fixed(), nullptr, WideString());
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(page.BannerImage())), GTK_IMAGE_EMPTY);
    EXPECT_EQ(LabelText(page.TextLabel()), "");
}

TEST_F(WizardPagesTest, SuccessPageAddsTickedCheckButtonInsideTheTextArea) {
    SuccessFinalPage page(Fixed(), banner_, MakeWideString(u"Done."));
    ExpectLayout(page, {{"banner", gtk_image_get_type, 0, 0, -1, -1},
                        {"text", gtk_label_get_type, 170, 10, 330, 250},
                        {"check", gtk_check_button_get_type, 170, 170, -1, -1}});
    EXPECT_EQ(page.Widgets()[2], page.OpenDescriptionCheck());
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page.OpenDescriptionCheck())),
                 "Open description of distribution package");
    EXPECT_TRUE(page.IsOpenDescriptionChecked());

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.OpenDescriptionCheck()), FALSE);
    EXPECT_FALSE(page.IsOpenDescriptionChecked());
}

TEST_F(WizardPagesTest, DirSelectPageLaysOutPromptCaptionEntryAndBrowseButton) {
    DirSelectPage page(Fixed(), banner_);
    ExpectLayout(page, {{"banner", gtk_image_get_type, 0, 0, -1, -1},
                        {"prompt", gtk_label_get_type, 170, 10, 330, 250},
                        {"catalog", gtk_label_get_type, 170, 255, -1, -1},
                        {"entry", gtk_entry_get_type, 170, 275, 280, 30},
                        {"browse", gtk_button_get_type, 460, 275, 30, 30}});
    const std::vector<GtkWidget*> byField = {page.BannerImage(), page.PromptLabel(), page.CatalogLabel(),
                                             page.PathEntry(), page.BrowseButton()};
    EXPECT_EQ(page.Widgets(), byField);

    EXPECT_EQ(LabelText(page.PromptLabel()),
              "Specify path to template directory. The installation program will install templates and "
              "configuration files to the specified directory.");
    EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(page.PromptLabel())));
    EXPECT_EQ(LabelText(page.CatalogLabel()), "Template directory:");
    EXPECT_FALSE(gtk_label_get_line_wrap(GTK_LABEL(page.CatalogLabel())));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page.BrowseButton())), "...");
    EXPECT_EQ(EntryText(page), "");
}

TEST_F(WizardPagesTest, ProgressPageHasStatusLineAndBarOfTheGivenWidth) {
    ProgressPage page(Fixed(), 480);
    ExpectLayout(page, {{"status", gtk_label_get_type, 10, 130, -1, -1},
                        {"bar", gtk_progress_bar_get_type, 10, 150, 480, 20}});
    EXPECT_EQ(LabelText(page.StatusLabel()), "Files being copied...");
    EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.ProgressBar())), 0.0);
}

TEST_F(WizardPagesTest, ProgressShowsFinishTextOnlyAtExactlyHundred) {
    struct Case {
        int32_t percent;
        const char* status;
        double fraction;
    };
    const Case cases[] = {
        {0, "Files being copied...", 0.0},
        {99, "Files being copied...", 0.99},
        {100, "Copying complete...", 1.0},
        {37, "Files being copied...", 0.37},  // back from 100: the start text returns
    };
    ProgressPage page(Fixed(), 480);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        page.SetProgress(c.percent);
        EXPECT_EQ(LabelText(page.StatusLabel()), c.status);
        EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.ProgressBar())), c.fraction, 1e-9);
    }
}

TEST_F(WizardPagesTest, PathEntryKeepsTextExactlyAsGiven) {
    const char* const paths[] = {
        "",
        "   ",                           // only blanks: not empty
        "C:\\Templates\\",               // backslashes and a trailing one
        "/home/user/templates/",         // trailing separator kept
        " /srv/tmplts ",                 // no trimming
        "/home/user/Vorlagen \xC3\xBC",  // non-ASCII under a UTF-8 locale
    };
    DirSelectPage page(Fixed(), banner_);
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        WideString wide = NarrowToWide(MakeNarrowString(path));
        page.SetPath(wide);
        EXPECT_EQ(EntryText(page), path);
        EXPECT_TRUE(page.GetPath() == wide);

        page.SetPathText(MakeNarrowString(path));
        EXPECT_EQ(EntryText(page), path);
        EXPECT_TRUE(page.GetPath() == wide);
    }
    page.SetPathText(MakeNarrowString("   "));
    EXPECT_EQ(page.GetPath().Length(), 3u) << "blanks are a path, not an empty entry";
}

// Each change of the status line or the bar queues a redraw, so a value
// that did not change leaves both widgets alone.
TEST_F(WizardPagesTest, ProgressLeavesTheWidgetsAloneWhenNothingChanged) {
    ProgressPage page(Fixed(), 480);
    int labelChanges = 0;
    int barChanges = 0;
    const auto count = +[](GObject*, GParamSpec*, gpointer counter) { ++*static_cast<int*>(counter); };
    g_signal_connect(page.StatusLabel(), "notify::label", G_CALLBACK(count), &labelChanges);
    g_signal_connect(page.ProgressBar(), "notify::fraction", G_CALLBACK(count), &barChanges);
    const struct {
        int32_t percent;
        bool labelChanges;
        bool barChanges;
    } steps[] = {
        {0, false, false},  // what the page shows from the start
        {0, false, false},  {40, false, true}, {40, false, false},
        {41, false, true},  {100, true, true}, {100, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.percent);
        const int labelBefore = labelChanges;
        const int barBefore = barChanges;
        page.SetProgress(step.percent);
        EXPECT_EQ(labelChanges != labelBefore, step.labelChanges);
        EXPECT_EQ(barChanges != barBefore, step.barChanges);
    }
    EXPECT_EQ(LabelText(page.StatusLabel()), "Copying complete...");
    EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.ProgressBar())), 1.0);
}

// A path that the entry cannot show as it is (here a unit that stands for a
// byte no encoding can decode) is not altered by being shown: as long as the
// entry still shows it unchanged, GetPath gives the path that was set.
TEST_F(WizardPagesTest, PathShownUnchangedComesBackAsItWasSet) {
    const std::u16string units = u"/srv/caf\xDCE9/tmpl";
    WideString path;
    path.Assign(units.data(), units.size());
    ASSERT_FALSE(WideToNarrow(path).IsEmpty()) << "a reserved unit always gives its byte back";
    DirSelectPage page(Fixed(), banner_);
    page.SetPath(path);
    EXPECT_NE(EntryText(page), "") << "the path is shown, with a stand-in for the byte";
    EXPECT_TRUE(page.GetPath() == path);

    page.SetPathText(MakeNarrowString("/srv/other"));
    EXPECT_EQ(Narrow(page.GetPath()), "/srv/other") << "an edited entry is read as it now stands";
}

// Answers the folder chooser that the browse button opens: once the chooser
// is on screen, `answer` acts on it from inside the chooser's own loop.
class FolderChooserTest : public WizardPagesTest {
protected:
    using Answer = std::function<void(GtkFileChooserDialog*)>;

    // Clicks the browse button and lets `answer` close the chooser. Returns
    // whether a chooser was seen.
    bool ClickBrowseAndAnswer(DirSelectPage& page, Answer answer) {
        answer_ = std::move(answer);
        answered_ = false;
        guint source = g_timeout_add(10, &FolderChooserTest::AnswerWhenShown, this);
        gtk_button_clicked(GTK_BUTTON(page.BrowseButton()));
        if (!answered_) {
            g_source_remove(source);
        }
        return answered_;
    }

    static GtkFileChooserDialog* FindChooser() {
        GtkFileChooserDialog* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            GtkWidget* widget = GTK_WIDGET(item->data);
            if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) {
                found = GTK_FILE_CHOOSER_DIALOG(widget);
            }
        }
        g_list_free(toplevels);
        return found;
    }

    static gboolean AnswerWhenShown(gpointer data) {
        auto* self = static_cast<FolderChooserTest*>(data);
        GtkFileChooserDialog* chooser = FindChooser();
        if (chooser == nullptr) {
            return TRUE;  // not on screen yet: look again
        }
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        self->answered_ = true;
        self->answer_(chooser);
        return FALSE;
    }

    // Moves the chooser to `folder` as a user would, and waits until it is
    // there: from then on the chooser has a folder name to give.
    static void BrowseTo(GtkFileChooserDialog* chooser, const std::string& folder) {
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        ASSERT_TRUE(gtk_file_chooser_set_current_folder(files, folder.c_str()));
        for (;;) {
            gchar* current = gtk_file_chooser_get_current_folder(files);
            bool there = current != nullptr && folder == current;
            g_free(current);
            if (there) {
                break;
            }
            gtk_main_iteration();
        }
    }

    // What the window manager's close button sends.
    static void CloseWindow(GtkFileChooserDialog* chooser) {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(chooser))));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    testing_support::ScratchDirectory scratch_;

private:
    Answer answer_;
    bool answered_ = false;
};

TEST_F(FolderChooserTest, AcceptReplacesTheWholeEntryWithTheFolderBytes) {
    const std::string folder = scratch_ / "Vorlagen f\xC3\xBCr alle";
    testing_support::WriteFileBytes(folder + "/keep", "");
    DirSelectPage page(Fixed(), banner_);
    page.SetPathText(MakeNarrowString("/old/target/ with extra text"));

    ASSERT_TRUE(ClickBrowseAndAnswer(page, [&](GtkFileChooserDialog* chooser) {
        BrowseTo(chooser, folder);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }));
    EXPECT_EQ(EntryText(page), folder);
    EXPECT_EQ(FindChooser(), nullptr) << "the chooser is destroyed after the answer";
}

TEST_F(FolderChooserTest, CancelOrCloseLeavesTheEntryAsItWas) {
    struct Case {
        const char* name;
        void (*answer)(GtkFileChooserDialog*);
    };
    const Case cases[] = {
        {"cancel button", [](GtkFileChooserDialog* c) { gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_CANCEL); }},
        {"window closed", &FolderChooserTest::CloseWindow},
    };
    DirSelectPage page(Fixed(), banner_);
    page.SetPathText(MakeNarrowString("C:\\keep me\\"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The user walks to a folder first and then changes their mind.
        ASSERT_TRUE(ClickBrowseAndAnswer(page, [&](GtkFileChooserDialog* chooser) {
            BrowseTo(chooser, scratch_.Path());
            c.answer(chooser);
        }));
        EXPECT_EQ(EntryText(page), "C:\\keep me\\");
        EXPECT_EQ(FindChooser(), nullptr);
    }
}

}  // namespace
