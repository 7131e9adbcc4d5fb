// The installer's two built-in pictures, the window icon and the page banner,
// as XPM data (2 characters per pixel) ready for gdk_pixbuf_new_from_xpm_data.
#pragma once

// The data lives for the whole process and must not be changed; the toolkit's
// loader takes it as `const char**`.

constexpr int kInstallerIconWidth = 256;
constexpr int kInstallerIconHeight = 256;
constexpr int kInstallerIconColours = 211;

constexpr int kInstallerBannerWidth = 158;
constexpr int kInstallerBannerHeight = 286;
constexpr int kInstallerBannerColours = 256;

// The XPM lines of the window icon.
const char** InstallerIconXpm();
// The XPM lines of the page banner.
const char** InstallerBannerXpm();
