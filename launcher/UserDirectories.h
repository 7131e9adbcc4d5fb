// Where the installer's per-user things live: the home directory, the per-user
// data and product directories, and the paths of the launcher configuration.
#pragma once

#include "core/WideString.h"

// Every function builds a new path from the home directory and fixed pieces;
// none reads, creates or checks a file, and none reports an error. Separators
// are "/", each single. The data and product directories end in "/", the
// launcher directories do not. A home directory that the locale cannot decode
// keeps its bytes (see TextConversion.h). The root is a home like any other,
// with paths such as /.Osmer/osmboot/osmboot.cfg. When there is no usable
// home directory, every function returns the empty text: no path is ever
// based at the root or the current directory in its place.

// The current user's home directory (the shell's expansion of "~"), without a
// trailing "/" unless it is the root itself, "/"; empty when the expansion
// fails, yields no word, or gives a relative text.
WideString GetHomeDirectory();

// <home>/.osmerv8/
WideString GetUserDataDirectory();
// <home>/.osmerv8/Osmer/osmerv8/ ; the default template directory lies in it.
WideString GetUserProductDirectory();
// <home>/.osmerv8/Osmer/osmerv82/
WideString GetUserProductVersionDirectory();

// <home>/.Osmer/osmboot
WideString GetLauncherDirectory();
// <home>/.Osmer/osmboot/osmboot.cfg : the main launcher configuration file.
WideString GetLauncherConfigPath();
// <home>/.osmerv8/.Osmer/osmboot
WideString GetNestedLauncherDirectory();
// <home>/.osmerv8/.Osmer/osmboot/osmboot.cfg : read beside the main file.
WideString GetNestedLauncherConfigPath();
// <home>/.osmerv8/.Osmer/osmboott
WideString GetNestedAltLauncherDirectory();
// <home>/.Osmer/osmboott
WideString GetAltLauncherDirectory();
// <home>/.Osmer/osmboott/osmboot.cfg : the alternate launcher configuration.
WideString GetAltLauncherConfigPath();
