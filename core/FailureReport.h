// Why the latest failed file operation of a thread failed, in words, and the
// one line on standard error by which the installer names a failure.
#pragma once

#include <string>

// The reason is kept per thread: the worker's run and the user interface's
// checks and saves each read only what their own operations noted. Each note
// replaces the one before, so the reason read after a failed step is that of
// the operation that failed last; a step that has dealt with a failure of its
// own clears it, so that the reason is never taken for a later one's.

// Notes the system's text for `errnoValue` (strerror) as the reason.
void NoteSystemFailure(int errnoValue);
// Notes `reason` as it is ("mv exited with status 1").
void NoteFailureReason(const std::string& reason);
// Forgets the reason noted last.
void ClearFailureReason();
// The reason noted last in this thread and not cleared since; `fallback`
// when there is none.
std::string FailureReason(const std::string& fallback);
// The system's text for `errnoValue`; safe in any thread.
std::string SystemErrorText(int errnoValue);

// Writes "subject: reason" and a line feed to standard error in one write
// (only the reason when `subject` is empty).
void ReportFailure(const std::string& subject, const std::string& reason);
// Writes `line` and a line feed to standard error in one write, so that
// lines of two threads never mix.
void WriteErrorLine(const std::string& line);
