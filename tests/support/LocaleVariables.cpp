#include "tests/support/LocaleVariables.h"

#include <cstdlib>

extern char** environ;

namespace testing_support {

bool IsLocaleVariable(const std::string& name) {
    return name == "LANG" || name == "LANGUAGE" || name.compare(0, 3, "LC_") == 0;
}

LocaleVariablesCleared::LocaleVariablesCleared() {
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const size_t equals = entry.find('=');
        if (equals != std::string::npos && IsLocaleVariable(entry.substr(0, equals))) {
            saved_.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        }
    }
    // Unset only once the whole environment was read: unsetenv moves its entries.
    for (const auto& [name, value] : saved_) {
        unsetenv(name.c_str());
    }
}

LocaleVariablesCleared::~LocaleVariablesCleared() {
    for (const auto& [name, value] : saved_) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace testing_support
