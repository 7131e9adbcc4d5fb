// ShutdownGuard: ends the installer on an ending signal (EndingSignals: a
// terminate, an interrupt, a hang-up, a quit and the others), or when the X
// connection is lost, only after a running copy has been rolled back (or,
// when it had already succeeded, its target recorded) and the kit's
// decompressed copy has been deleted.
#pragma once

class KitArchive;
class StopRequest;
class WorkerThread;

// The signal handler itself only sets the process's stop request, which the
// install engine, the worker and the kit's decompression read, and wakes the
// main loop. The rest runs on the user-interface thread:
//   - in the main loop, which also runs inside the copy pump and inside
//     message boxes: outside a run the process ends at once, after the
//     clean-up; between BeginRun and EndRun it ends in EndRun instead;
//   - a signal that comes while the main loop does not run (start-up
//     checks, opening a large kit) is handled the next time it does; one
//     that no main loop saw any more ends the process at its normal exit.
// The process ends by the signal that came first, as it would have without a
// handler. SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe
// or past a file size limit fails and its writer handles the failure. The
// display-loss handler never returns.
namespace ShutdownGuard {

// Installs the handlers of the ending signals and ignores SIGPIPE and
// SIGXFSZ. Called once, first thing in main; from then on every ending
// signal is a stop request.
void InstallSignalHandlers();

// The process's one stop request: the dialog's status reads it. Lives as
// long as the process.
StopRequest& ProcessStopRequest();

// Names what an early end must clean up: the worker to wait for and the kit
// to close. Both null forgets them again (the dialog's destructor).
void Watch(WorkerThread* worker, KitArchive* kit);

// User-interface thread: when a signal or the loss of the display has asked
// to stop, cleans up and ends the process as the main loop would; otherwise
// returns.
void EndIfStopped();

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
