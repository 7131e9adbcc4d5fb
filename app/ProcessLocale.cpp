#include "app/ProcessLocale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace {

// "ANSI_X3.4-1968" is glibc's name for the encoding of the C and POSIX
// locales; the others are what other C libraries call it.
bool IsPlainAscii(const char* codeset) {
    for (const char* ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII"}) {
        if (std::strcmp(codeset, ascii) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void SwitchToUtf8Locale(int category) {
    // C.UTF-8 changes nothing but the encoding; en_US.UTF-8 is the usual
    // UTF-8 locale of systems without it.
    for (const char* utf8 : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(category, utf8) != nullptr) {
            return;
        }
    }
}

std::optional<std::string> SetLocaleFromEnvironment() {
    // setlocale's result is overwritten by its next call: keep a copy.
    const char* chosen = std::setlocale(LC_ALL, "");
    std::optional<std::string> name;
    if (chosen != nullptr) {
        name = chosen;
    }
    // Under plain ASCII no character above U+007F has an encoding, so a
    // member named in any other script could not reach the file system.
    // Without a UTF-8 locale on the system the locale stays as it was.
    if (IsPlainAscii(nl_langinfo(CODESET))) {
        SwitchToUtf8Locale(LC_CTYPE);
    }
    return name;
}
