#include "app/TextFit.h"

#include <initializer_list>

namespace {

void RequestedSize(GtkWidget* widget, GtkRequisition& size) {
    size = GtkRequisition{};
    gtk_widget_size_request(widget, &size);
}

// The label's layout is made anew on every size request of a wrapped label,
// at the width of the size request: narrow it right after.
void NarrowWrapWidth(GtkWidget* widget, GtkRequisition*, gpointer margin) {
    gint width = -1;
    gtk_widget_get_size_request(widget, &width, nullptr);
    const gint wrapWidth = width - GPOINTER_TO_INT(margin);
    if (width > 0 && wrapWidth > 0) {
        pango_layout_set_width(gtk_label_get_layout(GTK_LABEL(widget)), wrapWidth * PANGO_SCALE);
    }
}

// A button frame without the spare border inside it and around a default
// button: the last resort for a label that fits no other way.
constexpr char kTightFrameName[] = "installer-tight-button";
constexpr char kTightFrameStyle[] =
    "style \"installer-tight-frame\" {\n"
    "  GtkButton::inner-border = {0, 0, 0, 0}\n"
    "  GtkButton::default-border = {0, 0, 0, 0}\n"
    "}\n"
    "widget \"*.installer-tight-button\" style \"installer-tight-frame\"\n";

// Tries the ways of making the label fit the room of the button's frame as
// it now stands; true when one does. The last one tried stays.
bool FitInFrame(GtkWidget* button, GtkWidget* label, gint width, gint height) {
    gtk_widget_modify_font(label, nullptr);
    gtk_label_set_attributes(GTK_LABEL(label), nullptr);
    // The room the button's frame, focus line and default border take: its
    // natural size less its label's.
    GtkRequisition natural{};
    GTK_WIDGET_GET_CLASS(button)->size_request(button, &natural);
    GtkRequisition wanted{};
    RequestedSize(label, wanted);
    const gint roomWidth = width - (natural.width - wanted.width);
    const gint roomHeight = height - (natural.height - wanted.height);
    const auto fits = [&] { return wanted.width <= roomWidth && wanted.height <= roomHeight; };
    if (fits()) {
        return true;
    }

    PangoFontDescription* font = pango_font_description_copy(label->style->font_desc);
    double themePoints = static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE;
    if (pango_font_description_get_size_is_absolute(font) != FALSE) {
        themePoints = themePoints * 72.0 / 96.0;  // device units at the usual 96 dots per inch
    }
    const auto tryFont = [&](PangoStretch stretch, double points) {
        pango_font_description_set_stretch(font, stretch);
        pango_font_description_set_size(font, static_cast<gint>(points * PANGO_SCALE));
        gtk_widget_modify_font(label, font);
        RequestedSize(label, wanted);
        return fits();
    };
    // Smaller first; then the theme font's condensed face, where the system
    // has one; at the smallest size, last, the letters a little closer.
    constexpr double kStep = 0.5;
    bool done = false;
    for (const PangoStretch stretch : {PANGO_STRETCH_NORMAL, PANGO_STRETCH_CONDENSED}) {
        for (double points = themePoints; !done && points >= kSmallestLabelPoints; points -= kStep) {
            done = tryFont(stretch, points);
        }
    }
    constexpr int kTighterSteps = 6;  // down to -1.5 points between letters
    for (int step = 1; !done && step <= kTighterSteps; ++step) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(-step * PANGO_SCALE / 4));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
        RequestedSize(label, wanted);
        done = fits();
    }
    pango_font_description_free(font);
    return done;
}

}  // namespace

void FitButtonLabel(GtkWidget* button) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
    if (label == nullptr || !GTK_IS_LABEL(label)) {
        return;
    }
    gint width = -1;
    gint height = -1;
    gtk_widget_get_size_request(button, &width, &height);
    if (width <= 0 || height <= 0) {
        return;  // a button of natural size always fits its label
    }
    gtk_widget_set_name(button, nullptr);
    if (FitInFrame(button, label, width, height)) {
        return;
    }
    static const bool tightFrameKnown = [] {
        gtk_rc_parse_string(kTightFrameStyle);
        return true;
    }();
    (void)tightFrameKnown;
    gtk_widget_set_name(button, kTightFrameName);
    FitInFrame(button, label, width, height);
}

void KeepRightMargin(GtkWidget* label, int margin) {
    g_signal_connect_after(label, "size-request", G_CALLBACK(NarrowWrapWidth), GINT_TO_POINTER(margin));
    gtk_widget_queue_resize(label);
}
