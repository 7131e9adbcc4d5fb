// StopRequest: the one request to stop an installation early, and the
// signals that make it.
#pragma once

#include <signal.h>

#include <atomic>

// Three things ask: the Cancel button while files are copied, a signal that
// would end the process, and the loss of the display. Three things read:
// the install engine before each member and after the last, the worker when
// it begins, and the kit's decompression between pieces. Each reads this one
// value and nothing else, so no caller has to remember a second flag.
//
// Any thread may ask or read, a signal handler too: the value is one
// lock-free atomic. Relaxed ordering is enough, as nothing else is passed
// through it.
//
// The value says who asked: 0 nobody, a signal number, or one of the two
// reasons below. A signal or the lost display takes the place of a Cancel,
// because the process must then end as they say; a Cancel never replaces
// them, and neither is ever withdrawn.
class StopRequest {
public:
    static constexpr int kCancelled = -1;
    static constexpr int kDisplayLost = -2;

    // Asks to stop for `reason` (a signal number, kCancelled or
    // kDisplayLost). Any thread; async-signal-safe.
    void Request(int reason);
    // Withdraws a Cancel, so that a new job starts without one; a signal or
    // a lost display stays.
    void WithdrawCancel();

    bool IsRequested() const { return reason_.load(std::memory_order_relaxed) != 0; }
    // 0, the signal number, kCancelled or kDisplayLost.
    int Reason() const { return reason_.load(std::memory_order_relaxed); }
    // The signal that asked, else 0.
    int Signal() const;

private:
    std::atomic<int> reason_{0};
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler writes the request");
};

// The signals whose default action ends the process and that can be caught
// safely: each is a stop request. The signals of a fault (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) are not among them, since after
// one the process cannot be trusted to roll anything back; SIGPIPE and
// SIGXFSZ are ignored instead, so that the write concerned fails.
sigset_t EndingSignals();
