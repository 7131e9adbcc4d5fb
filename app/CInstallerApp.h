// CInstallerApp: the application object that sets the locale, reads the
// command line, chooses the language and runs the installer dialog.
#pragma once

#include <cstdint>

#include "core/WideString.h"

class CInstallerApp {
public:
    CInstallerApp(int argc, char** argv) : argc(argc), argv(argv) {}

    // The whole run: locale, command line, language, title, then the dialog,
    // which is built, run and destroyed here. Every outcome reaches the user
    // through the dialog's boxes and pages; nothing is returned.
    void Run();

private:
    int32_t argc;
    char** argv;
    int32_t languageId = 0;
    WideString title;
};
