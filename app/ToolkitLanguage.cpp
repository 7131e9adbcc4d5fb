#include "app/ToolkitLanguage.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/ProcessLocale.h"

namespace {

// LANGUAGE as the installer was started with it; written once by start-up
// before any other thread exists, read afterwards.
bool g_remembered = false;
std::optional<std::string> g_startLanguage;

}  // namespace

void SetToolkitLanguage(const NarrowString& language) {
    if (!g_remembered) {
        const char* started = std::getenv("LANGUAGE");
        g_startLanguage = started != nullptr ? std::optional<std::string>(started) : std::nullopt;
        g_remembered = true;
    }
    setenv("LANGUAGE", language.Data(), 1);
}

void LetToolkitTranslationsFollowLanguage() {
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || (std::strcmp(messages, "C") != 0 && std::strcmp(messages, "POSIX") != 0)) {
        return;
    }
    SwitchToUtf8Locale(LC_MESSAGES);  // without one, the messages stay as they are
}

gchar** StartedProgramEnvironment() {
    gchar** environment = g_get_environ();
    if (!g_remembered) {
        return environment;
    }
    return g_startLanguage ? g_environ_setenv(environment, "LANGUAGE", g_startLanguage->c_str(), TRUE)
                           : g_environ_unsetenv(environment, "LANGUAGE");
}
