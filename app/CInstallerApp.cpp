#include "app/CInstallerApp.h"

#include <clocale>

#include "app/CInstallerDlg.h"
#include "app/SetupRules.h"
#include "core/TextConversion.h"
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

    // The destructor joins the worker before the kit goes, and releasing the
    // kit deletes its decompressed copy.
    CInstallerDlg dialog(argc, argv, choice.silent, WideToNarrow(title), choice.languageCode, choice.useCwd);
    dialog.Run();
}
