// ShutdownGuard: ends the installer on an ending signal (EndingSignals: a
// terminate, an interrupt, a hang-up, a quit and the others) that its caller
// did not leave ignored, or when the X connection is lost, only after a
// running copy has been rolled back (or, when it had already succeeded, its
// target recorded) and the kit's decompressed copy has been deleted.
#pragma once

#include <pthread.h>

class KitArchive;
class StopRequest;
class WorkerThread;

// The signal handler itself only sets the process's stop request, which the
// install engine, the worker and the kit's decompression read, and wakes the
// main loop. The rest runs on the user-interface thread:
//   - in the main loop, which also runs inside the copy pump and inside
//     message boxes: outside a run the process ends at once, after the
//     clean-up; between BeginRun and EndRun it ends in EndRun instead;
//   - while the kit is decompressed, before any window: the decompression
//     stops at its next piece and deletes its copy, and the start-up checks
//     call EndIfStopped, so the process ends within a fraction of a second;
//     a DisplayLossWatch makes a lost display stop it the same way;
//   - a signal that comes before the kit is opened stops the decompression
//     before its first piece; one that comes after it, before the window,
//     is handled when the main loop first runs; one that no main loop saw
//     any more ends the process at its normal exit.
// The process ends as the first stop says: by its signal, as it would have
// without a handler, or with status 1 for a lost display. An X call that
// finds the display gone is the one exception: its handler cleans up and
// ends the process with status 1 there and then, also when a signal came
// before and was still waiting (during a run, say); it never returns.
//
// An ending signal that was ignored when the process started gets no
// handler: it stays ignored, as the caller (nohup, a background job of a
// non-interactive shell) meant, and the programs that the installer starts
// keep it ignored too. SIGPIPE and SIGXFSZ are ignored as well, so that a
// write to a closed pipe or past a file size limit fails and its writer
// handles the failure; those two ignores are the installer's own and are
// not passed on. SIGCHLD is the one inherited ignore that the installer does
// not keep for itself, since it waits for every utility it starts. The
// utilities then get SIGCHLD at its default too, as posix_spawn can put a
// signal to its default but cannot ignore it; only the document viewer,
// which its own child set-up starts (ResetSignalsForNewProgram), gets it
// ignored again.
namespace ShutdownGuard {

// Records the signals ignored at start (RecordSignalsIgnoredAtStart), then
// installs the handlers of the ending signals that are not among them,
// ignores SIGPIPE and SIGXFSZ and puts SIGCHLD at its default. Called once,
// first thing in main; from then on every ending signal that was not ignored
// at start is a stop request.
void InstallSignalHandlers();

// The process's one stop request: the dialog's status reads it and its kit's
// decompression is given it. Lives as long as the process.
StopRequest& ProcessStopRequest();

// Names what an early end must clean up: the worker to wait for and the kit
// to close. Both null forgets them again (the dialog's destructor).
void Watch(WorkerThread* worker, KitArchive* kit);

// User-interface thread, outside the main loop: when a signal or the loss of
// the display has asked to stop, cleans up and ends the process as the main
// loop would; otherwise returns.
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

// While it exists, a thread of its own watches the toolkit's X connection
// and, when the server goes away, sets the process's stop request: for the
// time when no main loop runs and no X call would notice, such as while the
// kit is decompressed. Whoever makes it calls EndIfStopped afterwards, which
// then ends the process with status 1. Watches nothing when there is no
// display or no thread can be made.
class DisplayLossWatch {
public:
    DisplayLossWatch();
    // Ends the thread and waits for it.
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    int wake_[2] = {-1, -1};
    pthread_t thread_{};
    bool running_ = false;
};

}  // namespace ShutdownGuard
