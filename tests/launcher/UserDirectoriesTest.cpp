#include "launcher/UserDirectories.h"

#include "core/TextConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::Narrow;

// Points HOME at a chosen value for one test and puts the old value back.
class UserDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("HOME");
        hadHome_ = old != nullptr;
        if (hadHome_) oldHome_ = old;
    }
    void TearDown() override {
        if (hadHome_) {
            setenv("HOME", oldHome_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    static void SetHome(const char* home) { setenv("HOME", home, 1); }

private:
    bool hadHome_ = false;
    std::string oldHome_;
};

struct PathCase {
    const char* name;
    WideString (*function)();
    const char* forUserHome;  // home /home/user
    const char* forRootHome;  // home /
};

// The alternate paths differ from the main ones only by the doubled "t".
const PathCase PathCases[] = {
    {"GetHomeDirectory", &GetHomeDirectory, "/home/user", "/"},
    {"GetUserDataDirectory", &GetUserDataDirectory, "/home/user/.osmerv8/", "/.osmerv8/"},
    {"GetUserProductDirectory", &GetUserProductDirectory, "/home/user/.osmerv8/Osmer/osmerv8/",
     "/.osmerv8/Osmer/osmerv8/"},
    {"GetUserProductVersionDirectory", &GetUserProductVersionDirectory, "/home/user/.osmerv8/Osmer/osmerv82/",
     "/.osmerv8/Osmer/osmerv82/"},
    {"GetLauncherDirectory", &GetLauncherDirectory, "/home/user/.Osmer/osmboot", "/.Osmer/osmboot"},
    {"GetLauncherConfigPath", &GetLauncherConfigPath, "/home/user/.Osmer/osmboot/osmboot.cfg",
     "/.Osmer/osmboot/osmboot.cfg"},
    {"GetNestedLauncherDirectory", &GetNestedLauncherDirectory, "/home/user/.osmerv8/.Osmer/osmboot",
     "/.osmerv8/.Osmer/osmboot"},
    {"GetNestedLauncherConfigPath", &GetNestedLauncherConfigPath, "/home/user/.osmerv8/.Osmer/osmboot/osmboot.cfg",
     "/.osmerv8/.Osmer/osmboot/osmboot.cfg"},
    {"GetNestedAltLauncherDirectory", &GetNestedAltLauncherDirectory, "/home/user/.osmerv8/.Osmer/osmboott",
     "/.osmerv8/.Osmer/osmboott"},
    {"GetAltLauncherDirectory", &GetAltLauncherDirectory, "/home/user/.Osmer/osmboott", "/.Osmer/osmboott"},
    {"GetAltLauncherConfigPath", &GetAltLauncherConfigPath, "/home/user/.Osmer/osmboott/osmboot.cfg",
     "/.Osmer/osmboott/osmboot.cfg"},
};

// A trailing "/" of the home is not doubled.
TEST_F(UserDirectoriesTest, PathsForAUserHome) {
    for (const char* home : {"/home/user", "/home/user/"}) {
        SetHome(home);
        for (const PathCase& c : PathCases) EXPECT_EQ(Narrow(c.function()), c.forUserHome) << c.name << ", HOME=" << home;
    }
}

// The root is a home like any other: its paths lie at the root, each with
// single separators.
TEST_F(UserDirectoriesTest, PathsForTheRootAsHome) {
    for (const char* home : {"/", "//"}) {
        SetHome(home);
        for (const PathCase& c : PathCases) EXPECT_EQ(Narrow(c.function()), c.forRootHome) << c.name << ", HOME=" << home;
    }
}

// An empty HOME makes the expansion of "~" fail, and a relative home would
// put every path in the current directory. Neither is a usable home: every
// path built on it is empty, so nothing is read or written outside a home
// directory.
TEST_F(UserDirectoriesTest, EmptyOrRelativeHomeGivesNoPaths) {
    for (const char* home : {"", "relative/home", "~"}) {
        SetHome(home);
        for (const PathCase& c : PathCases) EXPECT_EQ(Narrow(c.function()), "") << c.name << ", HOME=" << home;
    }
}

// A home that the locale cannot decode keeps its bytes in every path.
TEST_F(UserDirectoriesTest, UndecodableHomeKeepsItsBytes) {
    const struct {
        const char* locale;
        std::string home;
    } cases[] = {{"C", "/home/J\xC3\xBCrgen"}, {"C.UTF-8", "/home/J\xFCrgen"}};
    for (const auto& c : cases) {
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
        SetHome(c.home.c_str());
        EXPECT_EQ(Narrow(GetHomeDirectory()), c.home) << c.locale;
        EXPECT_EQ(Narrow(GetLauncherConfigPath()), c.home + "/.Osmer/osmboot/osmboot.cfg") << c.locale;
        EXPECT_EQ(Narrow(GetUserProductDirectory()), c.home + "/.osmerv8/Osmer/osmerv8/") << c.locale;
    }
    std::setlocale(LC_ALL, "C");
}

// The home is taken as one word: blanks, "$" and "*" in it are not expanded.
TEST_F(UserDirectoriesTest, HomeIsTakenLiterally) {
    for (const char* home : {"/home/a b", "/home/$(false)", "/home/*"}) {
        SetHome(home);
        EXPECT_EQ(Narrow(GetHomeDirectory()), home);
        EXPECT_EQ(Narrow(GetLauncherConfigPath()), std::string(home) + "/.Osmer/osmboot/osmboot.cfg");
    }
}

}  // namespace
