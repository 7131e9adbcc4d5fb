// Making texts fit the fixed widgets of the installer window: a smaller font
// for a button label that would be cut, and a right margin for the wrapped
// page texts. The widgets keep the places and sizes they were given.
#pragma once

#include <gtk/gtk.h>

// The smallest font a button label is shrunk to, in points.
constexpr double kSmallestLabelPoints = 8.0;

// Gives the label of `button` the theme's font again and, when the label
// asks for more room than the button's fixed size leaves it, makes it fit:
// the font smaller in half-point steps, but not below kSmallestLabelPoints;
// failing that, the condensed face of the font from the theme's size down;
// failing that too, at the smallest size, the letters set closer; and when
// none of these fits, all of them again in a frame without the button's spare
// inner and default borders. Call it
// whenever the label changes; the button must already be inside the window
// so that the theme's style applies. Runs on the user-interface thread;
// reports nothing.
void FitButtonLabel(GtkWidget* button);

// Makes the wrapped `label`, which has a size request, break its lines
// `margin` pixels before the right edge of that size, so that its text keeps
// off whatever lies right of it. The label's place and size request stay.
void KeepRightMargin(GtkWidget* label, int margin);
