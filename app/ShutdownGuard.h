// ShutdownGuard: ends the installer on SIGTERM, SIGINT or SIGHUP, or when the
// X connection is lost, only after a running copy has been rolled back (or,
// when it had already succeeded, its target recorded) and the kit's
// decompressed copy has been deleted.
#pragma once

class InstallStatus;
class KitArchive;
class WorkerThread;

// The signal handler itself only sets the stop flag that the status of the
// watched dialog reads (so a running copy sees the request before its next
// member, whatever the main loop is doing) and wakes the main loop. The rest
// runs on the user-interface thread, in the main loop, which also runs inside
// the copy pump and inside message boxes; a signal that comes while the main
// loop does not run (start-up checks, opening a large kit) is handled the
// next time it does. There the process ends at once, after the clean-up;
// between BeginRun and EndRun it ends in EndRun instead; and a signal that
// no main loop saw any more ends it at its normal exit. The display-loss
// handler never returns.
namespace ShutdownGuard {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP. Called once, first
// thing in main. Until Watch names a dialog's members, a signal ends the
// process as it would without a handler.
void InstallSignalHandlers();

// Names what an early end must clean up: the status whose cancel request
// stops a run (it is also given the signals' stop flag to watch), the worker
// to wait for and the kit to close. All three null forgets them again (the
// dialog's destructor).
void Watch(InstallStatus* status, WorkerThread* worker, KitArchive* kit);

// Called before the worker starts: from here a signal leaves the run to end
// on its own (rolled back, or finished) and the dialog to handle its outcome.
void BeginRun();
// Called once the dialog has handled the run's outcome (a finished run's
// target recorded): a signal that came since BeginRun ends the process here,
// after the clean-up. Returns when none came.
void EndRun();

// Makes a lost X connection clean up as a signal does and then end the
// process with status 1, with no toolkit call. Called after gtk_init, which
// installs the toolkit's own handler.
void InstallDisplayLossHandler();

}  // namespace ShutdownGuard
