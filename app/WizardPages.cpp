// The wizard pages: widget construction at fixed places, the directory
// page's folder chooser and the progress page's display.
#include "app/WizardPages.h"

#include "app/TextFit.h"
#include "core/TextConversion.h"
#include "core/Utf8Conversion.h"
#include "localization/LanguageRegistry.h"

namespace {

// Where a widget goes in the window's GtkFixed, and the size it asks for.
// A size of -1 keeps the widget's natural size.
struct Placement {
    gint x;
    gint y;
    gint width;
    gint height;
};

constexpr gint kNatural = -1;

// Shared by the message, success and directory pages: the banner in the
// top-left corner and the wrapped page text right of it.
constexpr Placement kBannerPlace = {0, 0, kNatural, kNatural};
constexpr Placement kPageTextPlace = {170, 10, 330, 250};
// The page text fills its area up to the window's right edge; its lines
// break this far before it, as the separator keeps off the edges.
constexpr int kPageTextRightMargin = 10;

// The success page's check button, inside the area of the page text.
constexpr Placement kOpenDescriptionPlace = {170, 170, kNatural, kNatural};

// The directory page, below its prompt (the page text).
namespace dir_select {
constexpr Placement kCatalog = {170, 255, kNatural, kNatural};
constexpr Placement kEntry = {170, 275, 280, 30};
constexpr Placement kBrowse = {460, 275, 30, 30};
}  // namespace dir_select

// The progress page, without a banner; the bar's width comes from the dialog.
namespace progress {
constexpr Placement kStatus = {10, 130, kNatural, kNatural};
constexpr gint kBarX = 10;
constexpr gint kBarY = 150;
constexpr gint kBarHeight = 20;
}  // namespace progress

void Place(GtkFixed* parent, GtkWidget* widget, const Placement& place) {
    if (place.width != kNatural || place.height != kNatural) {
        gtk_widget_set_size_request(widget, place.width, place.height);
    }
    gtk_fixed_put(parent, widget, place.x, place.y);
}

GtkWidget* NewBannerImage(GtkFixed* parent, GdkPixbuf* banner) {
    GtkWidget* image = gtk_image_new_from_pixbuf(banner);
    Place(parent, image, kBannerPlace);
    return image;
}

}  // namespace

NarrowString LoadNarrowText(const char* key) { return WideToUtf8(LoadResourceString(key)); }

// --- WizardDialogPage ---

WizardDialogPage::WizardDialogPage(GtkFixed* parent) : parent(parent) {}

void WizardDialogPage::OnSetActive() {}

GtkWidget* WizardDialogPage::AddWidget(GtkWidget* widget) {
    widgets.push_back(widget);
    return widget;
}

GtkWidget* CreatePageTextLabel(GtkFixed* parent) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
    Place(parent, label, kPageTextPlace);
    KeepRightMargin(label, kPageTextRightMargin);
    return label;
}

// --- MessagePage and SuccessFinalPage ---

MessagePage::MessagePage(GtkFixed* parent, GdkPixbuf* banner, const WideString& text)
    : WizardDialogPage(parent),
      bannerImage(AddWidget(NewBannerImage(parent, banner))),
      textLabel(AddWidget(CreatePageTextLabel(parent))) {
    SetText(text);
}

void MessagePage::SetText(const WideString& text) {
    gtk_label_set_text(GTK_LABEL(textLabel), WideToUtf8(text).Data());
}

SuccessFinalPage::SuccessFinalPage(GtkFixed* parent, GdkPixbuf* banner, const WideString& text)
    : MessagePage(parent, banner, text),
      openDescriptionCheck(
          AddWidget(gtk_check_button_new_with_label(LoadNarrowText("IDS_SUCCESS_OPENDESCR").Data()))) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(openDescriptionCheck), TRUE);
    Place(parent, openDescriptionCheck, kOpenDescriptionPlace);
}

bool SuccessFinalPage::IsOpenDescriptionChecked() const {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(openDescriptionCheck)) != FALSE;
}

// --- DirSelectPage ---

