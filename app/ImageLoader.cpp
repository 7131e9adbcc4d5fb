/*
 * Turns the built-in XPM data into new pixbufs, one per call.
 */
#include "app/ImageLoader.h"

#include "app/InstallerImages.h"

GdkPixbuf* LoadIconImage() { return gdk_pixbuf_new_from_xpm_data(InstallerIconXpm()); }

GdkPixbuf* LoadBannerImage() { return gdk_pixbuf_new_from_xpm_data(InstallerBannerXpm()); }
