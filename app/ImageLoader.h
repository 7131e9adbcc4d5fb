// LoadIconImage and LoadBannerImage: new pixbufs of the installer's two
// built-in pictures.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

// Each call makes a new pixbuf that the caller owns (the dialog keeps both
// until the process ends). Null only when the built-in data cannot be read,
// which the image tests rule out. User-interface thread only.
GdkPixbuf* LoadIconImage();
GdkPixbuf* LoadBannerImage();
