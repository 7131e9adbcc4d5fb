// The installer's display-free decisions: command line and language, kit
// path, target clean-up, free space, buttons per state, welcome text, the
// recorded entry, the save table and the description document's path.
#include "app/SetupRules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "core/TextConversion.h"
#include "localization/LanguageRegistry.h"
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::Narrow;
using testing_support::Wide;

class SetupRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        SetCurrentLanguage(kEnglishLanguageId);
    }
};

struct CommandLineCase {
    std::vector<std::string> arguments;  // after the program name
    const char* locale;
    bool useCwd;
    bool silent;
    const char* language;
};

TEST_F(SetupRulesTest, ReadsCommandLineAndChoosesLanguage) {
    const CommandLineCase cases[] = {
        {{}, nullptr, false, false, "en"},
        {{"usecwd"}, nullptr, true, false, "en"},
        {{"usecwd", "-s", "/LDE"}, nullptr, true, true, "en"},
        {{"-S", "usecwd"}, nullptr, false, true, "en"},   // only the first argument
        {{"USECWD"}, nullptr, false, false, "en"},
        {{"usecwdx"}, nullptr, false, false, "en"},
        {{"-Lde", "-S"}, nullptr, false, false, "de"},    // L ends the scan
        {{"-S", "-Lfr"}, nullptr, false, true, "fr"},
        {{"/lfr"}, nullptr, false, false, "fr"},
        {{"-Lxx", "-S"}, "de_DE.UTF-8", false, false, "de"},  // unknown code: locale decides
        {{"-L"}, "fr_FR.UTF-8", false, false, "fr"},
        {{"-LDE"}, nullptr, false, false, "en"},          // codes match byte for byte
        {{"-Lfr"}, "de_DE.UTF-8", false, false, "fr"},    // the option wins over the locale
        {{"-Silent"}, nullptr, false, true, "en"},        // only two characters are read
        {{"--S"}, nullptr, false, false, "en"},
        {{"S"}, nullptr, false, false, "en"},
        {{"-"}, nullptr, false, false, "en"},
        {{""}, nullptr, false, false, "en"},
        {{}, "de_DE.UTF-8", false, false, "de"},
        {{}, "de", false, false, "de"},
        {{}, "C", false, false, "en"},
        {{}, "LC_CTYPE=de_DE.UTF-8;LC_NUMERIC=C", false, false, "en"},
    };
    for (const CommandLineCase& c : cases) {
        std::vector<char*> argv{const_cast<char*>("template-installer")};
        for (const std::string& argument : c.arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::string label;
        for (const std::string& argument : c.arguments) {
            label += "[" + argument + "]";
        }
        SCOPED_TRACE(label + " locale " + (c.locale ? c.locale : "(null)"));

        const StartupChoice choice = ReadStartupChoice(static_cast<int>(argv.size()) - 1, argv.data(), c.locale);
        EXPECT_EQ(choice.useCwd, c.useCwd);
        EXPECT_EQ(choice.silent, c.silent);
        EXPECT_EQ(Narrow(choice.languageCode), c.language);
        EXPECT_NE(choice.languageId, kNoLanguageId);
        EXPECT_EQ(choice.languageId, FindLanguageId(MakeNarrowString(c.language)));
    }
}

TEST_F(SetupRulesTest, KitPathIsBesideTheExecutable) {
    const struct {
        const char* link;
        const char* kitPath;
    } cases[] = {
        {"/opt/installer/bin/template-installer", "/opt/installer/bin/osmerv8.oxd"},
        {"/template-installer", "/osmerv8.oxd"},
        {"template-installer", "template-installer/osmerv8.oxd"},  // no "/": the whole text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(Narrow(KitPathInDirectory(DirectoryOfLink(MakeNarrowString(c.link)))), c.kitPath);
    }
}

TEST_F(SetupRulesTest, CleansTargetText) {
    const struct {
        const char* target;
        const char* cleaned;
    } cases[] = {
        {"/home/user/tmpl/", "/home/user/tmpl/"},
        {"file:///home/user/tmpl", "/home/user/tmpl"},
        {"file://a/file://b", "a/file://b"},  // the first occurrence only
        {"D:\\tmpl\\new", "D:/tmpl/new"},
        {"/home/us\ner/tm\r\npl", "/home/user/tmpl"},
        {"http://example.org/tmpl", ""},
        {"/srv/https://mirror", ""},
        {"file://ftp://host", ""},  // schemes are tested before "file://" goes
        {"HTTP://host/tmpl", "HTTP://host/tmpl"},  // the tests are case-sensitive
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Narrow(CleanTargetText(Wide(c.target))), c.cleaned);
    }
}

