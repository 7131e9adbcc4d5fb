/*
 * Makes the installer's display-free decisions as pure functions over texts and numbers. The
 * language found by ReadStartupChoice feeds ToolkitLanguageFor. Target text passes through
 * CleanTargetText or TargetFromEntry before TargetRefusalKey judges it. A taken target later
 * yields EntryToRecord and DescriptionDocumentPath. The static Slash and Backslash texts are built
 * on first use and shared by every replacement.
 */
#include "app/SetupRules.h"

#include <cstring>

#include "core/TextConversion.h"
#include "localization/LanguageRegistry.h"

namespace {

bool IsOptionLead(char c) { return c == '-' || c == '/'; }

// Takes `code` as the language when the registry holds it.
bool TryLanguage(const NarrowString& code, StartupChoice& choice) {
    // An unknown code leaves `choice` untouched, so a language set earlier stays.
    const int32_t id = FindLanguageId(code);
    if (id == kNoLanguageId) {
        return false;
    }
    choice.languageId = id;
    choice.languageCode = NarrowToWide(code);
    return true;
}

const WideString& Slash() {
    static const WideString slash = MakeWideString(u"/");
    return slash;
}

const WideString& Backslash() {
    static const WideString backslash = MakeWideString(u"\\");
    return backslash;
}

bool EndsWith(const WideString& text, char16_t unit) {
    // The emptiness test comes first so that an empty text is never indexed at -1.
    return !text.IsEmpty() && text[text.Length() - 1] == unit;
}

}  // namespace

StartupChoice ReadStartupChoice(int argc, char** argv, const char* localeName) {
    StartupChoice choice;
    int first = 1;
    // Only argv[1] is compared, so "usecwd" in a later place is an ordinary argument and is
    // skipped as not being an option.
    if (argc >= 2 && std::strcmp(argv[1], "usecwd") == 0) {
        choice.useCwd = true;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const char* argument = argv[i];
        // An empty argument has '\0' here and is skipped, so argument[1] is read only after a lead
        // character.
        if (!IsOptionLead(argument[0])) {
            continue;
        }
        const char letter = argument[1];
        if (letter == 'L' || letter == 'l') {
            // Records whether the code was known, then stops in either case: "-S -Lde" is silent
            // in German, but in "-Lde -S" the "-S" is never read.
            choice.languageFromOption = TryLanguage(MakeNarrowString(argument + 2), choice);
            break;
        }
        if (letter == 'S' || letter == 's') {
            choice.silent = true;
        }
    }
    // Falls back to the locale only when no option chose a known language, e.g. "de_DE.UTF-8" is
    // looked up as "de".
    if (choice.languageId == kNoLanguageId && localeName != nullptr) {
        TryLanguage(NarrowString::Substr(MakeNarrowString(localeName), 0, 2), choice);
    }
    if (choice.languageId == kNoLanguageId) {
        choice.languageId = kEnglishLanguageId;
        choice.languageCode = MakeWideString(u"en");
    }
    return choice;
}

NarrowString ToolkitLanguageFor(int32_t languageId) {
    const LanguageRegistry& registry = GetLanguageRegistry();
    const auto entry = registry.find(languageId);
    const auto english = registry.find(kEnglishLanguageId);
    // A table whose texts equal English's is answered "en". When English itself is unregistered,
    // only a missing id gives "en".
    if (entry == registry.end() || (english != registry.end() && entry->second.texts == english->second.texts)) {
        return MakeNarrowString("en");
    }
    // The Chinese table is simplified Chinese, which the toolkit files under
    // the region.
    if (entry->second.code == MakeNarrowString("zh")) {
        return MakeNarrowString("zh_CN");
    }
    return entry->second.code;
}

WideString KitPathInDirectory(const NarrowString& directory) {
    return NarrowToWide(ConcatNarrowChars(directory, "/osmerv8.oxd"));
}

NarrowString DirectoryOfLink(const NarrowString& link) {
    // Keeps the last "/" seen, e.g. "/opt/app/setup" gives "/opt/app". "/setup" gives an empty
    // text, since the slash sits at index 0.
    uint64_t lastSlash = NarrowString::npos;
    for (uint64_t i = 0; i < link.Length(); ++i) {
        if (link[i] == '/') {
            lastSlash = i;
        }
    }
    return lastSlash == NarrowString::npos ? link : NarrowString::Substr(link, 0, lastSlash);
}

