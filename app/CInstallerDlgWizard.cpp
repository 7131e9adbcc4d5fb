// The wizard flow of the installer dialog: the pages and their order, the
// installation run with its progress pump, the recording of the target after
// a success, and Finish.
#include "app/CInstallerDlg.h"

#include <memory>

#include "app/MessageBox.h"
#include "app/ShutdownGuard.h"
#include "app/WizardPages.h"
#include "core/FailureReport.h"
#include "core/FileError.h"
#include "core/FileFinder.h"
#include "core/FileOperations.h"
#include "core/ProcessSignals.h"
#include "core/TextConversion.h"
#include "launcher/LauncherConfig.h"
#include "launcher/UserDirectories.h"
#include "localization/LanguageRegistry.h"

namespace {

// While the pump runs, this timer makes sure that gtk_main_iteration, which
// sleeps until an event arrives, wakes up to look at the status again: the
// worker's result is never left unseen for want of user input. Between two
// wake-ups the loop sleeps, as the progress page queues no redraw while the
// progress stays the same.
constexpr guint kPumpWakeMilliseconds = 50;

gboolean KeepPumpAwake(gpointer) { return TRUE; }

// Starts the document viewer on `path` as its one argument, without a shell
// and without waiting for it: the installer ends while the viewer stays. The
// spawn of glib reaps the viewer through an intermediate process, so none
// is left a zombie. Its error output is discarded and its outcome ignored.
// It gets the environment of the installer's start, not the language given
// to the installer's toolkit, and begins as the utilities do: no signal
// blocked, and none ignored but those that were ignored when the installer
// started, which here include SIGCHLD (a utility gets that one at its
// default).
void OpenDocument(const WideString& path) {
    const NarrowString narrowPath = WideToNarrow(path);
    gchar* arguments[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(narrowPath.Data()), nullptr};
    // Runs in the viewer's process, before exec.
    const GSpawnChildSetupFunc resetSignals = [](gpointer) { ResetSignalsForNewProgram(); };
    // Whether the viewer could be started is not reported; Finish closes.
    (void)g_spawn_async(nullptr, arguments, const_cast<gchar**>(UtilityEnvironment()),
                        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), resetSignals,
                        nullptr, nullptr, nullptr);
}

}  // namespace

void CInstallerDlg::SetActivePage(WizardDialogPage* page) {
    if (currentPage != nullptr) {
        for (GtkWidget* widget : currentPage->Widgets()) {
            gtk_widget_hide(widget);
        }
    }
    currentPage = page;
    if (page != nullptr) {
        for (GtkWidget* widget : page->Widgets()) {
            gtk_widget_show(widget);
        }
        page->OnSetActive();
    }
}

void CInstallerDlg::GetProductInfo(WideString& product, WideString& vendor) const {
    kit.GetProductInfo(language, product, vendor);
}

void CInstallerDlg::ShowWelcomePage() {
    WideString product;
    WideString vendor;
    GetProductInfo(product, vendor);
    const WideString text = MakeWelcomeText(product, vendor);
    if (welcomePage == nullptr) {
        welcomePage = std::make_unique<MessagePage>(GTK_FIXED(fixed), banner, text);
    }
    pageState = PageState::Welcome;
    ApplyButtons();
    SetActivePage(welcomePage.get());
}

void CInstallerDlg::ShowDirSelectPage() {
    pageState = PageState::DirSelect;
    if (dirPage == nullptr) {
        dirPage = std::make_unique<DirSelectPage>(GTK_FIXED(fixed), banner);
    }
    // An edit that was not accepted with Next gives way to the stored target.
    dirPage->SetPath(targetDir);
    ApplyButtons();
    SetActivePage(dirPage.get());
}

gint CInstallerDlg::OnNextClicked(GtkWidget*, gpointer dialog) {
    auto* self = static_cast<CInstallerDlg*>(dialog);
    if (self == nullptr) {
        return 0;
    }
    switch (self->pageState) {
    case PageState::Success:
    case PageState::Error:
        self->OnFinish();
        break;
    case PageState::DirSelect: {
        const WideString path = TargetFromEntry(self->dirPage->GetPath());
        if (const char* refusal = TargetRefusalKey(path)) {
            ShowMessageBox(self, LoadResourceString(refusal), kNoticeBoxFlags);
            break;
        }
        self->targetDir = path;
        self->RunInstallation();
        break;
    }
    case PageState::Welcome:
        self->ShowDirSelectPage();
        break;
    case PageState::None:
    case PageState::Copying:
        break;
    }
    return 0;
}

