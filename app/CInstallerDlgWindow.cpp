// The installer window and its controls: the frame, the separator and the
// three buttons, and the handlers of Back, Cancel, Escape and the close button.
#include "app/CInstallerDlg.h"

#include <gdk/gdkkeysyms.h>

#include "app/ImageLoader.h"
#include "app/MessageBox.h"
#include "app/TextFit.h"
#include "app/WizardPages.h"
#include "localization/LanguageRegistry.h"

namespace {

// Places in the window's GtkFixed, in pixels.
struct Placement {
    int x;
    int y;
    int width;
    int height;
};

constexpr int kSeparatorMargin = 10;  // on both sides
constexpr Placement kSeparator{kSeparatorMargin, 310, 0, 5};  // width: window width less both margins
constexpr Placement kBackButton{230, 320, 80, 30};
constexpr Placement kNextButton{310, 320, 80, 30};
constexpr Placement kCancelButton{410, 320, 80, 30};

GtkWidget* MakeButton(GtkWidget* fixed, const char* labelKey, const Placement& place) {
    GtkWidget* button = gtk_button_new_with_label(LoadNarrowText(labelKey).Data());
    gtk_widget_set_size_request(button, place.width, place.height);
    gtk_fixed_put(GTK_FIXED(fixed), button, place.x, place.y);
    return button;
}

void MakeDefaultWidget(GtkWidget* button) {
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_grab_default(button);
}

}  // namespace

void CInstallerDlg::CreateMainWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    InitWindowFrame();
    gtk_window_set_title(GTK_WINDOW(window), title.Data());

    GtkWidget* separator = gtk_hseparator_new();
    gtk_widget_set_size_request(separator, width - 2 * kSeparatorMargin, kSeparator.height);
    gtk_fixed_put(GTK_FIXED(fixed), separator, kSeparator.x, kSeparator.y);

    backButton = MakeButton(fixed, "IDS_WIZARD_BACK", kBackButton);
    nextButton = MakeButton(fixed, "IDS_WIZARD_NEXT", kNextButton);
    MakeDefaultWidget(nextButton);
    cancelButton = MakeButton(fixed, "IDS_WIZARD_CANCEL", kCancelButton);
    // Fitted once the default button has its own border, with every label
    // that each button shows on some page.
    buttonRow.Fit(GTK_FIXED(fixed),
                  {{backButton, {LoadNarrowText("IDS_WIZARD_BACK").Data()}},
                   {nextButton, {LoadNarrowText("IDS_WIZARD_NEXT").Data(), LoadNarrowText("IDS_WIZARD_FINISH").Data()}},
                   {cancelButton, {LoadNarrowText("IDS_WIZARD_CANCEL").Data()}}});

    g_signal_connect(backButton, "clicked", G_CALLBACK(OnBackClicked), this);
    g_signal_connect(nextButton, "clicked", G_CALLBACK(OnNextClicked), this);
    g_signal_connect(cancelButton, "clicked", G_CALLBACK(OnCancelClicked), this);

    // Only the frame's own widgets: the pages add theirs later, hidden.
    gtk_widget_show_all(fixed);
    banner = LoadBannerImage();
    gtk_widget_show(window);
}

void CInstallerDlg::InitWindowFrame() {
    // The places of the window's widgets are fixed for text that runs left
    // to right, whatever direction a translation of the toolkit would give.
    gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
    GtkWindow* frame = GTK_WINDOW(window);
    gtk_window_set_position(frame, GTK_WIN_POS_CENTER);

    // Equal minimum, maximum and base sizes: the window cannot be resized.
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = geometry.base_width = width;
    geometry.min_height = geometry.max_height = geometry.base_height = height;
    gtk_window_set_geometry_hints(frame, window, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE |
                                                              GDK_HINT_BASE_SIZE));
    gtk_window_set_modal(frame, TRUE);
    gtk_window_set_type_hint(frame, GDK_WINDOW_TYPE_HINT_MENU);

    icon = LoadIconImage();
    gtk_window_set_icon(frame, icon);

    fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);

    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "key_press_event", G_CALLBACK(OnKeyPressEvent), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), this);
}

gint CInstallerDlg::OnBackClicked(GtkWidget*, gpointer dialog) {
    auto* self = static_cast<CInstallerDlg*>(dialog);
    if (self != nullptr && self->pageState == PageState::DirSelect) {
        self->ShowWelcomePage();
    }
    return 0;
}

gint CInstallerDlg::OnCancelClicked(GtkWidget*, gpointer dialog) {
    auto* self = static_cast<CInstallerDlg*>(dialog);
    if (self == nullptr) {
        return 0;
    }
    if (self->pageState == PageState::Copying) {
        // No question while files are copied: a worker that has not begun
        // stays idle, and a running copy stops after its current member and
        // rolls back; the pump then ends on the cancelled outcome.
        self->StopWorker();
    } else {
        self->ConfirmCancel();
    }
    return 0;
}

gboolean CInstallerDlg::OnKeyPressEvent(GtkWidget*, GdkEventKey* event, gpointer dialog) {
    auto* self = static_cast<CInstallerDlg*>(dialog);
    return self != nullptr ? self->OnKeyPress(event) : FALSE;
}

gboolean CInstallerDlg::OnKeyPress(GdkEventKey* event) {
    if (event == nullptr || event->keyval != GDK_KEY_Escape) {
        return FALSE;
    }
    // While files are copied the window must stay until the pump has ended.
    if (pageState != PageState::Copying) {
        ConfirmCancel();
    }
    return TRUE;
}

gboolean CInstallerDlg::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer dialog) {
    const auto* self = static_cast<const CInstallerDlg*>(dialog);
    return self != nullptr && self->pageState == PageState::Copying ? TRUE : FALSE;
}

void CInstallerDlg::ConfirmCancel() {
    if (confirmCancel &&
        ShowMessageBox(this, LoadResourceString("IDS_ACCEPT_CANCEL"), kQuestionBoxFlags) != kBoxYes) {
        return;
    }
    gtk_widget_destroy(window);
}

void CInstallerDlg::SetFinishButtons() {
    ApplyButtons();
    MakeDefaultWidget(nextButton);
}

void CInstallerDlg::ApplyButtons() {
    const ButtonSet buttons = ButtonsForState(pageState, silent);
    const struct {
        GtkWidget* widget;
        ButtonLook look;
    } looks[] = {{backButton, buttons.back}, {nextButton, buttons.next}, {cancelButton, buttons.cancel}};
    for (const auto& entry : looks) {
        gtk_widget_set_sensitive(entry.widget, entry.look.sensitive);
        if (entry.look.visible) {
            gtk_widget_show(entry.widget);
        } else {
            gtk_widget_hide(entry.widget);
        }
    }
    const NarrowString label = LoadNarrowText(buttons.nextLabelKey);
    gtk_button_set_label(GTK_BUTTON(nextButton), label.Data());
    buttonRow.ApplyFont(nextButton);
}

// The status's stop request is the one that the worker and the engine read.
void CInstallerDlg::StopWorker() { status.SetCancel(true); }