WideString CleanTargetText(WideString target) {
    // A web address can never name a local template directory.
    for (const char16_t* scheme : {u"http://", u"https://", u"ftp://"}) {
        if (target.Find(scheme) != WideString::npos) {
            return WideString();
        }
    }
    const uint64_t fileScheme = target.Find(u"file://");
    if (fileScheme != WideString::npos) {
        target.Erase(fileScheme, 7);
    }
    target.ReplaceAll(Backslash(), Slash());
    target.ReplaceAll(MakeWideString(u"\n"), WideString());
    target.ReplaceAll(MakeWideString(u"\r"), WideString());
    return target;
}

bool HasRoomForKit(uint64_t kitSize, uint64_t freeSpace) {
    // factor x size <= free exactly when size <= free / factor (rounded
    // down), and the division cannot overflow.
    return kitSize <= freeSpace / kKitRoomFactor;
}

uint64_t RoomNeededForKit(uint64_t kitSize) {
    const uint64_t most = ~uint64_t{0};
    // The size is compared with most/3 first, so the product is formed only when it fits.
    return kitSize > most / kKitRoomFactor ? most : kKitRoomFactor * kitSize;
}

ButtonSet ButtonsForState(PageState state, bool silent) {
    constexpr ButtonLook kActive{true, true};
    constexpr ButtonLook kInactive{true, false};
    constexpr ButtonLook kHidden{false, false};
    // Silent mode hides what normal mode shows greyed out.
    const ButtonLook unlessSilent = silent ? kHidden : kInactive;
    switch (state) {
    case PageState::Welcome:
        return {unlessSilent, silent ? kHidden : kActive, kActive, "IDS_WIZARD_NEXT"};
    case PageState::DirSelect:
        return {kActive, kActive, kActive, "IDS_WIZARD_NEXT"};
    case PageState::Copying:
        return {unlessSilent, unlessSilent, kActive, "IDS_WIZARD_NEXT"};
    case PageState::Success:
    case PageState::Error:
        return {kHidden, kActive, kInactive, "IDS_WIZARD_FINISH"};
    case PageState::None:
        break;
    }
    // Reached only for PageState::None, after the switch: every button is active, with the Next
    // label.
    return {kActive, kActive, kActive, "IDS_WIZARD_NEXT"};
}

WideString MakeWelcomeText(WideString product, WideString vendor) {
    if (product.IsEmpty()) {
        product = LoadResourceString("IDS_DEFPRODUCT");
    }
    if (vendor.IsEmpty()) {
        vendor = LoadResourceString("IDS_DEFPROVIDER");
    }
    // Builds "<title> <product> (<vendor>).", e.g. "Welcome Foo (Bar).".
    WideString text = ConcatWideChars(LoadResourceString("IDS_WELCOME_TITLE"), u" ");
    text = ConcatWideChars(ConcatWide(text, product), u" (");
    return ConcatWideChars(ConcatWide(text, vendor), u").");
}

WideString TargetFromEntry(WideString entry) {
    // Line breaks are left in here so that TargetRefusalKey can refuse them rather than have them
    // silently removed.
    entry.ReplaceAll(Backslash(), Slash());
    return entry;
}

bool IsUsableTarget(const WideString& target) {
    return !target.IsEmpty() && target.Find(u"\n") == WideString::npos && target.Find(u"\r") == WideString::npos;
}

bool IsAbsoluteTarget(const WideString& target) { return !target.IsEmpty() && target[0] == u'/'; }

const char* TargetRefusalKey(const WideString& target) {
    // Usability is tested first, so an empty target gets the empty-target notice, not the
    // not-absolute one.
    if (!IsUsableTarget(target)) {
        return "IDS_SETUP_EMPTYTARGET";
    }
    // Any other path would be taken relative to the installer's current
    // directory, where the launcher cannot find it; "~" and "file://"
    // addresses are refused as they stand, not expanded.
    return IsAbsoluteTarget(target) ? nullptr : "IDS_ERROR_NOTARGET";
}

WideString EntryToRecord(const WideString& targetDir) {
    if (EndsWith(targetDir, u'/') || EndsWith(targetDir, u'\\')) {
        // Only one separator goes: "/a//" becomes "/a/", and "/" becomes an empty text.
        return WideString::Substr(targetDir, 0, targetDir.Length() - 1);
    }
    return targetDir;
}

SaveTargets SaveTargetsFor(bool locationsFromAltConfig, bool altConfigExists) {
    return {!locationsFromAltConfig, altConfigExists};
}

WideString DescriptionDocumentPath(const WideString& targetDir, const WideString& descriptionFile) {
    // The trailing-slash test sees only "/", before any "\" is turned. The final replacement also
    // applies to the description file name.
    WideString path = EndsWith(targetDir, u'/') ? targetDir : ConcatWideChars(targetDir, u"/");
    path = ConcatWide(path, descriptionFile);
    path.ReplaceAll(Backslash(), Slash());
    return path;
}
