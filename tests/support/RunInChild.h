// Runs part of a test in a child process, so that dropped privileges,
// resource limits and alarms stay out of the test process, and carries the
// child's small result back through a pipe together with how the child ended.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace testing_support {

// The uid and gid of "nobody", whom a test becomes when it runs as root.
constexpr uid_t NobodyId = 65534;

// Exit statuses that the helper itself gives a child: it could not take the
// identity it was asked for; an exception left its body; its result could
// not be written to the pipe.
constexpr int IdentityNotTaken = 100;
constexpr int BodyThrew = 102;
constexpr int ResultNotSent = 103;

// How long a wait lets a child run before it kills it: generous, so that only
// a child that hangs meets it, also in a sanitizer build on a busy machine.
constexpr int kChildLimitMilliseconds = 120000;

inline bool RunningAsRoot() { return geteuid() == 0; }

enum class ChildIdentity {
    // The child keeps the test's identity.
    Caller,
    // A user whom permission bits bind: root (whom no permission stops, and
    // as whom CI runs) becomes nobody, without supplementary groups; any
    // other user stays who they are, since chmod already binds them. Files
    // and directories that the child must reach need bits for "other" when
    // the test runs as root.
    Unprivileged,
};

// How a child process ended.
struct ChildEnd {
    bool started = false;        // fork succeeded
    bool killedAtLimit = false;  // it had not ended at the limit of Wait and was killed
    int status = -1;             // its exit status (0 to 255), or -1 when it did not exit
    int signal = 0;              // the signal that ended it, or 0

    // It was reaped, and how it ended is known.
    bool Ended() const { return status >= 0 || signal != 0; }
    bool Signalled() const { return signal != 0; }
    // In words, for failure messages: "the child was killed by signal 9
    // (Killed)", "the child could not become nobody", ...
    std::string Describe() const;
};

// What a child sent back, and how it ended.
template <typename T>
struct ChildReport {
    std::optional<T> value;  // the child's result, when it arrived whole
    ChildEnd end;

    std::string How() const { return end.Describe(); }
};

// The untyped core of ReportingChild: a started child that writes its result
// bytes to a pipe, and the wait that reads them and reaps the child.
class ChildRun {
public:
    // Forks; the child takes `identity` and ends with the status that
    // `send(reportDescriptor)` returns. It never returns into the test.
    ChildRun(const std::function<int(int reportDescriptor)>& send, ChildIdentity identity);
    // A child not waited for is killed and reaped.
    ~ChildRun();
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    bool Started() const { return pid_ > 0; }
    // Sends `signalNumber` to a child that has not been reaped.
    void Kill(int signalNumber) const;
    // Reads up to `size` bytes into `bytes` while the child runs and reaps
    // it, killing a child that has not ended after `limitMilliseconds`.
    // `received` counts the bytes read.
    ChildEnd Wait(void* bytes, size_t size, size_t& received, int limitMilliseconds);

private:
    pid_t pid_ = -1;
    int report_ = -1;  // the read end of the pipe
    bool reaped_ = false;
};

// Writes all `size` bytes to `descriptor`; false when it cannot.
bool SendBytes(int descriptor, const void* bytes, size_t size);

// A child process, started at construction, that runs `body` and sends its
// result back: a plain value of a few bytes, such as a code or a small
// struct of codes and flags. Destroying it kills and reaps a child that was
// not waited for, so a failing test leaves none behind.
template <typename T>
class ReportingChild {
    static_assert(std::is_trivially_copyable<T>::value, "the result crosses the pipe as bytes");
    static_assert(sizeof(T) <= PIPE_BUF, "a result this small arrives in one piece");

public:
    explicit ReportingChild(const std::function<T()>& body, ChildIdentity identity = ChildIdentity::Caller)
        : run_(
              [&body](int descriptor) {
                  const T value = body();
                  return SendBytes(descriptor, &value, sizeof value) ? 0 : ResultNotSent;
              },
              identity) {}

    bool Started() const { return run_.Started(); }
    void Kill(int signalNumber = SIGKILL) const { run_.Kill(signalNumber); }
    // Waits for the result and the child's end; call it once.
    ChildReport<T> Wait(int limitMilliseconds = kChildLimitMilliseconds) {
        ChildReport<T> report;
        T value{};
        size_t received = 0;
        report.end = run_.Wait(&value, sizeof value, received, limitMilliseconds);
        if (received == sizeof value) report.value = value;
        return report;
    }

private:
    ChildRun run_;
};

// Runs `body` in a child and waits for its result.
template <typename T>
ChildReport<T> ReportFromChild(const std::function<T()>& body, ChildIdentity identity = ChildIdentity::Caller) {
    return ReportingChild<T>(body, identity).Wait();
}

// Runs `body` in a child and returns what it returned; a child that sent no
// result gives its exit status (IdentityNotTaken, or the status of a program
// that it executed), or -1 when it did not exit normally (a signal, an
// alarm).
int RunInChild(const std::function<int()>& body, ChildIdentity identity = ChildIdentity::Caller);

}  // namespace testing_support