TEST_F(SetupRulesTest, KitNeedsThreeTimesItsSizeWithoutWrapping) {
    constexpr uint64_t GiB = uint64_t{1} << 30;
    constexpr uint64_t Most = ~uint64_t{0};
    const struct {
        uint64_t size;
        uint64_t freeSpace;
        bool fits;
    } cases[] = {
        {100, 300, true},  // exactly three times
        {100, 299, false},
        {0, 0, true},      // an empty kit always fits
        {1, 0, false},
        {1431655766, 4294967295u, false},  // 3 x size wraps in 32 bits to 2
        {1431655765, 4294967295u, true},
        {4294967295u, 4294967295u, false},
        // Counts beyond 32 bits are neither saturated nor cut.
        {2 * GiB, 9 * GiB, true},  // a kit above 1.43 GB with room to spare
        {3 * GiB, 9 * GiB, true},
        {3 * GiB + 1, 9 * GiB, false},
        {4 * GiB + 5, 9 * GiB, false},  // not taken as a kit of 5 bytes
        {Most / 3, Most, true},
        {Most / 3 + 1, Most, false},  // 3 x size wraps in 64 bits
        {Most, Most, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " in " + std::to_string(c.freeSpace));
        EXPECT_EQ(HasRoomForKit(c.size, c.freeSpace), c.fits);
    }
    // The room named in the message saturates where three times the size
    // would wrap.
    EXPECT_EQ(RoomNeededForKit(0), 0u);
    EXPECT_EQ(RoomNeededForKit(614400), 1843200u);
    EXPECT_EQ(RoomNeededForKit(4 * GiB + 5), 12 * GiB + 15);
    EXPECT_EQ(RoomNeededForKit(Most / 3), Most / 3 * 3);
    EXPECT_EQ(RoomNeededForKit(Most / 3 + 1), Most);
}

TEST_F(SetupRulesTest, ButtonsFollowThePageState) {
    constexpr ButtonLook kActive{true, true};
    constexpr ButtonLook kInactive{true, false};
    constexpr ButtonLook kHidden{false, false};
    const struct {
        PageState state;
        bool silent;
        ButtonLook back, next, cancel;
        const char* nextLabel;
    } cases[] = {
        {PageState::Welcome, false, kInactive, kActive, kActive, "IDS_WIZARD_NEXT"},
        {PageState::Welcome, true, kHidden, kHidden, kActive, "IDS_WIZARD_NEXT"},
        {PageState::DirSelect, false, kActive, kActive, kActive, "IDS_WIZARD_NEXT"},
        {PageState::Copying, false, kInactive, kInactive, kActive, "IDS_WIZARD_NEXT"},
        {PageState::Copying, true, kHidden, kHidden, kActive, "IDS_WIZARD_NEXT"},
        {PageState::Success, false, kHidden, kActive, kInactive, "IDS_WIZARD_FINISH"},
        {PageState::Success, true, kHidden, kActive, kInactive, "IDS_WIZARD_FINISH"},
        {PageState::Error, false, kHidden, kActive, kInactive, "IDS_WIZARD_FINISH"},
        {PageState::Error, true, kHidden, kActive, kInactive, "IDS_WIZARD_FINISH"},
    };
    auto same = [](ButtonLook a, ButtonLook b) { return a.visible == b.visible && a.sensitive == b.sensitive; };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(static_cast<int>(c.state)) + (c.silent ? " silent" : ""));
        const ButtonSet set = ButtonsForState(c.state, c.silent);
        EXPECT_TRUE(same(set.back, c.back));
        EXPECT_TRUE(same(set.next, c.next));
        EXPECT_TRUE(same(set.cancel, c.cancel));
        EXPECT_STREQ(set.nextLabelKey, c.nextLabel);
    }
}

TEST_F(SetupRulesTest, WelcomeTextNamesProductAndVendor) {
    const std::string welcome = "Welcome to the product installation program ";
    EXPECT_EQ(Narrow(MakeWelcomeText(Wide("Templates 8"), Wide("Example Ltd"))),
              welcome + "Templates 8 (Example Ltd).");
    EXPECT_EQ(Narrow(MakeWelcomeText(WideString(), Wide("Example Ltd"))), welcome + "<Product> (Example Ltd).");
    EXPECT_EQ(Narrow(MakeWelcomeText(Wide("Templates 8"), WideString())), welcome + "Templates 8 (<Vendor>).");
    EXPECT_EQ(Narrow(MakeWelcomeText(WideString(), WideString())), welcome + "<Product> (<Vendor>).");
}

TEST_F(SetupRulesTest, EntryTargetAndRecordedLocation) {
    EXPECT_EQ(Narrow(TargetFromEntry(Wide("templates\\sub"))), "templates/sub");
    EXPECT_EQ(Narrow(TargetFromEntry(Wide("  "))), "  ");  // blanks stay a target

    const struct {
        const char* target;
        const char* recorded;
    } cases[] = {
        {"/home/user/tmpl/", "/home/user/tmpl"},
        {"/home/user/tmpl//", "/home/user/tmpl/"},  // one separator only
        {"/home/user/tmpl", "/home/user/tmpl"},
        {"D:\\tmpl\\", "D:\\tmpl"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Narrow(EntryToRecord(Wide(c.target))), c.recorded);
    }
}

