// The toolkit's language: what LANGUAGE the started programs get, and the
// messages category under the C locale.
#include "app/ToolkitLanguage.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string LanguageOf(gchar** environment) {
    const gchar* value = g_environ_getenv(environment, "LANGUAGE");
    return value != nullptr ? value : "(unset)";
}

// One process remembers one start: the first call keeps the value that the
// installer was started with, and every later one keeps it too.
TEST(ToolkitLanguageTest, StartedProgramsKeepTheLanguageOfTheStart) {
    setenv("LANGUAGE", "fr:en", 1);
    SetToolkitLanguage(MakeNarrowString("de"));
    EXPECT_STREQ(std::getenv("LANGUAGE"), "de");
    SetToolkitLanguage(MakeNarrowString("uk"));
    EXPECT_STREQ(std::getenv("LANGUAGE"), "uk");

    gchar** environment = StartedProgramEnvironment();
    EXPECT_EQ(LanguageOf(environment), "fr:en");
    EXPECT_STREQ(g_environ_getenv(environment, "PATH"), std::getenv("PATH")) << "the rest is the process's own";
    g_strfreev(environment);
}

TEST(ToolkitLanguageTest, OnlyTheCLocaleSwitchesTheMessagesCategory) {
    const struct {
        const char* locale;
        const char* messages;
    } cases[] = {{"C", "C.UTF-8"}, {"POSIX", "C.UTF-8"}, {"C.UTF-8", "C.UTF-8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
        const std::string characters = std::setlocale(LC_CTYPE, nullptr);
        LetToolkitTranslationsFollowLanguage();
        EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), c.messages);
        EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), characters) << "text conversions keep their locale";
    }
    std::setlocale(LC_ALL, "C.UTF-8");
}

}  // namespace
