// The interactive wizard of the real installer, driven like a user would:
// clicks at the buttons' places, keys, and text typed into the entry.
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "tests/e2e/InstallerTestFixture.h"
#include "tests/support/SignalMasks.h"

namespace e2e {
namespace {

using testing_support::PathExists;
using testing_support::ReadFileBytes;

constexpr char kReadme[] = "<html><body>Office forms</body></html>\n";

KitFixture FormsKit() {
    return MakeKit({{u"readme.html", kReadme}, {u"forms\\invoice.tpl", "Invoice=%NUMBER%\n"}}, kMemberTime);
}

// What the window shows is told from its pixels (default toolkit theme):
// the directory page's entry and the success page's check box are the only
// white areas at these places, and the banner covers the left part of every
// page but the progress page.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBackground = 0xDCDAD5;
constexpr PixelRect kEntryArea{170, 275, 280, 30};
constexpr PixelRect kCheckBoxArea{170, 170, 20, 20};
constexpr PixelRect kBannerArea{10, 10, 140, 110};  // above the progress page's status line
// The Cancel button is drawn lighter while the pointer is over it.
constexpr uint32_t kPrelight = 0xEEEBE7;
constexpr PixelRect kCancelArea{414, 324, 72, 22};
constexpr Point kEntry{300, 290};
constexpr Point kCheckBox{180, 180};

enum class Look { EntryShown, EntryHidden, CheckBoxShown, BannerShown, BannerHidden, CancelLit, CancelUnlit };

const char* LookName(Look look) {
    switch (look) {
    case Look::EntryShown:
        return "the directory entry";
    case Look::EntryHidden:
        return "no directory entry";
    case Look::CheckBoxShown:
        return "the success page's check box";
    case Look::BannerShown:
        return "the banner";
    case Look::BannerHidden:
        return "no banner";
    case Look::CancelLit:
        return "Cancel under the pointer";
    case Look::CancelUnlit:
        return "Cancel without the pointer";
    }
    return "?";
}

class WizardTest : public InstallerTest {
protected:
    // Starts the wizard and waits until its welcome page is drawn.
    void StartWizard(const KitFixture& kit = FormsKit(),
                     const std::vector<std::string>& options = {}) {
        sandbox.WriteKit(kit);
        StartInstaller(options);
        ASSERT_TRUE(WaitForMainWindow(window));
        ASSERT_TRUE(WaitForLook(Look::BannerShown));
        ASSERT_TRUE(WaitForLook(Look::EntryHidden));
    }

    // From the welcome page through the copy to the success page, into the
    // stored target or, when `typed` is given, into that path typed into the
    // directory entry.
    void InstallToTheSuccessPage(const std::string& typed = std::string()) {
        Click(kNextButton);
        ASSERT_TRUE(WaitForLook(Look::EntryShown));
        if (!typed.empty()) {
            ReplaceEntryText(typed);
        }
        Click(kNextButton);
        ASSERT_TRUE(WaitForLook(Look::CheckBoxShown));
    }

