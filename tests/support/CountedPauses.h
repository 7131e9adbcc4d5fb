// A stand-in for the pause between the tries of a refused utility start: it
// counts what the tries would wait and waits for nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/FileOperations.h"

namespace testing_support {

// While it exists, the tries of a refused start do not wait; their pauses
// are added up instead. One at a time.
class CountedPauses {
public:
    CountedPauses() {
        paused() = 0;
        SetUtilityStartPause(&Pause);
    }
    ~CountedPauses() { SetUtilityStartPause(nullptr); }
    CountedPauses(const CountedPauses&) = delete;
    CountedPauses& operator=(const CountedPauses&) = delete;

    // What the tries would have waited in all since this was made.
    uint64_t PausedMilliseconds() const { return paused(); }

private:
    static std::atomic<uint64_t>& paused() {
        static std::atomic<uint64_t> milliseconds{0};
        return milliseconds;
    }
    static void Pause(uint32_t milliseconds) { paused() += milliseconds; }
};

}  // namespace testing_support
