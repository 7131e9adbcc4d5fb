// Tests of the language registry: its rows, the code lookup, the current
// language and the text lookup.
#include "localization/LanguageRegistry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "localization/tables/LanguageTexts.h"
#include "tests/support/StringUnits.h"
#include "tests/localization/Utf8LocaleTest.h"

namespace {

using testing_support::NarrowBytes;
using testing_support::Units;

// The lookup decodes the UTF-8 texts under the process locale.
using LanguageRegistryTest = Utf8LocaleTest;

// The registered languages: id, code and the list that the entry must copy.
struct Registration {
    int32_t id;
    const char* code;
    const LanguageTextList* texts;
};
const Registration kRegistrations[] = {
    {1, "hy", &kArmenianTexts},    {2, "az", &kAzerbaijaniTexts}, {3, "bg", &kBulgarianTexts},
    {4, "zh", &kChineseTexts},     {5, "en", &kEnglishTexts},     {6, "fr", &kFrenchTexts},
    {7, "ka", &kGeorgianTexts},    {8, "de", &kGermanTexts},      {9, "el", &kGreekTexts},
    {10, "hu", &kHungarianTexts},  {11, "it", &kItalianTexts},    {12, "kk", &kKazakhTexts},
    {13, "lv", &kLatvianTexts},    {14, "lt", &kLithuanianTexts}, {15, "pl", &kPolishTexts},
    {16, "ro", &kRomanianTexts},   {17, "ru", &kRussianTexts},    {18, "es", &kSpanishTexts},
    {19, "tr", &kTurkishTexts},    {20, "uk", &kUkrainianTexts},  {21, "vi", &kVietnameseTexts},
    {22, "ar", &kEnglishTexts},    {23, "tk", &kTurkmenTexts},
};

// Runs first in its own process under ctest, before anything sets a language.
TEST_F(LanguageRegistryTest, EnglishIsCurrentUntilStartUpSetsALanguage) {
    EXPECT_EQ(CurrentLanguageId(), kEnglishLanguageId);
    EXPECT_EQ(Units(LoadResourceString("IDS_WIZARD_NEXT")), u"Next >");
}

TEST_F(LanguageRegistryTest, EveryEntryHoldsItsCodeAndACopyOfItsLanguagesTexts) {
    const LanguageRegistry& registry = GetLanguageRegistry();
    ASSERT_EQ(registry.size(), std::size(kRegistrations));
    for (const Registration& row : kRegistrations) {
        SCOPED_TRACE(row.code);
        const auto entry = registry.find(row.id);
        ASSERT_NE(entry, registry.end());
        EXPECT_TRUE(entry->second.code == MakeNarrowString(row.code));
        ASSERT_EQ(entry->second.texts.size(), kLanguageTextCount);
        for (const LanguageTextPair& pair : *row.texts) {
            const auto text = entry->second.texts.find(MakeNarrowString(pair.key));
            ASSERT_NE(text, entry->second.texts.end()) << pair.key;
            EXPECT_STREQ(text->second.Data(), pair.text) << pair.key;
        }
    }
}

TEST_F(LanguageRegistryTest, FindLanguageIdMatchesCodesExactly) {
    for (const Registration& row : kRegistrations) {
        EXPECT_EQ(FindLanguageId(MakeNarrowString(row.code)), row.id) << row.code;
    }
    const std::string unknown[] = {
        "", "e", "EN", "En", "eN", "eng", "enx", "xx", " en", "en ", std::string("en\0", 3),
    };
    for (const std::string& code : unknown) {
        EXPECT_EQ(FindLanguageId(NarrowBytes(code)), kNoLanguageId) << '"' << code << '"';
    }
}

TEST_F(LanguageRegistryTest, SpanishCodeStillReachesTheSpanishTexts) {
    SetCurrentLanguage(FindLanguageId(MakeNarrowString("es")));
    EXPECT_EQ(Units(LoadResourceString("IDS_WIZARD_CANCEL")), u"Cancelar");
    SetCurrentLanguage(FindLanguageId(MakeNarrowString("el")));
    EXPECT_EQ(Units(LoadResourceString("IDS_WIZARD_CANCEL")), u"Ακύρωση");
}

TEST_F(LanguageRegistryTest, LoadResourceStringFollowsTheCurrentLanguage) {
    struct Case {
        int32_t language;
        const char* key;
        std::u16string expected;
    };
    const Case cases[] = {
        {5, "IDS_WIZARD_NEXT", u"Next >"},
        {5, "IDS_WIZARD_BACK", u"< Back"},
        {5, "IDS_DEFPRODUCT", u"<Product>"},
        {17, "IDS_WIZARD_CANCEL", u"Отмена"},
        {22, "IDS_WIZARD_NEXT", u"Next >"},
        // No entry carries 0 or 24: every lookup is empty.
        {0, "IDS_WIZARD_NEXT", u""},
        {24, "IDR_MAINFRAME", u""},
        {-1, "IDR_MAINFRAME", u""},
        // Keys match byte for byte; nothing falls back to English.
        {5, "IDS_NO_SUCH_KEY", u""},
        {5, "ids_wizard_next", u""},
        {5, "IDS_WIZARD_NEXT ", u""},
        {5, "", u""},
        {17, "IDS_NO_SUCH_KEY", u""},
    };
    for (const Case& c : cases) {
        SetCurrentLanguage(c.language);
        EXPECT_EQ(CurrentLanguageId(), c.language);
        EXPECT_EQ(Units(LoadResourceString(c.key)), c.expected) << c.language << " " << c.key;
        EXPECT_EQ(Units(LoadResourceString(MakeNarrowString(c.key))), c.expected) << c.language << " " << c.key;
    }
}

TEST_F(LanguageRegistryTest, ArabicEntryGivesTheEnglishTextOfEveryKey) {
    for (const LanguageTextPair& pair : kEnglishTexts) {
        SetCurrentLanguage(kEnglishLanguageId);
        const std::u16string english = Units(LoadResourceString(pair.key));
        SetCurrentLanguage(FindLanguageId(MakeNarrowString("ar")));
        EXPECT_EQ(Units(LoadResourceString(pair.key)), english) << pair.key;
        EXPECT_FALSE(english.empty()) << pair.key;
    }
}

TEST_F(LanguageRegistryTest, EachLookupReturnsAStringOfItsOwn) {
    SetCurrentLanguage(FindLanguageId(MakeNarrowString("ru")));
    WideString first = LoadResourceString("IDS_DESTINATION_PROMPT");
    const WideString second = LoadResourceString("IDS_DESTINATION_PROMPT");
    first.MutableData()[0] = u'#';
    EXPECT_NE(Units(first), Units(second));
    EXPECT_EQ(Units(LoadResourceString("IDS_DESTINATION_PROMPT")), Units(second));
}

// The tables hold UTF-8 and are decoded as UTF-8 whatever the locale: a
// Russian label under the "C" locale comes back whole, not empty.
TEST(LanguageRegistryLocaleTest, TextsDecodeWholeUnderANonUtf8Locale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    SetCurrentLanguage(FindLanguageId(MakeNarrowString("ru")));
    EXPECT_EQ(Units(LoadResourceString("IDS_WIZARD_CANCEL")), u"\u041E\u0442\u043C\u0435\u043D\u0430");
    SetCurrentLanguage(FindLanguageId(MakeNarrowString("zh")));
    EXPECT_FALSE(LoadResourceString("IDS_WIZARD_CANCEL").IsEmpty());
    SetCurrentLanguage(kEnglishLanguageId);
    EXPECT_EQ(Units(LoadResourceString("IDS_WIZARD_CANCEL")), u"Cancel");
}

}  // namespace
