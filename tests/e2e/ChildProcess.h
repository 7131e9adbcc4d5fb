// Child processes for the end-to-end tests: the installer under test and the
// short helper commands that drive it, each waited for with a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace e2e {

using Milliseconds = std::chrono::milliseconds;

// One started process. The destructor kills and reaps a process that is still
// running, so a failing test never leaves one behind.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program at the path argv[0] (no PATH search) with exactly
    // `environment`, in the directory `workingDirectory`; its standard
    // output and error go to `outputPath`. It starts with no signal blocked
    // and each at its default action but those IgnoreAtStart names, whatever
    // this test program inherited. False, with the reason in `error`, when
    // the process cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& workingDirectory, const std::string& outputPath, std::string& error);

    // Waits until the process has ended or `limit` has passed; true when it
    // has ended (also when it had ended before the call).
    bool WaitForExit(Milliseconds limit);
    // True while the process has been started and has not ended.
    bool IsRunning();
    // Kills (SIGKILL) and reaps a process that is still running.
    void Kill();
    // Sends `signalNumber` to a process that is still running; true when sent.
    bool SendSignal(int signalNumber);
    // Gives the next started process the limit `value` (soft and hard) of
    // `resource`, set in the child before the program starts.
    void LimitResource(int resource, rlim_t value) { limits_.emplace_back(resource, value); }
    // Gives the next started process `signalNumber` ignored from its start,
    // as a caller such as nohup or a non-interactive shell's "&" does.
    void IgnoreAtStart(int signalNumber) { ignored_.push_back(signalNumber); }
    // Sets the soft and hard limit of `resource` of the running process, as
    // another program would; true when set.
    bool ChangeLimit(int resource, rlim_t value);

    // The wait status of the ended process (see DescribeWaitStatus).
    int WaitStatus() const { return status_; }

private:
    bool Reap(bool block);

    std::vector<std::pair<int, rlim_t>> limits_;
    std::vector<int> ignored_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// "exit 0", "signal 9": a wait status in words, for failure messages.
std::string DescribeWaitStatus(int status);

struct CommandResult {
    bool ended = false;  // false: killed at the time limit, or not started
    int status = 0;      // the wait status when ended
    std::string output;  // everything written to standard output
};

// Runs a short helper command in this process's environment, with its
// standard error discarded, and kills it when it has not ended within `limit`.
CommandResult RunCommand(const std::vector<std::string>& argv, Milliseconds limit);

// Calls `condition` every few milliseconds until it is true or `limit` has
// passed; returns its last answer. The limit only guards against a hang.
bool WaitUntil(const std::function<bool()>& condition, Milliseconds limit);

}  // namespace e2e
