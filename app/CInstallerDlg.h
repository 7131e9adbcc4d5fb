// CInstallerDlg: the installer's one window object. It owns the install
// status, the opened kit, the template-location list, the target directory,
// the window with its buttons and pages, and the installation worker.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>

#include "app/CWnd.h"
#include "app/SetupRules.h"
#include "app/TextFit.h"
#include "core/StringCollections.h"
#include "core/WideString.h"
#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "kit/WorkerThread.h"

class WizardDialogPage;
class MessagePage;
class DirSelectPage;
class ProgressPage;
class SuccessFinalPage;

// Everything here runs on the user-interface thread; the worker thread sees
// the dialog only through `status` (under its lock), the kit it reads while
// files are copied, and the worker's stop request.
//
// A run: the constructor initialises the toolkit; Run makes the start-up
// checks (PrepareSetup), builds the window, shows the welcome page and then
// either enters the main loop or, in silent mode, installs at once. Failures
// are told to the user in message boxes and on the error page; no operation
// returns a failure code. Pages, widgets and pixbufs are made once; the
// widgets and pixbufs are never freed.
class CInstallerDlg final : public CWnd {
public:
    // Initialises GTK on the dialog's own copies of argc and argv (the
    // toolkit ends the process when no display can be opened). `title` is
    // UTF-8, the toolkit's own encoding, whatever the locale.
    CInstallerDlg(int32_t argc, char** argv, bool silent, const NarrowString& title, const WideString& language,
                  bool useCwd);
    // Waits for the worker first, then releases the kit (deleting its
    // decompressed copy) and the rest.
    ~CInstallerDlg();
    CInstallerDlg(const CInstallerDlg&) = delete;
    CInstallerDlg& operator=(const CInstallerDlg&) = delete;

    // The window title (held as UTF-8), decoded; boxes owned by the dialog
    // carry it.
    WideString GetTitle() override;

    // The top-level sequence: checks, window, welcome page, then gtk_main or
    // the silent installation.
    void Run();

    // --- Start-up checks ------------------------------------------------
    // Finds and opens the kit, reads the template-location list and chooses
    // the target; false after an error box has been shown and closed, and no
    // window is then ever made. Runs once, before any window exists.
    bool PrepareSetup();
    // The kit's full path beside the executable (or in the current directory
    // with "usecwd"); empty when that directory cannot be determined.
    WideString LocateKitFile() const;

    // --- Window and controls --------------------------------------------
    void CreateMainWindow();
    void InitWindowFrame();
    static gint OnBackClicked(GtkWidget* button, gpointer dialog);
    static gint OnCancelClicked(GtkWidget* button, gpointer dialog);
    static gboolean OnKeyPressEvent(GtkWidget* widget, GdkEventKey* event, gpointer dialog);
    gboolean OnKeyPress(GdkEventKey* event);
    static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer dialog);
    // Asks whether to cancel and destroys the window on Yes.
    void ConfirmCancel();
    void SetFinishButtons();
    void StopWorker();

    // --- Wizard flow ----------------------------------------------------
    void SetActivePage(WizardDialogPage* page);
    void ShowWelcomePage();
    void ShowDirSelectPage();
    static gint OnNextClicked(GtkWidget* button, gpointer dialog);
    // Starts the worker on the job and pumps the toolkit's events until the
    // status carries an outcome; then shows the cancel page (the user
    // cancelled), the error box and page (any other failure) or the success
    // page and, on success, records the target in the launcher configuration.
    // Runs on the user-interface thread and reads the worker's progress only
    // through the status; between wake-ups of its timer the loop sleeps, and
    // the progress widgets change only when the progress does.
    void RunInstallation();
    void ShowSuccessPage();
    void ShowErrorPage();
    // The final page of a run that ended because the user cancelled it: no
    // error box, the text of "IDS_CANCEL_FINISH", the buttons of the error
    // page (state Error).
    void ShowCancelPage();
    // Finish: opens the description document when asked, closes the window.
    void OnFinish();
    void GetProductInfo(WideString& product, WideString& vendor) const;

private:
    friend class CInstallerDlgTestAccess;

    // Shows the error box of a failed start-up check; always false.
    bool FailSetup(const char* messageKey);
    // Applies the button table of the current state.
    void ApplyButtons();
    void RecordTarget();
    // Shows `page`, made on first use with the text of `textKey`, as the
    // final page of a run that installed nothing (state Error).
    void ShowClosingMessage(std::unique_ptr<MessagePage>& page, const char* textKey);

    bool locationsFromAltConfig = false;
    bool altConfigExists = false;
    bool silent = false;
    InstallStatus status;
    WideStringList templateLocations;
    WideString targetDir;
    WideString kitPath;
    KitArchive kit;
    WideString language;
    PageState pageState = PageState::None;
    // Each page is made on first use. Its widgets belong to the window and
    // stay until the process ends; the page objects go with the dialog.
    std::unique_ptr<MessagePage> welcomePage;
    std::unique_ptr<DirSelectPage> dirPage;
    WizardDialogPage* currentPage = nullptr;
    std::unique_ptr<ProgressPage> progressPage;
    std::unique_ptr<SuccessFinalPage> successPage;
    std::unique_ptr<MessagePage> errorPage;
    std::unique_ptr<MessagePage> cancelPage;
    bool useCwd = false;
    GdkPixbuf* banner = nullptr;
    GtkWidget* backButton = nullptr;
    GtkWidget* nextButton = nullptr;
    GtkWidget* cancelButton = nullptr;
    ButtonRow buttonRow;  // the three buttons' one font and width
    // Closing through Escape or Cancel asks first; set for good.
    bool confirmCancel = true;
    int32_t argc = 0;
    char** argv = nullptr;
    int32_t width = 500;
    int32_t height = 360;
    NarrowString title;  // UTF-8
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    GdkPixbuf* icon = nullptr;
    WorkerThread worker;
};
