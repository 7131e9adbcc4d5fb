#include "app/MessageBox.h"

#include "core/Utf8Conversion.h"

GtkMessageType MessageTypeForFlags(MessageBoxFlags flags) {
    switch (flags >> 24) {
    case 0x01:
        return GTK_MESSAGE_ERROR;
    case 0x02:
        return GTK_MESSAGE_QUESTION;
    default:
        return GTK_MESSAGE_OTHER;
    }
}

GtkButtonsType ButtonsForFlags(MessageBoxFlags flags) {
    return (flags & 0xFF) == 2 ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
}

int32_t ResultForResponse(gint response) {
    switch (response) {
    case GTK_RESPONSE_YES:
        return kBoxYes;
    case GTK_RESPONSE_NO:
        return kBoxNo;
    case GTK_RESPONSE_OK:
        return kBoxOk;
    default:
        return kBoxClosed;
    }
}

int32_t ShowMessageBox(CWnd* owner, const WideString& text, MessageBoxFlags flags) {
    // The toolkit takes UTF-8 whatever the locale's encoding.
    const NarrowString message = WideToUtf8(text);
    // The text goes in as the argument of "%s" so that a "%" in a message
    // is shown rather than read as a conversion.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageTypeForFlags(flags),
                                            ButtonsForFlags(flags), "%s", message.Data());
    if (owner != nullptr) {
        const NarrowString title = WideToUtf8(owner->GetTitle());
        gtk_window_set_title(GTK_WINDOW(box), title.Data());
    }
    const int32_t result = ResultForResponse(gtk_dialog_run(GTK_DIALOG(box)));
    gtk_widget_destroy(box);
    return result;
}
