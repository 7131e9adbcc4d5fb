// ShutdownGuard: the clean-up before an early end of the installer.
#include "app/ShutdownGuard.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "kit/WorkerThread.h"

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The first ending signal that came, or 0. Written by the signal handler
// (on whichever thread the signal reaches), read by the worker through the
// status and by the main loop; a lock-free atomic is safe in a handler.
std::atomic<int> endingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler writes the flag");

// The handler writes one byte into this pipe to wake the main loop, which
// watches its read end.
int wakePipe[2] = {-1, -1};

// The dialog's members, or null. Written and read on the user-interface
// thread only.
InstallStatus* watchedStatus = nullptr;
WorkerThread* watchedWorker = nullptr;
KitArchive* watchedKit = nullptr;
// Between BeginRun and EndRun; user-interface thread only.
bool runInProgress = false;

// Keeps the first ending signal. Any thread; async-signal-safe.
void RememberSignal(int signalNumber) {
    int none = 0;
    endingSignal.compare_exchange_strong(none, signalNumber);
}

// Any thread, as a signal handler: async-signal-safe calls only.
void OnSignalArrived(int signalNumber) {
    const int savedErrno = errno;
    RememberSignal(signalNumber);
    const char wake = 1;
    // A full pipe already holds a wake-up.
    if (write(wakePipe[1], &wake, 1) < 0) {
    }
    errno = savedErrno;
}

// User-interface thread. A run that has begun stops before its next member
// and rolls back; the wait covers that rollback (it needs no display). A
// worker that has not begun runs nothing. Then the decompressed kit goes.
void CleanUp() {
    if (watchedStatus != nullptr && watchedWorker != nullptr) {
        watchedStatus->SetCancel(true);
        watchedWorker->RequestStop();
        watchedWorker->Join();
    }
    if (watchedKit != nullptr) {
        // Closing deletes the copy; its result is always 0.
        watchedKit->Close();
    }
}

// Ends the process the way the signal would have: default action, raised
// again on this thread with the signal unblocked.
[[noreturn]] void EndBySignal(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signalNumber);
    _exit(128 + signalNumber);  // a default action that did not end the process
}

// At the process's normal end, once the dialog is gone (its worker joined,
// its kit closed): a signal that came after the main loop last ran (while
// the dialog was being destroyed, say) still ends the process by that
// signal. The signals are blocked here first, so that none slips in after
// the test.
void EndByLateSignal() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signalNumber : kEndingSignals) {
        sigaddset(&ending, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const int signalNumber = endingSignal.load();
    if (signalNumber != 0) {
        EndBySignal(signalNumber);
    }
}

// User-interface thread. Ends the process after the clean-up when an ending
// signal has come; returns when none has.
void EndIfSignalled() {
    const int signalNumber = endingSignal.load();
    if (signalNumber != 0) {
        CleanUp();
        EndBySignal(signalNumber);
    }
}

// User-interface thread, from the main loop. During a run EndRun ends the
// process instead.
gboolean OnWake(gint descriptor, GIOCondition, gpointer) {
    char bytes[64];
    while (read(descriptor, bytes, sizeof bytes) > 0) {
    }
    if (!runInProgress) {
        EndIfSignalled();
    }
    return G_SOURCE_CONTINUE;
}

// User-interface thread, from the main loop, when the wake-up pipe could not
// be made: the request then reaches the run only from here.
gboolean OnSignalSource(gpointer signalNumber) {
    RememberSignal(GPOINTER_TO_INT(signalNumber));
    if (!runInProgress) {
        EndIfSignalled();
    }
    return G_SOURCE_CONTINUE;
}

// User-interface thread, from inside an Xlib call that lost the connection.
// Must not return, and may make no toolkit or X call.
int OnDisplayLost(Display*) {
    CleanUp();
    _exit(1);
}

}  // namespace

namespace ShutdownGuard {

void InstallSignalHandlers() {
    std::atexit(EndByLateSignal);
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (const int signalNumber : kEndingSignals) {
            g_unix_signal_add(signalNumber, OnSignalSource, GINT_TO_POINTER(signalNumber));
        }
        return;
    }
    g_unix_fd_add(wakePipe[0], G_IO_IN, OnWake, nullptr);
    struct sigaction action {};
    action.sa_handler = OnSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kEndingSignals) {
        sigaction(signalNumber, &action, nullptr);
    }
}

void Watch(InstallStatus* status, WorkerThread* worker, KitArchive* kit) {
    watchedStatus = status;
    watchedWorker = worker;
    watchedKit = kit;
    if (status != nullptr) {
        status->WatchStopFlag(&endingSignal);
    }
}

void BeginRun() { runInProgress = true; }

void EndRun() {
    runInProgress = false;
    EndIfSignalled();
}

void InstallDisplayLossHandler() { XSetIOErrorHandler(OnDisplayLost); }

}  // namespace ShutdownGuard
