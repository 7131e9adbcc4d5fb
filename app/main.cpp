// The installer's entry point: the toolkit's thread support, then the
// application object. The exit status is 0 on every path of its own;
// failures reach the user through message boxes and the wizard's error page.
// An ending signal that its caller did not leave ignored ends it by that
// signal and a lost display with status 1, each after the clean-up
// (app/ShutdownGuard.h).
#include <gtk/gtk.h>

#include "app/CInstallerApp.h"
#include "app/ShutdownGuard.h"

int main(int argc, char** argv) {
    // First, while every disposition is still the caller's: an ending signal
    // from here on ends the process only after the clean-up.
    ShutdownGuard::InstallSignalHandlers();
    // Before any other toolkit call. Once thread support is on, the toolkit
    // expects its lock to be held around the main loop: it releases and takes
    // it again itself inside nested loops (message boxes, the folder
    // chooser) and during its own initialisation. The user-interface thread
    // holds it for the whole run; the worker never touches the toolkit.
    gdk_threads_init();
    gdk_threads_enter();
    CInstallerApp app(argc, argv);
    app.Run();
    gdk_threads_leave();
    return 0;
}
