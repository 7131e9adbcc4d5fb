// Why a thread's task failed, in words (the reason of the first of its
// operations that failed), and the one line on standard error by which the
// installer names a failure.
#pragma once

#include <string>

// The reason is kept per thread: the worker's run and the user interface's
// checks and saves each read only what their own operations noted.
//
// The first note after a clear holds; later notes leave it as it is. A step
// that fails often makes the ones after it fail too (a directory that could
// not be made, then a file that cannot be opened in it), and the reason that
// the user needs is the first one, not that of the last lookup. So each task
// (a member of a run, a start-up check, a save) clears the reason when it
// begins, and a step that has dealt with a failure of its own (a fallback
// that worked, a file that had gone anyway) clears it too, so that the
// reason is never taken for a later one's.

// Notes the system's text for `errnoValue` (strerror) as the reason, unless
// one is noted already.
void NoteSystemFailure(int errnoValue);
// Notes `reason` as it is ("mv exited with status 1"), unless one is noted
// already.
void NoteFailureReason(const std::string& reason);
// Forgets the reason noted.
void ClearFailureReason();
// The reason noted first in this thread since the last clear; `fallback`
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