DirSelectPage::DirSelectPage(GtkFixed* parent, GdkPixbuf* banner)
    : WizardDialogPage(parent),
      bannerImage(AddWidget(NewBannerImage(parent, banner))),
      pathEntry(nullptr),
      promptLabel(AddWidget(CreatePageTextLabel(parent))),
      catalogLabel(AddWidget(gtk_label_new(LoadNarrowText("IDS_TEMPLATE_CATALOG").Data()))),
      browseButton(nullptr) {
    gtk_label_set_text(GTK_LABEL(promptLabel), LoadNarrowText("IDS_DESTINATION_PROMPT").Data());
    Place(parent, catalogLabel, dir_select::kCatalog);

    // The entry is declared before the labels but created after them: the
    // order of the list is the order in which the dialog shows the widgets.
    pathEntry = AddWidget(gtk_entry_new());
    Place(parent, pathEntry, dir_select::kEntry);

    browseButton = AddWidget(gtk_button_new_with_label("..."));
    Place(parent, browseButton, dir_select::kBrowse);
    g_signal_connect(browseButton, "clicked", G_CALLBACK(&DirSelectPage::OnBrowseClicked), this);
}

// The directory page needs nothing when it becomes current: the dialog sets
// the entry's text itself before showing it.
void DirSelectPage::OnSetActive() {}

WideString DirSelectPage::GetPath() const {
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(pathEntry));
    if (text == nullptr) {
        return WideString();
    }
    // What the entry shows of a path may not be the path itself (bytes that
    // cannot be shown are replaced); untouched, it still stands for it.
    if (shownPathValid && shownText == text) {
        return shownPath;
    }
    // Entry text is UTF-8; the path is what the file system's own encoding
    // makes of it. Text that cannot be encoded so names no folder.
    gchar* bytes = g_filename_from_utf8(text, -1, nullptr, nullptr, nullptr);
    if (bytes == nullptr) {
        return WideString();
    }
    WideString path = NarrowToWide(MakeNarrowString(bytes));
    g_free(bytes);
    return path;
}

void DirSelectPage::SetPath(const WideString& path) { ShowPathBytes(path, WideToNarrow(path)); }

void DirSelectPage::SetPathText(const NarrowString& text) {
    gtk_entry_set_text(GTK_ENTRY(pathEntry), text.Data());
    shownPathValid = false;
}

void DirSelectPage::ShowPathBytes(const WideString& path, const NarrowString& bytes) {
    gchar* display = g_filename_display_name(bytes.Data());
    gtk_entry_set_text(GTK_ENTRY(pathEntry), display);
    g_free(display);
    shownText = gtk_entry_get_text(GTK_ENTRY(pathEntry));
    shownPath = path;
    // An entry that looks empty never stands for a path the user cannot see.
    shownPathValid = !shownText.empty() || path.IsEmpty();
}

gint DirSelectPage::OnBrowseClicked(GtkWidget* /*button*/, gpointer page) {
    if (page != nullptr) {
        static_cast<DirSelectPage*>(page)->BrowseForFolder();
    }
    return 0;
}

void DirSelectPage::BrowseForFolder() {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                     GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN,
                                                     GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (folder != nullptr) {
            // The entry shows the folder's name as the file system's rules
            // display it, and still stands for exactly the folder picked.
            ShowPathBytes(NarrowToWide(MakeNarrowString(folder)), MakeNarrowString(folder));
            g_free(folder);
        }
    }
    gtk_widget_destroy(chooser);
}

// --- ProgressPage ---

ProgressPage::ProgressPage(GtkFixed* parent, int32_t barWidth)
    : WizardDialogPage(parent),
      statusLabel(AddWidget(gtk_label_new(nullptr))),
      progressBar(AddWidget(gtk_progress_bar_new())) {
    Place(parent, statusLabel, progress::kStatus);
    Place(parent, progressBar, {progress::kBarX, progress::kBarY, barWidth, progress::kBarHeight});
    startText = LoadNarrowText("IDS_PROGRESS_START");
    finishText = LoadNarrowText("IDS_INSTALL_FINISH");
    SetProgress(0);
}

void ProgressPage::SetProgress(int32_t percent) {
    // Every change of a widget queues a redraw and wakes the main loop, so
    // the widgets are touched only when what they show changes. The page
    // shows only the phase, never the file being copied.
    const bool finished = percent == 100;
    if (shownPercent == kNothingShown || finished != (shownPercent == 100)) {
        gtk_label_set_text(GTK_LABEL(statusLabel), (finished ? finishText : startText).Data());
    }
    if (percent != shownPercent) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progressBar), static_cast<double>(percent) / 100.0);
    }
    shownPercent = percent;
}
