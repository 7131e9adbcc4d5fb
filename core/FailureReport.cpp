#include "core/FailureReport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

thread_local std::string t_reason;
thread_local bool t_noted = false;

// strerror_r comes in two forms: the GNU one returns the text (which may not
// be in the buffer), the POSIX one fills the buffer and returns a status.
[[maybe_unused]] const char* TextOf(const char* result, const char*) { return result; }
[[maybe_unused]] const char* TextOf(int result, const char* buffer) { return result == 0 ? buffer : "Unknown error"; }

}  // namespace

std::string SystemErrorText(int errnoValue) {
    char buffer[256] = {};
    return TextOf(strerror_r(errnoValue, buffer, sizeof buffer), buffer);
}

void NoteSystemFailure(int errnoValue) {
    if (!t_noted) {
        NoteFailureReason(SystemErrorText(errnoValue));
    }
}

void NoteFailureReason(const std::string& reason) {
    if (t_noted) {
        return;
    }
    t_reason = reason;
    t_noted = true;
}

void ClearFailureReason() {
    t_reason.clear();
    t_noted = false;
}

std::string FailureReason(const std::string& fallback) { return t_noted ? t_reason : fallback; }

void ReportFailure(const std::string& subject, const std::string& reason) {
    WriteErrorLine(subject.empty() ? reason : subject + ": " + reason);
}

void WriteErrorLine(const std::string& line) {
    const std::string text = line + "\n";
    // Standard error may be closed or full: the line is then lost, and the
    // run goes on as it would without it.
    const int saved = errno;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    errno = saved;
}
