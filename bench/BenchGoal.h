// The one rule of the benchmarks' goals: every measurement is printed with
// "met" or "MISSED" beside its goal, and a program that missed any goal
// exits with status 1 once it has printed them all.
#pragma once

namespace bench {

inline int& MissedGoals() {
    static int missed = 0;
    return missed;
}

// The word printed beside a goal; a missed goal is counted.
inline const char* Verdict(bool met) {
    if (!met) ++MissedGoals();
    return met ? "met" : "MISSED";
}

// The exit status of a benchmark program whose measurements all ran.
inline int ExitStatus() {
    return MissedGoals() == 0 ? 0 : 1;
}

}  // namespace bench
