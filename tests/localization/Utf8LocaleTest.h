// A test fixture that runs its tests under the C.UTF-8 locale (they compare
// the tables' UTF-8 texts through the locale's conversions; the lookups
// themselves decode UTF-8 whatever the locale) and puts English back as the
// current language after each test.
#pragma once

#include <gtest/gtest.h>

#include <clocale>

#include "localization/LanguageRegistry.h"

class Utf8LocaleTest : public testing::Test {
protected:
    static void SetUpTestSuite() { utf8Locale_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr; }
    static void TearDownTestSuite() { std::setlocale(LC_ALL, "C"); }
    void SetUp() override {
        if (!utf8Locale_) {
            GTEST_SKIP() << "the C.UTF-8 locale is not available";
        }
    }
    void TearDown() override { SetCurrentLanguage(kEnglishLanguageId); }

    inline static bool utf8Locale_ = false;
};
