#include "launcher/UserDirectories.h"

#include "core/TextConversion.h"

#include <wordexp.h>

namespace {

// The product's major and minor version, written into the product directory
// names ("osmerv8", "osmerv82").
constexpr int32_t ProductMajorVersion = 8;
constexpr int32_t ProductMinorVersion = 2;

// <data directory>Osmer/osmerv<version digits>/
WideString ProductDirectory(const WideString& versionDigits) {
    WideString path = ConcatWideChars(GetUserDataDirectory(), u"Osmer/osmerv");
    path = ConcatWide(path, versionDigits);
    return ConcatWideChars(path, u"/");
}

// <home>/<relative>
WideString InHome(const char16_t* relative) {
    return ConcatWideChars(ConcatWideChars(GetHomeDirectory(), u"/"), relative);
}

}  // namespace

WideString GetHomeDirectory() {
    NarrowString home;
    wordexp_t words{};
    const int result = wordexp("~", &words, 0);
    if (result == 0) {
        if (words.we_wordc > 0 && words.we_wordv[0] != nullptr) home = MakeNarrowString(words.we_wordv[0]);
        wordfree(&words);
    } else if (result == WRDE_NOSPACE) {
        // A failed allocation may leave part of the word list allocated.
        wordfree(&words);
    }
    // A home of "/" (or one written with a trailing "/") must not double the
    // separator that every caller puts after it.
    uint64_t length = home.Length();
    while (length > 0 && home[length - 1] == '/') --length;
    home.Resize(length, '\0');
    return NarrowToWide(home);
}

WideString GetUserDataDirectory() { return InHome(u".osmerv8/"); }

WideString GetUserProductDirectory() { return ProductDirectory(IntToWideString(ProductMajorVersion, 10)); }

WideString GetUserProductVersionDirectory() {
    return ProductDirectory(ConcatWide(IntToWideString(ProductMajorVersion, 10), IntToWideString(ProductMinorVersion, 10)));
}

WideString GetLauncherDirectory() { return InHome(u".Osmer/osmboot"); }

WideString GetLauncherConfigPath() { return ConcatWideChars(GetLauncherDirectory(), u"/osmboot.cfg"); }

// The data directory already ends in "/", so nothing is put between the two.
WideString GetNestedLauncherDirectory() { return ConcatWideChars(GetUserDataDirectory(), u".Osmer/osmboot"); }

WideString GetNestedLauncherConfigPath() { return ConcatWideChars(GetNestedLauncherDirectory(), u"/osmboot.cfg"); }

WideString GetNestedAltLauncherDirectory() { return ConcatWideChars(GetUserDataDirectory(), u".Osmer/osmboott"); }

WideString GetAltLauncherDirectory() { return InHome(u".Osmer/osmboott"); }

WideString GetAltLauncherConfigPath() { return ConcatWideChars(GetAltLauncherDirectory(), u"/osmboot.cfg"); }
