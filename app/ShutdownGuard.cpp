// ShutdownGuard: the clean-up before an early end of the installer.
#include "app/ShutdownGuard.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "kit/WorkerThread.h"

namespace {

// The dialog's members, or null. Written and read on the user-interface
// thread only.
InstallStatus* watchedStatus = nullptr;
WorkerThread* watchedWorker = nullptr;
KitArchive* watchedKit = nullptr;

// User-interface thread. A run that has begun stops after its current member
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

// User-interface thread, from the main loop.
gboolean OnSignal(gpointer signalNumber) {
    CleanUp();
    EndBySignal(GPOINTER_TO_INT(signalNumber));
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
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signalNumber, OnSignal, GINT_TO_POINTER(signalNumber));
    }
}

void Watch(InstallStatus* status, WorkerThread* worker, KitArchive* kit) {
    watchedStatus = status;
    watchedWorker = worker;
    watchedKit = kit;
}

void InstallDisplayLossHandler() { XSetIOErrorHandler(OnDisplayLost); }

}  // namespace ShutdownGuard
