#include "app/CInstallerApp.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/CInstallerDlg.h"
#include "app/ProcessLocale.h"
#include "app/SetupRules.h"
#include "app/ToolkitLanguage.h"
#include "core/FileOperations.h"
#include "core/Utf8Conversion.h"
#include "localization/LanguageRegistry.h"

void CInstallerApp::Run() {
    // The one place where the process locale is set (the toolkit is told
    // below not to set it again): every text conversion depends on it, and
    // the worker thread does not exist yet. The language follows the name
    // that the environment chose, also where the C locale's characters are
    // taken as UTF-8.
    const std::optional<std::string> localeName = SetLocaleFromEnvironment();
    languageId = 0;
    const StartupChoice choice = ReadStartupChoice(argc, argv, localeName ? localeName->c_str() : nullptr);
    languageId = choice.languageId;
    SetCurrentLanguage(languageId);
    title = LoadResourceString("IDR_MAINFRAME");
    // The toolkit's own texts speak the table's language, also where the
    // table holds another language's texts.
    SetToolkitLanguage(ToolkitLanguageFor(languageId));
    if (choice.languageFromOption) {
        LetToolkitTranslationsFollowLanguage();
    }
    // The locale is set: the toolkit setting it again from the environment
    // would undo the messages category's switch.
    gtk_disable_setlocale();

    // The destructor joins the worker before the kit goes, and releasing the
    // kit deletes its decompressed copy.
    CInstallerDlg dialog(argc, argv, choice.silent, WideToUtf8(title), choice.languageCode, choice.useCwd);
    // Built once the toolkit has started (it takes from the environment what
    // only it may use) and before the first utility runs; kept for the whole
    // process.
    SetUtilityEnvironment(StartedProgramEnvironment());
    dialog.Run();
}
