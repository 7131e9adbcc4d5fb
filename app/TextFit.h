// Making texts fit the fixed widgets of the installer window: one font for
// the row of buttons along its bottom, and a right margin for the wrapped
// page texts.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

// The smallest font size of the buttons' labels, in points.
constexpr double kSmallestLabelPoints = 8.0;

// One button of a row, with every label (UTF-8) that it can show.
struct RowButton {
    GtkWidget* button;
    std::vector<std::string> labels;
};

// The row of buttons along the bottom of the window: one font for all of
// them, and one width. Runs on the user-interface thread; reports nothing.
class ButtonRow {
public:
    ButtonRow() = default;
    ~ButtonRow();
    ButtonRow(const ButtonRow&) = delete;
    ButtonRow& operator=(const ButtonRow&) = delete;

    // Chooses the row's font: the theme's font as it is when every label of
    // every button fits the room that the button's frame leaves, else, for
    // the whole row, its condensed face at the largest size, in half points
    // from the theme's size down to kSmallestLabelPoints, at which all fit. The
    // letters keep the font's own spacing and the buttons the theme's frame.
    // When no size fits, the smallest condensed one is taken and the row
    // grows to the left just enough: the buttons stay of one width, the
    // rightmost keeps its right edge and the gaps between them stay.
    //
    // `buttons` lie in `fixed` from left to right, each with a size request
    // of one width and height, already with their final frames (a default
    // button draws a border of its own). Gives their labels the font.
    void Fit(GtkFixed* fixed, const std::vector<RowButton>& buttons);

    // Gives the label of `button` the row's font: needed each time the
    // button's label is set anew, as the toolkit then makes a new label.
    void ApplyFont(GtkWidget* button) const;

private:
    PangoFontDescription* font_ = nullptr;
};

// Makes the wrapped `label`, which has a size request, break its lines
// `margin` pixels before the right edge of that size, so that its text keeps
// off whatever lies right of it. The label's place and size request stay.
void KeepRightMargin(GtkWidget* label, int margin);
