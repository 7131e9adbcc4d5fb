#include "launcher/UserDirectories.h"

#include "core/TextConversion.h"

#include <wordexp.h>

namespace {

// The product's major and minor version, written into the product directory
// names ("osmerv8", "osmerv82").
constexpr int32_t ProductMajorVersion = 8;
constexpr int32_t ProductMinorVersion = 2;

// <data directory>Osmer/osmerv<version digits>/; empty without a home.
WideString ProductDirectory(const WideString& versionDigits) {
    const WideString data = GetUserDataDirectory();
    if (data.IsEmpty()) return WideString();
    WideString path = ConcatWideChars(data, u"Osmer/osmerv");
    path = ConcatWide(path, versionDigits);
    return ConcatWideChars(path, u"/");
}

// <home>/<relative>; empty without a home. The root, the one home that ends
// in "/", gets no second one.
WideString InHome(const char16_t* relative) {
    const WideString home = GetHomeDirectory();
    if (home.IsEmpty()) return WideString();
    if (home[home.Length() - 1] == u'/') return ConcatWideChars(home, relative);
    return ConcatWideChars(ConcatWideChars(home, u"/"), relative);
}

// <data directory><relative>; empty without a home.
WideString InDataDirectory(const char16_t* relative) {
    const WideString data = GetUserDataDirectory();
    if (data.IsEmpty()) return WideString();
    return ConcatWideChars(data, relative);
}

// <directory>/osmboot.cfg; empty without a directory.
WideString ConfigFileIn(const WideString& directory) {
    if (directory.IsEmpty()) return WideString();
    return ConcatWideChars(directory, u"/osmboot.cfg");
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
    // A relative text would put the launcher files and the default target
    // in the current directory: it is no home.
    if (home.IsEmpty() || home[0] != '/') return WideString();
    // A home written with a trailing "/" must not double the separator that
    // InHome puts after it; the root keeps its one "/", after which InHome
    // puts none.
    uint64_t length = home.Length();
    while (length > 1 && home[length - 1] == '/') --length;
    home.Resize(length, '\0');
    return NarrowToWide(home);
}

WideString GetUserDataDirectory() { return InHome(u".osmerv8/"); }

WideString GetUserProductDirectory() { return ProductDirectory(IntToWideString(ProductMajorVersion, 10)); }

WideString GetUserProductVersionDirectory() {
    return ProductDirectory(ConcatWide(IntToWideString(ProductMajorVersion, 10), IntToWideString(ProductMinorVersion, 10)));
}

WideString GetLauncherDirectory() { return InHome(u".Osmer/osmboot"); }

WideString GetLauncherConfigPath() { return ConfigFileIn(GetLauncherDirectory()); }

// The data directory already ends in "/", so nothing is put between the two.
WideString GetNestedLauncherDirectory() { return InDataDirectory(u".Osmer/osmboot"); }

WideString GetNestedLauncherConfigPath() { return ConfigFileIn(GetNestedLauncherDirectory()); }

WideString GetNestedAltLauncherDirectory() { return InDataDirectory(u".Osmer/osmboott"); }

WideString GetAltLauncherDirectory() { return InHome(u".Osmer/osmboott"); }

WideString GetAltLauncherConfigPath() { return ConfigFileIn(GetAltLauncherDirectory()); }
