// ShutdownGuard: the clean-up before an early end of the installer.
#include "app/ShutdownGuard.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "core/ProcessSignals.h"
#include "kit/KitArchive.h"
#include "kit/StopRequest.h"
#include "kit/WorkerThread.h"

namespace {

// The process's one stop request. Written by the signal handler (on
// whichever thread the signal reaches), by Cancel and by the display-loss
// handler; read by the worker, the engine, the decompression and the main
// loop.
StopRequest processStop;

// When the main loop cannot be woken through a pipe, it looks this often.
constexpr guint kFallbackCheckMilliseconds = 100;

// The handler writes one byte into this pipe to wake the main loop, which
// watches its read end.
int wakePipe[2] = {-1, -1};

// The dialog's members, or null. Written and read on the user-interface
// thread only.
WorkerThread* watchedWorker = nullptr;
KitArchive* watchedKit = nullptr;
// Between BeginRun and EndRun; user-interface thread only.
bool runInProgress = false;

// Any thread, as a signal handler: async-signal-safe calls only.
void OnSignalArrived(int signalNumber) {
    const int savedErrno = errno;
    processStop.Request(signalNumber);
    const char wake = 1;
    // A full pipe already holds a wake-up; without a pipe the timer looks.
    if (write(wakePipe[1], &wake, 1) < 0) {
    }
    errno = savedErrno;
}

// User-interface thread, once the stop request is set. A run that has begun
// stops before its next member and rolls back; the wait covers that rollback
// (it needs no display). A worker that has not begun runs nothing. Then the
// decompressed kit goes.
void CleanUp() {
    if (watchedWorker != nullptr) {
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
    const sigset_t ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const int signalNumber = processStop.Signal();
    if (signalNumber != 0) {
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
        ShutdownGuard::EndIfStopped();
    }
    return G_SOURCE_CONTINUE;
}

// User-interface thread, from the main loop, when the wake-up pipe could not
// be made.
gboolean OnCheckTimer(gpointer) {
    if (!runInProgress) {
        ShutdownGuard::EndIfStopped();
    }
    return G_SOURCE_CONTINUE;
}

// User-interface thread, from inside an Xlib call that lost the connection.
// Must not return, and may make no toolkit or X call.
int OnDisplayLost(Display*) {
    processStop.Request(StopRequest::kDisplayLost);
    CleanUp();
    _exit(1);
}

// The watch's thread: waits until the X connection `connection` is hung up
// (then sets the stop request) or the watch ends (a byte on `wake`).
struct DisplayLossWait {
    int connection;
    int wake;
};

void* WaitForDisplayLoss(void* argument) {
    const DisplayLossWait wait = *static_cast<DisplayLossWait*>(argument);
    delete static_cast<DisplayLossWait*>(argument);
    // Only a hang-up counts: unread events must not wake the thread, which
    // reads nothing of the connection.
    pollfd watched[] = {{wait.connection, POLLRDHUP, 0}, {wait.wake, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if ((watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            processStop.Request(StopRequest::kDisplayLost);
            return nullptr;
        }
        if (watched[1].revents != 0) {
            return nullptr;
        }
    }
}

}  // namespace

namespace ShutdownGuard {

void InstallSignalHandlers() {
    // Before any disposition changes: what the caller ignored stays ignored,
    // here and in the programs started later (SIGCHLD aside, below).
    RecordSignalsIgnoredAtStart();
    // The one ignore not kept for the installer itself: with SIGCHLD ignored
    // the system reaps the utilities at once, and the wait for each (how it
    // ended) finds nothing. The utilities inherit this default, as
    // posix_spawn cannot set an ignore; the document viewer's own set-up
    // ignores SIGCHLD again.
    std::signal(SIGCHLD, SIG_DFL);
    std::atexit(EndByLateSignal);
    // A write to a closed pipe, or past a file size limit, then fails with
    // EPIPE or EFBIG, which its writer handles (a file that does not fit).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_unix_fd_add(wakePipe[0], G_IO_IN, OnWake, nullptr);
    } else {
        g_timeout_add(kFallbackCheckMilliseconds, OnCheckTimer, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = OnSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const sigset_t ending = EndingSignals();
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        // A caller that started the installer with a signal ignored (nohup,
        // a background job of a non-interactive shell) relies on it doing
        // nothing.
        if (sigismember(&ending, signalNumber) == 1 && !WasIgnoredAtStart(signalNumber)) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
}

StopRequest& ProcessStopRequest() { return processStop; }

void Watch(WorkerThread* worker, KitArchive* kit) {
    watchedWorker = worker;
    watchedKit = kit;
}

void EndIfStopped() {
    const int reason = processStop.Reason();
    if (reason > 0) {
        CleanUp();
        EndBySignal(reason);
    }
    if (reason == StopRequest::kDisplayLost) {
        CleanUp();
        _exit(1);
    }
}

void BeginRun() { runInProgress = true; }

void EndRun() {
    runInProgress = false;
    EndIfStopped();
}

void InstallDisplayLossHandler() { XSetIOErrorHandler(OnDisplayLost); }

DisplayLossWatch::DisplayLossWatch() {
    if (gdk_display_get_default() == nullptr || pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    auto* wait = new DisplayLossWait{ConnectionNumber(gdk_x11_get_default_xdisplay()), wake_[0]};
    // The thread starts with the ending signals blocked, so that none is
    // handled on it; it only watches the connection.
    const sigset_t ending = EndingSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    running_ = pthread_create(&thread_, nullptr, WaitForDisplayLoss, wait) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!running_) {
        delete wait;
    }
}

DisplayLossWatch::~DisplayLossWatch() {
    if (running_) {
        const char wake = 1;
        if (write(wake_[1], &wake, 1) < 0) {
        }
        pthread_join(thread_, nullptr);
    }
    for (const int descriptor : wake_) {
        if (descriptor >= 0) close(descriptor);
    }
}

}  // namespace ShutdownGuard
