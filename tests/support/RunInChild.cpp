#include "tests/support/RunInChild.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace testing_support {

namespace {

// How long one look at the pipe lasts before the wait checks again whether
// the child has ended: a grandchild that kept the pipe open must not make a
// child that has ended look silent until the limit.
constexpr long long kLookMilliseconds = 50;

bool TakeIdentity(ChildIdentity identity) {
    if (identity != ChildIdentity::Unprivileged || !RunningAsRoot()) return true;
    return setgroups(0, nullptr) == 0 && setresgid(NobodyId, NobodyId, NobodyId) == 0 &&
           setresuid(NobodyId, NobodyId, NobodyId) == 0;
}

void RecordStatus(int status, ChildEnd& end) {
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
}

}  // namespace

std::string ChildEnd::Describe() const {
    if (!started) return "the child could not be started";
    if (killedAtLimit) return "the child did not end within its limit and was killed";
    if (signal != 0) {
        return "the child was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    switch (status) {
        case IdentityNotTaken:
            return "the child could not become nobody";
        case BodyThrew:
            return "an exception left the child's body";
        case ResultNotSent:
            return "the child could not send its result";
        case -1:
            return "the child ended in an unknown way";
        default:
            return "the child exited with status " + std::to_string(status);
    }
}

bool SendBytes(int descriptor, const void* bytes, size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(descriptor, next, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        next += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ChildRun::ChildRun(const std::function<int(int)>& send, ChildIdentity identity) {
    // Close-on-exec: a program that the body executes must not hold the
    // pipe open after the child has ended.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (!TakeIdentity(identity)) _exit(IdentityNotTaken);
        int status = BodyThrew;
        // An exception must never travel back into the copy of the test
        // runner that the child holds.
        try {
            status = send(fds[1]);
        } catch (...) {
        }
        _exit(status);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return;
    }
    pid_ = child;
    report_ = fds[0];
    // Read without blocking: the wait below decides how long to wait.
    fcntl(report_, F_SETFL, fcntl(report_, F_GETFL) | O_NONBLOCK);
}

ChildRun::~ChildRun() {
    if (Started() && !reaped_) {
        Kill(SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (report_ >= 0) close(report_);
}

void ChildRun::Kill(int signalNumber) const {
    if (Started() && !reaped_) kill(pid_, signalNumber);
}

ChildEnd ChildRun::Wait(void* bytes, size_t size, size_t& received, int limitMilliseconds) {
    ChildEnd end;
    received = 0;
    if (!Started() || reaped_) return end;
    end.started = true;
    char* into = static_cast<char*>(bytes);
    // Reads what has arrived; false once the pipe is closed or broken.
    const auto readArrived = [&] {
        while (received < size) {
            const ssize_t n = read(report_, into + received, size - received);
            if (n > 0) {
                received += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return n < 0 && errno == EAGAIN;
            }
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    int status = 0;
    bool open = true;
    int pause = 1;
    while (!reaped_) {
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        if (waited == pid_ || (waited < 0 && errno != EINTR)) {
            reaped_ = true;
            if (waited != pid_) return end;  // reaped elsewhere: how it ended is unknown
            // What it wrote before it ended is in the pipe.
            if (open) (void)readArrived();
            break;
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            end.killedAtLimit = true;
            break;
        }
        if (open && received < size) {
            pollfd readable{report_, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(std::min(left, kLookMilliseconds))) > 0) open = readArrived();
        } else {
            // All has arrived or the pipe is closed: the child is ending (or
            // runs a program that it executed), which only a look can tell.
            usleep(static_cast<useconds_t>(std::min<long long>(pause, left)) * 1000);
            pause = std::min(pause * 2, static_cast<int>(kLookMilliseconds));
        }
    }
    RecordStatus(status, end);
    // Killed just as it ended by itself: it met no limit.
    if (end.status >= 0) end.killedAtLimit = false;
    return end;
}

int RunInChild(const std::function<int()>& body, ChildIdentity identity) {
    const ChildReport<int> report = ReportFromChild<int>(body, identity);
    if (report.value) return *report.value;
    return report.end.signal != 0 ? -1 : report.end.status;
}

}  // namespace testing_support
