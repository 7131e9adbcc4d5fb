// SleepMilliseconds: nanosleep, resumed after each interruption.
#include "core/Sleep.h"

#include <cerrno>
#include <ctime>

void SleepMilliseconds(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal ends nanosleep early with the time still to wait: go on.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
