// ShutdownGuard: ends the installer on SIGTERM, SIGINT or SIGHUP, or when the
// X connection is lost, only after a running copy has been rolled back and
// the kit's decompressed copy has been deleted.
#pragma once

class InstallStatus;
class KitArchive;
class WorkerThread;

// Everything here runs on the user-interface thread. The signal handlers run
// in the main loop (glib's own signal sources), which also runs inside the
// copy pump and inside message boxes; a signal that comes while the main
// loop does not run (start-up checks, opening a large kit) is handled the
// next time it does. The handlers and the display-loss handler never return.
namespace ShutdownGuard {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP. Called once, first
// thing in main. Until Watch names a dialog's members, a signal ends the
// process as it would without a handler.
void InstallSignalHandlers();

// Names what an early end must clean up: the status whose cancel request
// stops a run, the worker to wait for and the kit to close. All three null
// forgets them again (the dialog's destructor).
void Watch(InstallStatus* status, WorkerThread* worker, KitArchive* kit);

// Makes a lost X connection clean up as a signal does and then end the
// process with status 1, with no toolkit call. Called after gtk_init, which
// installs the toolkit's own handler.
void InstallDisplayLossHandler();

}  // namespace ShutdownGuard