    ::testing::AssertionResult WaitForLook(Look look) {
        const auto shows = [this](const PixelRect& area, uint32_t colour) {
            return x.CountPixels(window, area, colour);
        };
        const auto matches = [&] {
            const int quarter = kEntryArea.width * kEntryArea.height / 4;
            switch (look) {
            case Look::EntryShown:
                return shows(kEntryArea, kWhite) > quarter;
            case Look::EntryHidden:
                return shows(kEntryArea, kWhite) == 0;
            case Look::CheckBoxShown:
                return shows(kCheckBoxArea, kWhite) > kCheckBoxArea.width * kCheckBoxArea.height / 8;
            case Look::BannerShown:
                return shows(kBannerArea, kBackground) < kBannerArea.width * kBannerArea.height / 10;
            case Look::BannerHidden:
                return shows(kBannerArea, kBackground) == kBannerArea.width * kBannerArea.height;
            case Look::CancelLit:
                return shows(kCancelArea, kPrelight) > kCancelArea.width * kCancelArea.height / 2;
            case Look::CancelUnlit:
                return shows(kCancelArea, kPrelight) == 0;
            }
            return false;
        };
        if (WaitUntil(matches, kWindowLimit)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the window never showed " << LookName(look) << "; output:\n"
                                             << InstallerOutput();
    }

    void Click(const Point& point) { x.Click(window, point.x, point.y); }

    // Escape (or a click at Cancel) brings up the cancel question, which is
    // answered with `answer` ("alt+y" or "alt+n", the buttons' mnemonics).
    void AskToLeave(bool byEscape, const std::string& answer) {
        if (byEscape) {
            x.Key(window, "Escape");
        } else {
            Click(kCancelButton);
        }
        XWindow box;
        ASSERT_TRUE(WaitForMessageBox(box));
        x.Key(box, answer);
        ASSERT_TRUE(WaitForMessageBoxGone());
    }

    void ReplaceEntryText(const std::string& text) {
        Click(kEntry);
        x.Key(window, "ctrl+a");
        if (text.empty()) {
            x.Key(window, "BackSpace");
        } else {
            x.Type(window, text);
        }
    }

    // Waits until the document opener, which runs on its own after the
    // installer has ended, has recorded a whole line.
    ::testing::AssertionResult WaitForOpenerCall() {
        const std::string log = sandbox.OpenerLogPath();
        const auto recorded = [&] {
            const std::string calls = PathExists(log) ? ReadFileBytes(log) : std::string();
            return !calls.empty() && calls.back() == '\n';
        };
        if (WaitUntil(recorded, kWindowLimit)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the description was never opened; output:\n" << InstallerOutput();
    }

    void ExpectStillOpen() {
        EXPECT_TRUE(installer.IsRunning());
        EXPECT_TRUE(MainWindowShown());
    }

    XWindow window;
};

TEST_F(WizardTest, WholeRunThroughEveryPageInstallsRecordsAndOpensTheDescription) {
    ASSERT_NO_FATAL_FAILURE(StartWizard());

    // Welcome: Escape, then No, keeps the wizard.
    ASSERT_NO_FATAL_FAILURE(AskToLeave(true, "alt+n"));
    ExpectStillOpen();

    Click(kNextButton);
    ASSERT_TRUE(WaitForLook(Look::EntryShown));
    ASSERT_NO_FATAL_FAILURE(AskToLeave(true, "alt+n"));
    ExpectStillOpen();

    // An empty entry is refused with a notice, and the page stays.
    ReplaceEntryText("");
    Click(kNextButton);
    XWindow notice;
    ASSERT_TRUE(WaitForMessageBox(notice));
    x.Key(notice, "Return");
    ASSERT_TRUE(WaitForMessageBoxGone());
    EXPECT_TRUE(WaitForLook(Look::EntryShown));

    const std::string target = sandbox.Root() + "/chosen/forms";
    ReplaceEntryText(target);
    Click(kNextButton);
    ASSERT_TRUE(WaitForLook(Look::CheckBoxShown));
    EXPECT_TRUE(WaitUntil([&] { return PathExists(sandbox.MainConfigPath()); }, kWindowLimit));

    const TreeSnapshot expected = {
        {"readme.html", FileEntry(kReadme, kMemberTime)},
        {"forms", DirectoryEntry()},
        {"forms/invoice.tpl", FileEntry("Invoice=%NUMBER%\n", kMemberTime)},
    };
    EXPECT_EQ(SnapshotTree(target), expected);
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), "ConfigurationTemplatesLocation=" + target + "\n");
    EXPECT_FALSE(PathExists(sandbox.DefaultTarget()));

    // Success: Escape, then No, keeps the page; Finish opens the kit's
    // description document, given as the opener's one argument.
    ASSERT_NO_FATAL_FAILURE(AskToLeave(true, "alt+n"));
    ExpectStillOpen();
    Click(kNextButton);
    ExpectEndsWithStatusZero();
    ASSERT_TRUE(WaitForOpenerCall());
    EXPECT_EQ(ReadFileBytes(sandbox.OpenerLogPath()), "open [" + target + "/readme.html]\n");
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
}

TEST_F(WizardTest, BackDropsAnUnacceptedEditAndAnUntickedBoxOpensNothing) {
    ASSERT_NO_FATAL_FAILURE(StartWizard());
    Click(kNextButton);
    ASSERT_TRUE(WaitForLook(Look::EntryShown));
    const std::string typed = sandbox.Root() + "/typed-but-not-accepted";
    ReplaceEntryText(typed);
    Click(kBackButton);
    ASSERT_TRUE(WaitForLook(Look::EntryHidden));
    // The directory page shows the stored target again, not the edit.
    Click(kNextButton);
    ASSERT_TRUE(WaitForLook(Look::EntryShown));
    Click(kNextButton);
    ASSERT_TRUE(WaitForLook(Look::CheckBoxShown));

    Click(kCheckBox);
    Click(kNextButton);
    ExpectEndsWithStatusZero();
    EXPECT_FALSE(PathExists(typed));
    EXPECT_EQ(ReadFileBytes(sandbox.DefaultTarget() + "/readme.html"), kReadme);
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()),
              "ConfigurationTemplatesLocation=" + sandbox.DefaultTarget() + "\n");
    EXPECT_FALSE(PathExists(sandbox.OpenerLogPath())) << "the description was opened with the box unticked";
}

