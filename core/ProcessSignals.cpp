#include "core/ProcessSignals.h"

#include <csignal>

namespace {

// The signals ignored when the process started; written once by start-up,
// before any thread or started program exists, and only read afterwards
// (also in a new process before exec).
sigset_t g_ignoredAtStart = [] {
    sigset_t none;
    sigemptyset(&none);
    return none;
}();

}  // namespace

void RecordSignalsIgnoredAtStart() {
    sigemptyset(&g_ignoredAtStart);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction action;
        if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            sigaddset(&g_ignoredAtStart, signalNumber);
        }
    }
}

bool WasIgnoredAtStart(int signalNumber) { return sigismember(&g_ignoredAtStart, signalNumber) == 1; }

void ResetSignalsForNewProgram() {
    // A caught signal goes back to its default at exec anyway; an ignored one
    // would stay ignored, which only those ignored at start may.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction toDefault = ignore;
    toDefault.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction action;
        if (WasIgnoredAtStart(signalNumber)) {
            sigaction(signalNumber, &ignore, nullptr);
        } else if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            sigaction(signalNumber, &toDefault, nullptr);
        }
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
}