// A line break in the target would split its record in the launcher's file.
TEST_F(SetupRulesTest, TargetWithALineBreakIsNotUsable) {
    const struct {
        const char* target;
        bool usable;
    } cases[] = {
        {"/home/user/tmpl", true}, {"  ", true},           {"", false},
        {"/home/a\nb", false},     {"/home/a\rb", false}, {"/home/tmpl\r\n", false},
        {"\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(IsUsableTarget(Wide(c.target)), c.usable);
    }
}

// The directory page takes only an absolute path: anything else would be
// used relative to the installer's current directory, where the launcher
// cannot find it. Neither "~" nor a dropped folder's address is expanded.
TEST_F(SetupRulesTest, TargetThatIsNotAnAbsolutePathIsRefused) {
    const char* const kEmpty = "IDS_SETUP_EMPTYTARGET";
    const char* const kNotAbsolute = "IDS_ERROR_NOTARGET";
    const struct {
        const char* target;
        const char* refusal;  // null: taken
    } cases[] = {
        {"/home/user/tmpl", nullptr},
        {"/", nullptr},
        {"/home/user/my templates ", nullptr},  // blanks inside and after belong to the name
        {"mytemplates", kNotAbsolute},
        {"./tmpl", kNotAbsolute},
        {"../tmpl", kNotAbsolute},
        {"~/templates", kNotAbsolute},
        {"~", kNotAbsolute},
        {"file:///home/user/tmpl", kNotAbsolute},
        {"file://localhost/home", kNotAbsolute},
        {"D:/tmpl", kNotAbsolute},
        {" ", kNotAbsolute},
        {"   ", kNotAbsolute},
        {"\t \t", kNotAbsolute},
        {" /home/user/tmpl", kNotAbsolute},  // the path begins with a blank
        {"\t/home/user/tmpl", kNotAbsolute},
        {"", kEmpty},
        {"\n", kEmpty},
        {"/home/a\nb", kEmpty},  // a line break is refused as before, whatever else
        {"tmpl\r\n", kEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_STREQ(TargetRefusalKey(Wide(c.target)), c.refusal);
        EXPECT_EQ(IsAbsoluteTarget(Wide(c.target)), c.target[0] == '/');
    }
    // A typed "\" is a "/" by the time the target is checked.
    EXPECT_STREQ(TargetRefusalKey(TargetFromEntry(Wide("\\srv\\tmpl"))), nullptr);
}

// Only a language chosen with the option is handed to the toolkit's own
// translations, under the name the toolkit files it.
TEST_F(SetupRulesTest, LanguageOptionIsHandedToTheToolkit) {
    const struct {
        std::vector<std::string> arguments;
        const char* locale;
        bool fromOption;
    } cases[] = {
        {{"-Lde"}, nullptr, true},
        {{"-Lxx"}, "de_DE.UTF-8", false},
        {{}, "de_DE.UTF-8", false},
        {{"-S"}, nullptr, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("template-installer")};
        for (const std::string& argument : c.arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const StartupChoice choice = ReadStartupChoice(static_cast<int>(argv.size()) - 1, argv.data(), c.locale);
        EXPECT_EQ(choice.languageFromOption, c.fromOption) << (c.arguments.empty() ? "" : c.arguments[0]);
    }
    // The toolkit's language is the language of the table's texts.
    const struct {
        const char* code;
        const char* toolkit;
    } toolkit[] = {{"de", "de"}, {"uk", "uk"}, {"zh", "zh_CN"}, {"en", "en"}, {"ar", "en"}, {"tk", "tk"}};
    for (const auto& c : toolkit) {
        EXPECT_EQ(std::string(ToolkitLanguageFor(FindLanguageId(MakeNarrowString(c.code))).Data()), c.toolkit)
            << c.code;
    }
    EXPECT_EQ(std::string(ToolkitLanguageFor(kNoLanguageId).Data()), "en");
}

TEST_F(SetupRulesTest, SaveTableChoosesConfigurationFiles) {
    const struct {
        bool fromAlt;
        bool altExists;
        bool mainFile;
        bool altFile;
    } cases[] = {
        {false, false, true, false},
        {false, true, true, true},
        {true, true, false, true},
        {true, false, false, false},
    };
    for (const auto& c : cases) {
        const SaveTargets targets = SaveTargetsFor(c.fromAlt, c.altExists);
        EXPECT_EQ(targets.mainFile, c.mainFile) << c.fromAlt << c.altExists;
        EXPECT_EQ(targets.altFile, c.altFile) << c.fromAlt << c.altExists;
    }
}

TEST_F(SetupRulesTest, DescriptionDocumentLiesInTheTarget) {
    const struct {
        const char* target;
        const char* file;
        const char* path;
    } cases[] = {
        {"/home/user/tmpl", "doc\\readme.html", "/home/user/tmpl/doc/readme.html"},
        {"/home/user/tmpl/", "readme.html", "/home/user/tmpl/readme.html"},
        {"/home/user/tmpl", "", "/home/user/tmpl/"},  // no file named: the directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Narrow(DescriptionDocumentPath(Wide(c.target), Wide(c.file))), c.path);
    }
}

}  // namespace