TEST_F(WizardTest, CancelWhileCopyingRollsBackToTheCancelPageWithoutAnyBox) {
    // The worker is held in its first directory creation (the backup
    // directory), so the copy is certainly running while the test acts.
    sandbox.HoldUtility("mkdir");
    ASSERT_NO_FATAL_FAILURE(StartWizard());
    Click(kNextButton);
    ASSERT_TRUE(WaitForLook(Look::EntryShown));
    Click(kNextButton);
    ASSERT_TRUE(WaitUntil([&] { return sandbox.UtilityHeld(); }, kWindowLimit)) << "the copy did not start";
    ASSERT_TRUE(WaitForLook(Look::BannerHidden)) << "no progress page";

    // Cancel and Escape, then a pointer move off Cancel: its redraw shows
    // that the installer has handled everything sent before it.
    x.MovePointer(window, kCancelButton.x, kCancelButton.y);
    ASSERT_TRUE(WaitForLook(Look::CancelLit));
    Click(kCancelButton);
    x.Key(window, "Escape");
    x.MovePointer(window, kCancelButton.x, 200);
    ASSERT_TRUE(WaitForLook(Look::CancelUnlit));
    EXPECT_EQ(x.FindWindows(windowTitle).size(), 1u) << "a question was asked while files were copied";

    // A cancelled copy is no error: it ends on the final page that says so,
    // and no box waits for the user.
    sandbox.ReleaseUtility();
    ASSERT_TRUE(WaitForLook(Look::BannerShown)) << "no final page";
    EXPECT_TRUE(WaitForLook(Look::EntryHidden));
    EXPECT_EQ(x.FindWindows(windowTitle).size(), 1u) << "a box was shown for the cancelled copy";
    Click(kNextButton);
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(sandbox.Home()), TreeSnapshot()) << "created directories or the configuration remain";
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
    EXPECT_FALSE(PathExists(sandbox.OpenerLogPath()));
}

// The language of the command line picks the kit's description: Finish
// opens that language's document, and an unknown code falls back to English.
struct LanguageCase {
    const char* name;
    std::vector<std::string> options;
    const char* title;
    const char* document;
};

// Names the case in test output.
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.name; }

const LanguageCase kLanguageCases[] = {
    {"NoOption", {}, kWindowTitle, "readme.html"},
    {"DashUpperL", {"-Lde"}, "Konfiguration wird installiert", "doc/liesmich.html"},
    {"SlashLowerL", {"/lde"}, "Konfiguration wird installiert", "doc/liesmich.html"},
    {"UnknownCode", {"-Lxx"}, kWindowTitle, "readme.html"},
};

class WizardLanguageTest : public WizardTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(WizardLanguageTest, FinishOpensTheDescriptionOfTheChosenLanguage) {
    KitFixture kit = FormsKit();
    kit.descriptions.push_back(testing_support::Description(u"de", u"Formulare", u"Beispiel GmbH", u"doc\\liesmich.html"));
    kit.members.push_back(testing_support::Member(u"doc\\liesmich.html", "<p>Lies mich</p>\n"));
    windowTitle = GetParam().title;

