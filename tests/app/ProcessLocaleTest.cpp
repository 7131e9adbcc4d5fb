// The process locale that start-up takes from the environment: the name the
// language follows, and the character encoding of every conversion, which is
// UTF-8 where the environment gives plain ASCII and the locale's own
// everywhere else.
#include "app/ProcessLocale.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/SetupRules.h"
#include "core/TextConversion.h"
#include "tests/support/LocaleVariables.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using testing_support::ReportFromChild;

// What one start-up under one environment gave, measured in a child so that
// the test process's locale and environment stay as they are.
struct Outcome {
    bool named = false;
    char name[256] = {};
    char characters[64] = {};  // the character category's locale
    char messages[64] = {};
    char codeset[32] = {};
    char language[4] = {};     // what the language choice makes of the name
    char eAcute[8] = {};       // the bytes of U+00E9
    bool undecodableByteKept = false;
};

void Copy(char* to, size_t size, const char* from) {
    const char* text = from != nullptr ? from : "";
    const size_t length = strnlen(text, size - 1);
    std::memcpy(to, text, length);
    to[length] = '\0';
}

Outcome StartUnder(const std::vector<std::string>& variables) {
    const testing_support::LocaleVariablesCleared withoutLocale;
    for (const std::string& variable : variables) {
        putenv(const_cast<char*>(variable.c_str()));
    }

    Outcome outcome;
    const std::optional<std::string> name = SetLocaleFromEnvironment();
    outcome.named = name.has_value();
    Copy(outcome.name, sizeof outcome.name, name ? name->c_str() : nullptr);
    Copy(outcome.characters, sizeof outcome.characters, std::setlocale(LC_CTYPE, nullptr));
    Copy(outcome.messages, sizeof outcome.messages, std::setlocale(LC_MESSAGES, nullptr));
    Copy(outcome.codeset, sizeof outcome.codeset, nl_langinfo(CODESET));
    char program[] = "template-installer";
    char* argv[] = {program, nullptr};
    const StartupChoice choice = ReadStartupChoice(1, argv, name ? name->c_str() : nullptr);
    Copy(outcome.language, sizeof outcome.language, WideToNarrow(choice.languageCode).Data());
    Copy(outcome.eAcute, sizeof outcome.eAcute, WideToNarrow(MakeWideString(u"\u00e9")).Data());
    const NarrowString bytes = MakeNarrowString("a\xff\xc3");
    outcome.undecodableByteKept = WideToNarrow(NarrowToWide(bytes)) == bytes;
    return outcome;
}

struct LocaleCase {
    const char* label;
    std::vector<std::string> variables;
    const char* name;  // null: the environment names a locale that the system lacks
    const char* characters;
    const char* messages;
    const char* codeset;
    const char* language;
    const char* eAcute;
};

class ProcessLocaleTest : public testing::Test {
protected:
    void Expect(const LocaleCase& c) {
        SCOPED_TRACE(c.label);
        const auto report = ReportFromChild<Outcome>([&c] { return StartUnder(c.variables); });
        ASSERT_TRUE(report.value) << report.How();
        const Outcome& o = *report.value;
        EXPECT_EQ(o.named, c.name != nullptr);
        EXPECT_STREQ(o.name, c.name != nullptr ? c.name : "");
        EXPECT_STREQ(o.characters, c.characters);
        EXPECT_STREQ(o.messages, c.messages);
        EXPECT_STREQ(o.codeset, c.codeset);
        EXPECT_STREQ(o.language, c.language);
        EXPECT_STREQ(o.eAcute, c.eAcute);
        EXPECT_TRUE(o.undecodableByteKept) << "bytes that do not decode come back as they were";
    }
};

// The locale of the row that names one the system lacks. Its language is a
// built-in one, so the row also shows that the language does not follow a
// name that setlocale refused. No system ships a locale of this name: ZZ is a
// territory code that ISO 3166 leaves to private use, and no locale source
// has it. Which locales exist is still up to the machine (anyone can compile
// one under any name into the locale path), so the row looks first.
constexpr char kLackedLocale[] = "de_ZZ.UTF-8";

// Asked in a child: under LOCPATH, glibc's newlocale keeps the path it built
// when it finds nothing, which the leak checker would blame on the test.
bool SystemHasLocale(const char* name) {
    const auto report = ReportFromChild<bool>([name] {
        const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
        if (locale == nullptr) {
            return false;
        }
        freelocale(locale);
        return true;
    });
    EXPECT_TRUE(report.value) << "whether the system has " << name << ": " << report.How();
    return report.value.value_or(false);
}

TEST_F(ProcessLocaleTest, PlainAsciiCharactersBecomeUtf8AndTheNameStays) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
    std::setlocale(LC_CTYPE, "C");
    const bool lackedLocalePresent = SystemHasLocale(kLackedLocale);
    const char* utf8 = "\xc3\xa9";
    const std::string lacked = std::string("LANG=") + kLackedLocale;
    const LocaleCase cases[] = {
        {"no locale variable", {}, "C", "C.UTF-8", "C", "UTF-8", "en", utf8},
        {"LANG=C", {"LANG=C"}, "C", "C.UTF-8", "C", "UTF-8", "en", utf8},
        {"LC_ALL=POSIX", {"LC_ALL=POSIX"}, "C", "C.UTF-8", "C", "UTF-8", "en", utf8},
        {"only the characters are C", {"LANG=C.UTF-8", "LC_CTYPE=C"},
         "LC_CTYPE=C;LC_NUMERIC=C.UTF-8;LC_TIME=C.UTF-8;LC_COLLATE=C.UTF-8;LC_MONETARY=C.UTF-8;LC_MESSAGES=C.UTF-8;"
         "LC_PAPER=C.UTF-8;LC_NAME=C.UTF-8;LC_ADDRESS=C.UTF-8;LC_TELEPHONE=C.UTF-8;LC_MEASUREMENT=C.UTF-8;"
         "LC_IDENTIFICATION=C.UTF-8",
         "C.UTF-8", "C.UTF-8", "UTF-8", "en", utf8},
        // setlocale fails and leaves the C locale: its characters too are
        // UTF-8.
        {"a locale the system lacks", {lacked}, nullptr, "C.UTF-8", "C", "UTF-8", "en", utf8},
        {"LANG=C.UTF-8", {"LANG=C.UTF-8"}, "C.UTF-8", "C.UTF-8", "C.UTF-8", "UTF-8", "en", utf8},
    };
    for (const LocaleCase& c : cases) {
        if (lackedLocalePresent && c.name == nullptr) {
            continue;
        }
        Expect(c);
    }
    if (lackedLocalePresent) {
        GTEST_SKIP() << "the other rows ran; the row of a locale the system lacks did not, because this system has a "
                        "locale named "
                     << kLackedLocale;
    }
}

// A locale of another encoding keeps it, and its name still gives the
// language. The system has none, so one is compiled into a scratch directory.
TEST_F(ProcessLocaleTest, AnotherEncodingStays) {
    testing_support::ScratchDirectory locales;
    const std::string command =
        "localedef -i de_DE -f ISO-8859-1 '" + (locales / "de_DE.ISO-8859-1") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "localedef could not compile de_DE.ISO-8859-1";
    }
    Expect({"LANG=de_DE.ISO-8859-1",
            {"LOCPATH=" + locales.Path(), "LANG=de_DE.ISO-8859-1"},
            "de_DE.ISO-8859-1",
            "de_DE.ISO-8859-1",
            "de_DE.ISO-8859-1",
            "ISO-8859-1",
            "de",
            "\xe9"});
}

}  // namespace
