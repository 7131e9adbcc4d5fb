// The process locale, set once at start-up from the environment, and the
// UTF-8 locale that stands in where the environment gives plain ASCII.
#pragma once

#include <optional>
#include <string>

// Sets every category of the process locale from the environment (LC_ALL,
// the LC_* variables, LANG). When the character encoding that this gives is
// plain ASCII (the C or POSIX locale, also when the environment names a
// locale that the system lacks), the character category alone becomes a
// UTF-8 locale, so that names, paths, the launcher file and command lines
// are UTF-8, as the toolkit's texts are whatever the locale. Every other
// encoding stays. Returns the name of the locale that the environment chose,
// as setlocale gave it before the switch (the language follows it), or no
// name when the environment names a locale that the system lacks. Call it
// before any other thread exists.
std::optional<std::string> SetLocaleFromEnvironment();

// Switches `category` to a UTF-8 locale that the system has (C.UTF-8 where
// there is one); leaves it as it was when the system has none.
void SwitchToUtf8Locale(int category);
