// The locale variables of the environment (LANG, LANGUAGE and every LC_*),
// which a test keeps away from what it runs: what it sees must not depend on
// the caller's locale, nor on which locales the system has.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// True for the name (without "=") of a locale variable.
bool IsLocaleVariable(const std::string& name);

// While it exists, this process's environment holds no locale variable, so
// the programs that it starts (the file utilities among them) use the C
// locale: their messages are English whatever the caller's LANG or LANGUAGE
// and whichever locales are installed. Puts the variables back when it ends.
// Made and ended while no other thread reads the environment.
class LocaleVariablesCleared {
public:
    LocaleVariablesCleared();
    ~LocaleVariablesCleared();
    LocaleVariablesCleared(const LocaleVariablesCleared&) = delete;
    LocaleVariablesCleared& operator=(const LocaleVariablesCleared&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;  // name and value
};

}  // namespace testing_support