void CInstallerDlg::RunInstallation() {
    if (progressPage == nullptr) {
        progressPage = std::make_unique<ProgressPage>(GTK_FIXED(fixed), width - 20);
    }
    // The status keeps its own copy of the target, with a trailing "/".
    status.StartJob(&kit, targetDir);
    SetActivePage(progressPage.get());
    pageState = PageState::Copying;
    ApplyButtons();
    // From here until the pump ends only the worker touches the kit. The
    // worker posts a result on every path, also when it cannot be started.
    ShutdownGuard::BeginRun();
    worker.Start(&status);

    const guint wake = g_timeout_add(kPumpWakeMilliseconds, KeepPumpAwake, nullptr);
    int32_t code = 0;
    int32_t percent = 0;
    WideString message;
    do {
        status.GetProgress(code, message, percent);
        progressPage->SetProgress(percent);
        gtk_main_iteration();
    } while (code == 0 && percent < 100);
    g_source_remove(wake);

    const bool succeeded = code == 0;
    if (succeeded) {
        ShowSuccessPage();
        RecordTarget();
    }
    // A signal that came during the run ends the process here: after the
    // rollback, or once the finished run's target is recorded.
    ShutdownGuard::EndRun();
    if (succeeded) {
        return;
    }
    // The rollback may still be running; the destructor waits for it.
    if (code == FileErrorCancelled) {
        // The user's own decision, carried out: no error to report.
        ShowCancelPage();
        return;
    }
    ShowMessageBox(this, message, kErrorBoxFlags);
    ShowErrorPage();
}

void CInstallerDlg::RecordTarget() {
    templateLocations.insert(templateLocations.begin(), EntryToRecord(targetDir));
    const SaveTargets targets = SaveTargetsFor(locationsFromAltConfig, altConfigExists);
    // The files are installed; a configuration that cannot be written does
    // not undo that, so the success page stays and the window says nothing.
    // Standard error names the file and the reason. A failed first save
    // skips the second.
    for (const bool alternate : {false, true}) {
        if (!(alternate ? targets.altFile : targets.mainFile)) {
            continue;
        }
        ClearFailureReason();
        try {
            SaveTemplateLocations(templateLocations, alternate);
        } catch (...) {
            const WideString path = alternate ? GetAltLauncherConfigPath() : GetLauncherConfigPath();
            ReportFailure(WideToNarrow(path).Data(), FailureReason("not saved"));
            return;
        }
    }
}

void CInstallerDlg::ShowSuccessPage() {
    pageState = PageState::Success;
    if (successPage == nullptr) {
        successPage =
            std::make_unique<SuccessFinalPage>(GTK_FIXED(fixed), banner, LoadResourceString("IDS_SUCCESS_FINISH"));
    }
    SetFinishButtons();
    SetActivePage(successPage.get());
}

void CInstallerDlg::ShowErrorPage() { ShowClosingMessage(errorPage, "IDS_ERROR_FINISH"); }

void CInstallerDlg::ShowCancelPage() { ShowClosingMessage(cancelPage, "IDS_CANCEL_FINISH"); }

void CInstallerDlg::ShowClosingMessage(std::unique_ptr<MessagePage>& page, const char* textKey) {
    if (page == nullptr) {
        page = std::make_unique<MessagePage>(GTK_FIXED(fixed), banner, LoadResourceString(textKey));
    }
    // Both closing messages end the wizard as a run that installed nothing.
    pageState = PageState::Error;
    SetFinishButtons();
    SetActivePage(page.get());
}

void CInstallerDlg::OnFinish() {
    if (pageState == PageState::Success) {
        const WideString document = DescriptionDocumentPath(targetDir, kit.GetDescriptionFile(language));
        FileFinder finder;
        if (finder.FindFirst(document) && successPage->IsOpenDescriptionChecked()) {
            OpenDocument(document);
        }
    }
    gtk_widget_destroy(window);
}
