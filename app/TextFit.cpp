#include "app/TextFit.h"

#include <algorithm>

namespace {

GtkRequisition RequestedSize(GtkWidget* widget) {
    GtkRequisition size{};
    gtk_widget_size_request(widget, &size);
    return size;
}

// The label widget of a button made with a text label.
GtkWidget* ButtonLabel(GtkWidget* button) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
    return child != nullptr && GTK_IS_LABEL(child) ? child : nullptr;
}

// The label of `button` with `font`: the theme's font when `font` is null.
void SetLabelFont(GtkWidget* button, const PangoFontDescription* font) {
    if (GtkWidget* label = ButtonLabel(button)) {
        gtk_widget_modify_font(label, const_cast<PangoFontDescription*>(font));
    }
}

// One button while the row is fitted: the room that its frame, focus line
// and default border take around the label, and the labels it can show.
struct Measured {
    GtkWidget* button;
    GtkWidget* label;
    const std::vector<std::string>* labels;
    gint frameWidth;   // the button's natural width less its label's
    gint frameHeight;  // the same for the height
};

// The size that `text` asks for in the label of `button` with `font`.
GtkRequisition LabelSize(const Measured& button, const char* text, const PangoFontDescription* font) {
    gtk_widget_modify_font(button.label, const_cast<PangoFontDescription*>(font));
    gtk_label_set_text(GTK_LABEL(button.label), text);
    return RequestedSize(button.label);
}

// The width every button of the row needs so that each of its labels fits
// with `font`; 0 when some label is too high for `height`.
gint NeededWidth(const std::vector<Measured>& row, const PangoFontDescription* font, gint height) {
    gint width = 0;
    for (const Measured& button : row) {
        for (const std::string& text : *button.labels) {
            const GtkRequisition wanted = LabelSize(button, text.c_str(), font);
            if (wanted.height > height - button.frameHeight) {
                return 0;
            }
            width = std::max(width, wanted.width + button.frameWidth);
        }
    }
    return width;
}

double PointsOf(const PangoFontDescription* font) {
    const double size = static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE;
    // Device units are taken at the usual 96 dots per inch.
    return pango_font_description_get_size_is_absolute(font) != FALSE ? size * 72.0 / 96.0 : size;
}

}  // namespace

ButtonRow::~ButtonRow() {
    if (font_ != nullptr) {
        pango_font_description_free(font_);
    }
}

void ButtonRow::Fit(GtkFixed* fixed, const std::vector<RowButton>& buttons) {
    if (buttons.empty()) {
        return;
    }
    gint width = -1;
    gint height = -1;
    gtk_widget_get_size_request(buttons.front().button, &width, &height);
    std::vector<Measured> row;
    for (const RowButton& entry : buttons) {
        SetLabelFont(entry.button, nullptr);
        GtkWidget* label = ButtonLabel(entry.button);
        if (label == nullptr) {
            return;
        }
        // The class's own request, without the fixed size asked of the button.
        GtkRequisition natural{};
        GTK_WIDGET_GET_CLASS(entry.button)->size_request(entry.button, &natural);
        const GtkRequisition text = RequestedSize(label);
        row.push_back({entry.button, label, &entry.labels, natural.width - text.width, natural.height - text.height});
    }
    // What each label shows now, given back once the texts have been tried.
    std::vector<std::string> shown;
    for (const Measured& button : row) {
        shown.emplace_back(gtk_label_get_text(GTK_LABEL(button.label)));
    }

    // The theme's font as it is, else its condensed face from the theme's
    // size down; at each size the condensed face is narrower than the
    // normal one half a point smaller, so the normal face is not tried
    // below the theme's size. Failing all, the smallest condensed size.
    PangoFontDescription* font = pango_font_description_copy(row.front().label->style->font_desc);
    gint needed = NeededWidth(row, font, height);
    bool fits = needed != 0 && needed <= width;
    constexpr double kStep = 0.5;
    if (!fits) {
        pango_font_description_set_stretch(font, PANGO_STRETCH_CONDENSED);
    }
    for (double points = PointsOf(font); !fits && points >= kSmallestLabelPoints; points -= kStep) {
        pango_font_description_set_size(font, static_cast<gint>(points * PANGO_SCALE));
        needed = NeededWidth(row, font, height);
        fits = needed != 0 && needed <= width;
    }
    if (!fits) {
        pango_font_description_set_size(font, static_cast<gint>(kSmallestLabelPoints * PANGO_SCALE));
        needed = NeededWidth(row, font, height);
    }
    if (font_ != nullptr) {
        pango_font_description_free(font_);
    }
    font_ = font;
    for (size_t i = 0; i < row.size(); ++i) {
        gtk_label_set_text(GTK_LABEL(row[i].label), shown[i].c_str());
        ApplyFont(row[i].button);
    }
    if (needed <= width) {
        return;
    }

    // Wider buttons, laid out from the right edge leftwards with the gaps
    // that the row had.
    std::vector<gint> gaps;
    gint x = 0;
    gint previousRight = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        gtk_container_child_get(GTK_CONTAINER(fixed), row[i].button, "x", &x, nullptr);
        if (i > 0) {
            gaps.push_back(x - previousRight);
        }
        previousRight = x + width;
    }
    gint left = previousRight;
    for (size_t i = row.size(); i-- > 0;) {
        left -= needed;
        gtk_widget_set_size_request(row[i].button, needed, height);
        gtk_container_child_set(GTK_CONTAINER(fixed), row[i].button, "x", left, nullptr);
        if (i > 0) {
            left -= gaps[i - 1];
        }
    }
}

void ButtonRow::ApplyFont(GtkWidget* button) const { SetLabelFont(button, font_); }

namespace {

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

}  // namespace

void KeepRightMargin(GtkWidget* label, int margin) {
    g_signal_connect_after(label, "size-request", G_CALLBACK(NarrowWrapWidth), GINT_TO_POINTER(margin));
    gtk_widget_queue_resize(label);
}
