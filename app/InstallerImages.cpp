// The built-in pictures, compiled in from the generated XPM sources
// (scripts/make-images.py draws them).
#include "app/InstallerImages.h"

#include "app/images/banner.xpm"
#include "app/images/icon.xpm"

const char** InstallerIconXpm() { return installer_icon_xpm; }

const char** InstallerBannerXpm() { return installer_banner_xpm; }
