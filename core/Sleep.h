// SleepMilliseconds: the one pause of the system.
#pragma once

#include <cstdint>

// Suspends the calling thread for that many milliseconds; a signal that
// interrupts the wait does not shorten it.
void SleepMilliseconds(uint32_t milliseconds);
