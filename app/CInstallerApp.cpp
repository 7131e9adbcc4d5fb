#include "app/CInstallerApp.h"

#include <clocale>
#include <cstdlib>

#include "app/CInstallerDlg.h"
#include "app/SetupRules.h"
#include "core/Utf8Conversion.h"
#include "localization/LanguageRegistry.h"

void CInstallerApp::Run() {
    // The one place where the process locale is set (gtk_init sets the same
    // again): every text conversion depends on it, and the worker thread does
    // not exist yet.
    const char* localeName = std::setlocale(LC_ALL, "");
    languageId = 0;
    const StartupChoice choice = ReadStartupChoice(argc, argv, localeName);
    languageId = choice.languageId;
    SetCurrentLanguage(languageId);
    title = LoadResourceString("IDR_MAINFRAME");
    if (choice.languageFromOption) {
        // Read by the toolkit's translations, which the dialog's constructor
        // sets up: the stock buttons of the boxes then speak the chosen
        // language too, where the system has the toolkit's translation.
        setenv("LANGUAGE", ToolkitLanguageFor(choice.languageCode).Data(), 1);
    }

    // The destructor joins the worker before the kit goes, and releasing the
    // kit deletes its decompressed copy.
    CInstallerDlg dialog(argc, argv, choice.silent, WideToUtf8(title), choice.languageCode, choice.useCwd);
    dialog.Run();
}
