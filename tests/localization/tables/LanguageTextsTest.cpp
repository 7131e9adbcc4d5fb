// Tests of the texts of the built-in language tables: keys and their order,
// the English texts, the decoding of every text, and the characters that the
// eye cannot tell apart.
#include "localization/tables/LanguageTexts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "core/TextConversion.h"
#include "localization/LanguageRegistry.h"
#include "tests/support/StringUnits.h"
#include "tests/localization/Utf8LocaleTest.h"

namespace {

using testing_support::Units;

struct NamedList {
    const char* language;
    const LanguageTextList* texts;
};
const NamedList kLists[] = {
    {"Armenian", &kArmenianTexts},     {"Azerbaijani", &kAzerbaijaniTexts}, {"Bulgarian", &kBulgarianTexts},
    {"Chinese", &kChineseTexts},       {"English", &kEnglishTexts},         {"French", &kFrenchTexts},
    {"Georgian", &kGeorgianTexts},     {"German", &kGermanTexts},           {"Greek", &kGreekTexts},
    {"Hungarian", &kHungarianTexts},   {"Italian", &kItalianTexts},         {"Kazakh", &kKazakhTexts},
    {"Latvian", &kLatvianTexts},       {"Lithuanian", &kLithuanianTexts},   {"Polish", &kPolishTexts},
    {"Romanian", &kRomanianTexts},     {"Russian", &kRussianTexts},         {"Spanish", &kSpanishTexts},
    {"Turkish", &kTurkishTexts},       {"Turkmen", &kTurkmenTexts},         {"Ukrainian", &kUkrainianTexts},
    {"Vietnamese", &kVietnameseTexts},
};

// The keys that the rest of the installer looks up, in table order.
const char* const kKeys[kLanguageTextCount] = {
    "IDS_WIZARD_BACK",       "IDS_WIZARD_NEXT",        "IDS_WIZARD_FINISH",     "IDS_WIZARD_CANCEL",
    "IDS_ACCEPT_CANCEL",     "IDS_TITLE_INSTALLER",    "IDS_PREPARECOPY",       "IDS_INSTALL_ERROR",
    "IDS_ERROR_NOSOURCE",    "IDS_ERROR_NOTARGET",     "IDS_ERROR_NOSPACE",     "IDS_CHOOSEDIR_FOLDER",
    "IDS_CHOOSEDIR_TITLE",   "IDR_MAINFRAME",          "IDS_SETUP_EMPTYTARGET", "IDS_INSTALL_FINISH",
    "IDS_ERROR_DAMAGEDSOURCE", "IDS_DEFPRODUCT",       "IDS_DEFPROVIDER",       "IDS_SUCCESS_FINISH",
    "IDS_SUCCESS_OPENDESCR", "IDS_PROGRESS_START",     "IDS_ERROR_FINISH",      "IDS_CANCEL_FINISH",
    "IDS_BROWSE_SELDIR",     "IDS_BROWSE_OK",          "IDS_BROWSE_CANCEL",     "IDS_WELCOME_TITLE",
    "IDS_SETUP_EXISTEDTARGET", "IDS_DESTINATION_PROMPT", "IDS_TEMPLATE_CATALOG",
};

const char* TextOf(const LanguageTextList& texts, const char* key) {
    for (const LanguageTextPair& pair : texts) {
        if (std::strcmp(pair.key, key) == 0) {
            return pair.text;
        }
    }
    return "";
}

std::size_t CountCodePoints(const char* utf8) {
    std::size_t count = 0;
    for (const char* p = utf8; *p != '\0'; ++p) {
        count += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    }
    return count;
}

TEST(LanguageTextsTest, EveryListHoldsTheSameKeysInKeyOrderWithPlainOneLineTexts) {
    for (const NamedList& list : kLists) {
        SCOPED_TRACE(list.language);
        for (std::size_t i = 0; i < kLanguageTextCount; ++i) {
            const LanguageTextPair& pair = (*list.texts)[i];
            ASSERT_NE(pair.key, nullptr) << i;
            ASSERT_NE(pair.text, nullptr) << pair.key;
            EXPECT_STREQ(pair.key, kKeys[i]);
            EXPECT_NE(pair.text[0], '\0') << pair.key;
            EXPECT_EQ(std::strpbrk(pair.text, "\n\r\t\"`"), nullptr) << pair.key;
        }
    }
}

TEST(LanguageTextsTest, EnglishTextsArePureAsciiWithTheirBracketsAndArrows) {
    for (const LanguageTextPair& pair : kEnglishTexts) {
        for (const char* p = pair.text; *p != '\0'; ++p) {
            EXPECT_LT(static_cast<unsigned char>(*p), 0x80u) << pair.key;
        }
    }
    EXPECT_STREQ(TextOf(kEnglishTexts, "IDS_WIZARD_BACK"), "< Back");
    EXPECT_STREQ(TextOf(kEnglishTexts, "IDS_WIZARD_NEXT"), "Next >");
    EXPECT_STREQ(TextOf(kEnglishTexts, "IDS_DEFPRODUCT"), "<Product>");
    EXPECT_STREQ(TextOf(kEnglishTexts, "IDS_DEFPROVIDER"), "<Vendor>");
    EXPECT_STREQ(TextOf(kEnglishTexts, "IDR_MAINFRAME"), "Installing configuration");
}

TEST(LanguageTextsTest, KitErrorsNameTheKitFileInEveryLanguage) {
    for (const NamedList& list : kLists) {
        for (const char* key : {"IDS_ERROR_NOSOURCE", "IDS_ERROR_DAMAGEDSOURCE"}) {
            EXPECT_NE(std::strstr(TextOf(*list.texts, key), "osmerv8.oxd"), nullptr) << list.language << " " << key;
        }
    }
}

// One 16-bit unit per character and back to the very same bytes: no
// character lies beyond 16 bits and nothing is lost on the way.
TEST_F(Utf8LocaleTest, EveryTextDecodesOneUnitPerCharacterAndEncodesBack) {
    for (const NamedList& list : kLists) {
        for (const LanguageTextPair& pair : *list.texts) {
            const NarrowString bytes = MakeNarrowString(pair.text);
            const WideString units = NarrowToWide(bytes);
            EXPECT_EQ(units.Length(), CountCodePoints(pair.text)) << list.language << " " << pair.key;
            EXPECT_STREQ(WideToNarrow(units).Data(), pair.text) << list.language << " " << pair.key;
        }
    }
}

TEST_F(Utf8LocaleTest, LookAlikeCharactersComeBackAsWritten) {
    struct Case {
        const char* code;
        const char* key;
        std::u16string expected;
    };
    const Case cases[] = {
        {"kk", "IDS_ERROR_NOSOURCE", u" osmerv8.oxd орнату файлы жинағы табылған жоқ."},
        {"kk", "IDS_ERROR_DAMAGEDSOURCE",
         u" osmerv8.oxd орнату файлы бүлінген немесе орнатудың осы программасы арналмаған."},
        {"el", "IDS_PROGRESS_START", u"Η αντιγραφή αρχείων βρίσκεται σε\u00A0εξέλιξη..."},
        {"uk", "IDS_WIZARD_FINISH", u"\u041E\u041A"},
        {"fr", "IDS_WIZARD_FINISH", u"OK"},
        {"ro", "IDS_ERROR_NOSPACE", u"Spa\u021Biu insuficient în folderul Temp."},
    };
    for (const Case& c : cases) {
        SetCurrentLanguage(FindLanguageId(MakeNarrowString(c.code)));
        EXPECT_EQ(Units(LoadResourceString(c.key)), c.expected) << c.code << " " << c.key;
    }
    SetCurrentLanguage(FindLanguageId(MakeNarrowString("ka")));
    const std::u16string georgian = Units(LoadResourceString("IDS_DESTINATION_PROMPT"));
    const std::size_t doubled = georgian.find(u"  ");
    ASSERT_NE(doubled, std::u16string::npos);
    EXPECT_EQ(georgian.find(u' ', doubled + 2), georgian.rfind(u' '));  // before the second-last word
}

// A blank at either end, two blanks in a row or a no-break space stands only
// where it was meant to, so a stray one typed into a text shows up here.
TEST(LanguageTextsTest, OnlyTheIntendedTextsHoldUnusualBlanks) {
    const std::set<std::pair<std::string, std::string>> intended = {
        {"Georgian", "IDS_DESTINATION_PROMPT"},
        {"Greek", "IDS_PROGRESS_START"},
        {"Kazakh", "IDS_ERROR_NOSOURCE"},
        {"Kazakh", "IDS_ERROR_DAMAGEDSOURCE"},
    };
    std::set<std::pair<std::string, std::string>> found;
    for (const NamedList& list : kLists) {
        for (const LanguageTextPair& pair : *list.texts) {
            const std::string text = pair.text;
            if (text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string::npos ||
                text.find("\xC2\xA0") != std::string::npos) {
                found.emplace(list.language, pair.key);
            }
        }
    }
    EXPECT_EQ(found, intended);
}

TEST(LanguageTextsTest, RomanianUsesTheCommaBelowLetterInOneTextOnly) {
    const char* const commaBelow[] = {"\xC8\x98", "\xC8\x99", "\xC8\x9A", "\xC8\x9B"};  // U+0218 to U+021B
    for (const LanguageTextPair& pair : kRomanianTexts) {
        const bool expected = std::strcmp(pair.key, "IDS_ERROR_NOSPACE") == 0;
        bool found = false;
        for (const char* letter : commaBelow) {
            found = found || std::strstr(pair.text, letter) != nullptr;
        }
        EXPECT_EQ(found, expected) << pair.key;
    }
    EXPECT_NE(std::strstr(TextOf(kRomanianTexts, "IDR_MAINFRAME"), "\xC5\xA3"), nullptr);  // U+0163, t cedilla
}

}  // namespace
