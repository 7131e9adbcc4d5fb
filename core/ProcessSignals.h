// The signals that the process's caller left ignored, recorded once at
// start-up, and the signal state in which a program that the installer
// starts begins.
#pragma once

// Records the signals that are ignored at this moment as those that the
// process's caller left ignored. Called once, first thing in main, before
// anything sets a disposition of its own; before that, none counts as
// ignored at start.
void RecordSignalsIgnoredAtStart();
// Whether `signalNumber` was ignored when RecordSignalsIgnoredAtStart ran.
// Async-signal-safe.
bool WasIgnoredAtStart(int signalNumber);

// For a program that the installer starts by other means than the utilities
// (the document viewer): called in the new process before exec, it leaves
// ignored the signals ignored at start, puts every other ignored signal back
// to its default action and blocks none, as the utilities start. Unlike a
// utility, such a program also gets SIGCHLD ignored when it was ignored at
// start, although the installer put it back to its default for itself.
// Async-signal-safe: it reads only what RecordSignalsIgnoredAtStart stored.
void ResetSignalsForNewProgram();