    ASSERT_NO_FATAL_FAILURE(StartWizard(kit, GetParam().options));
    ASSERT_NO_FATAL_FAILURE(InstallToTheSuccessPage());
    Click(kNextButton);
    ExpectEndsWithStatusZero();
    ASSERT_TRUE(WaitForOpenerCall());
    EXPECT_EQ(ReadFileBytes(sandbox.OpenerLogPath()),
              "open [" + sandbox.DefaultTarget() + "/" + GetParam().document + "]\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, WizardLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a language from the command line the toolkit's own buttons speak it
// too, where the system has the toolkit's translation: the German cancel
// question answers to the mnemonic of "_Ja".
TEST_F(WizardTest, StockButtonsFollowTheLanguageOption) {
    if (!PathExists("/usr/share/locale/de/LC_MESSAGES/gtk20.mo")) {
        GTEST_SKIP() << "the toolkit's German translation is not installed";
    }
    windowTitle = "Konfiguration wird installiert";
    ASSERT_NO_FATAL_FAILURE(StartWizard(FormsKit(), {"-Lde"}));
    ASSERT_NO_FATAL_FAILURE(AskToLeave(true, "alt+j"));
    ExpectEndsWithStatusZero();
    EXPECT_FALSE(PathExists(sandbox.MainConfigPath()));
}

// The "ar" table holds the English texts, so the toolkit is given English
// as well: the window is laid out left to right (the success page's check
// box left of its label) and the question's buttons are the English ones.
TEST_F(WizardTest, AnEnglishTableGivesTheToolkitEnglishLeftToRight) {
    if (!PathExists("/usr/share/locale/ar/LC_MESSAGES/gtk20.mo")) {
        GTEST_SKIP() << "the toolkit's Arabic translation is not installed: nothing could turn it right to left";
    }
    ASSERT_NO_FATAL_FAILURE(StartWizard(FormsKit(), {"-Lar"}));
    ASSERT_NO_FATAL_FAILURE(InstallToTheSuccessPage());
    ASSERT_NO_FATAL_FAILURE(AskToLeave(true, "alt+y"));
    ExpectEndsWithStatusZero();
}

// Under the C locale the toolkit's translations would ignore the language
// it is given: with a language option the messages follow a UTF-8 locale.
TEST_F(WizardTest, StockButtonsFollowTheLanguageOptionUnderTheCLocale) {
    if (!PathExists("/usr/share/locale/de/LC_MESSAGES/gtk20.mo")) {
        GTEST_SKIP() << "the toolkit's German translation is not installed";
    }
    environmentChanges = {"LC_ALL=C"};
    windowTitle = "Konfiguration wird installiert";
    ASSERT_NO_FATAL_FAILURE(StartWizard(FormsKit(), {"-Lde"}));
    ASSERT_NO_FATAL_FAILURE(AskToLeave(true, "alt+j"));
    ExpectEndsWithStatusZero();
}

// The language given to the toolkit stays the installer's own, and the
// signals that the installer ignores or blocks stay its own too: the file
// utilities and the document viewer get LANGUAGE as the installer was
// started with it, none of its blocked signals, and each signal at its
// default action but those that the installer's caller ignored, which stay
// ignored (also SIGPIPE, which the installer ignores as well).
struct StartedProgramsCase {
    const char* name;
    std::vector<int> ignoredAtStart;
};

void PrintTo(const StartedProgramsCase& c, std::ostream* out) { *out << c.name; }

const StartedProgramsCase kStartedProgramsCases[] = {
    {"NothingIgnored", {}},
    {"HangUpAndQuitIgnored", {SIGHUP, SIGQUIT}},
    {"PipeIgnored", {SIGPIPE}},
};

class StartedProgramsTest : public WizardTest, public ::testing::WithParamInterface<StartedProgramsCase> {};

TEST_P(StartedProgramsTest, StartedProgramsGetTheLanguageAndSignalsTheInstallerWasStartedWith) {
    const std::string log = sandbox.Root() + "/started.log";
    const char* path = std::getenv("PATH");
    // Stand-ins that record what LANGUAGE they were given and their ignored
    // and blocked signals; the utility then does its work.
    const auto recorder = [&](const std::string& name, const std::string& then) {
        const std::string file = sandbox.Root() + "/bin/" + name;
        const std::string signals = "$(grep -E '^Sig(Blk|Ign)' /proc/$$/status | tr -d '\\t' | tr '\\n' ' ')";
        testing_support::WriteFileBytes(file, "#!/bin/sh\necho \"" + name + " ${LANGUAGE-(unset)} " + signals + "\" >> '" +
                                                  log + "'\n" + then + "\n");
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    };
    recorder("mkdir", "PATH='" + std::string(path != nullptr ? path : "/usr/bin:/bin") + "' exec mkdir \"$@\"");
    recorder("xdg-open", ":");
    uint64_t ignored = 0;
    for (const int signalNumber : GetParam().ignoredAtStart) {
        installer.IgnoreAtStart(signalNumber);
        ignored |= uint64_t{1} << (signalNumber - 1);
    }
    // The sandbox starts the installer without LANGUAGE.
    windowTitle = "Konfiguration wird installiert";
    ASSERT_NO_FATAL_FAILURE(StartWizard(FormsKit(), {"-Lde"}));
    ASSERT_NO_FATAL_FAILURE(InstallToTheSuccessPage());
    Click(kNextButton);
    ExpectEndsWithStatusZero();
    ASSERT_TRUE(WaitUntil([&] { return PathExists(log) && ReadFileBytes(log).find("xdg-open") != std::string::npos; },
                          kWindowLimit));
    std::istringstream lines(ReadFileBytes(log));
    int utilities = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.substr(line.find(' ') + 1, line.find(" Sig") - line.find(' ') - 1), "(unset)") << line;
        EXPECT_EQ(testing_support::StatusSignalMask(line, "SigBlk:"), 0u) << line;
        EXPECT_EQ(testing_support::StatusSignalMask(line, "SigIgn:") & ~testing_support::kCLibrarySignalBits, ignored)
            << line;
        utilities += line.rfind("mkdir ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(utilities, 0) << "no utility was started";
}

INSTANTIATE_TEST_SUITE_P(Cases, StartedProgramsTest, ::testing::ValuesIn(kStartedProgramsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A target typed into the directory entry may be named in any script, and
// the members in any other, also without a locale: the installed tree and the
// launcher file hold the UTF-8 bytes of what was typed.
struct TypedTargetCase {
    const char* name;
    std::vector<std::string> environmentChanges;
};

// Names the case in test output.
void PrintTo(const TypedTargetCase& c, std::ostream* out) { *out << c.name; }

const TypedTargetCase kTypedTargetCases[] = {
    {"NoLocale", {kNoLocale}},
    {"Utf8Locale", {kNoLocale, "LANG=C.UTF-8"}},
};

class WizardTypedTargetTest : public WizardTest, public ::testing::WithParamInterface<TypedTargetCase> {};

TEST_P(WizardTypedTargetTest, TypedTargetNamedInAnyScriptReceivesMembersNamedInAnyScript) {
    environmentChanges = GetParam().environmentChanges;
    ASSERT_NO_FATAL_FAILURE(StartWizard(ScriptNamesKit(kMemberTime)));
    const std::string target = sandbox.Root() + "/Шаблоны ü/模板";
    ASSERT_NO_FATAL_FAILURE(InstallToTheSuccessPage(target));
    Click(kCheckBox);
    Click(kNextButton);
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(target), ScriptNamesTree(kMemberTime));
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), "ConfigurationTemplatesLocation=" + target + "\n");
    EXPECT_FALSE(PathExists(sandbox.DefaultTarget()));
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
}

INSTANTIATE_TEST_SUITE_P(Cases, WizardTypedTargetTest, ::testing::ValuesIn(kTypedTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaving the wizard: the question answered Yes closes the window and ends
// the program; before the copy nothing is installed or recorded.
enum class Page { Welcome, Directory, Success };
struct LeaveCase {
    const char* name;
    Page page;
    bool byEscape;  // else the Cancel button
};

// Names the case in test output.
void PrintTo(const LeaveCase& c, std::ostream* out) { *out << c.name; }

const LeaveCase kLeaveCases[] = {
    {"EscapeOnWelcome", Page::Welcome, true},
    {"CancelOnWelcome", Page::Welcome, false},
    {"EscapeOnDirectory", Page::Directory, true},
    {"CancelOnDirectory", Page::Directory, false},
    {"EscapeOnSuccess", Page::Success, true},
};

class WizardLeaveTest : public WizardTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(WizardLeaveTest, YesEndsTheProgramAndKeepsWhatItDid) {
    const LeaveCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWizard());
    if (c.page != Page::Welcome) {
        Click(kNextButton);
        ASSERT_TRUE(WaitForLook(Look::EntryShown));
    }
    if (c.page == Page::Success) {
        Click(kNextButton);
        ASSERT_TRUE(WaitForLook(Look::CheckBoxShown));
    }
    ASSERT_NO_FATAL_FAILURE(AskToLeave(c.byEscape, "alt+y"));
    ExpectEndsWithStatusZero();

    const bool installed = c.page == Page::Success;
    EXPECT_EQ(PathExists(sandbox.DefaultTarget() + "/forms/invoice.tpl"), installed);
    EXPECT_EQ(PathExists(sandbox.MainConfigPath()), installed);
    EXPECT_FALSE(PathExists(sandbox.OpenerLogPath())) << "only Finish opens the description";
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
}

INSTANTIATE_TEST_SUITE_P(Cases, WizardLeaveTest, ::testing::ValuesIn(kLeaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
