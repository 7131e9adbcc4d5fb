// StopRequest: the one request to stop an installation early.
#include "kit/StopRequest.h"

#include <initializer_list>

void StopRequest::Request(int reason) {
    int seen = reason_.load(std::memory_order_relaxed);
    // A Cancel only fills an empty request; anything else also replaces a
    // Cancel. The loop ends once the value is set or needs no change.
    for (;;) {
        const bool replaces = seen == 0 || (seen == kCancelled && reason != kCancelled);
        if (!replaces || reason_.compare_exchange_weak(seen, reason, std::memory_order_relaxed)) {
            return;
        }
    }
}

void StopRequest::WithdrawCancel() {
    int cancelled = kCancelled;
    reason_.compare_exchange_strong(cancelled, 0, std::memory_order_relaxed);
}

int StopRequest::Signal() const {
    const int reason = Reason();
    return reason > 0 ? reason : 0;
}

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                   SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT}) {
        sigaddset(&set, signalNumber);
    }
    // The real-time signals end the process by default too; the ones below
    // SIGRTMIN belong to the C library.
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&set, signalNumber);
    }
    return set;
}
