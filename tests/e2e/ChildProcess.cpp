// Starting, waiting for and killing the processes of the end-to-end tests.
#include "tests/e2e/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Milliseconds kPollInterval{20};

// No wait status has this value: all its bits are set.
constexpr int kStatusUnknown = -1;

// argv as the exec calls want it; the strings must outlive the result.
std::vector<char*> ArgumentVector(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

void KillAndReap(pid_t pid, int& status) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& workingDirectory, const std::string& outputPath,
                         std::string& error) {
    if (pid_ > 0 || argv.empty()) {
        error = pid_ > 0 ? "already started" : "no program";
        return false;
    }
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) {
        error = outputPath + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char*> args = ArgumentVector(argv);
    std::vector<char*> env = ArgumentVector(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The child dies with the
        // test program, so even a crashed test leaves no installer running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
            dup2(output, STDERR_FILENO) < 0 || chdir(workingDirectory.c_str()) != 0) {
            _exit(127);
        }
        for (const auto& [resource, value] : limits_) {
            const rlimit limit{value, value};
            if (setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0) {
                _exit(127);
            }
        }
        // Every signal at its default action and none blocked, whatever this
        // test program got from its own caller (nohup, a script's "&", a CI
        // runner's mask); then ignored only what the test names. SIGKILL,
        // SIGSTOP and the C library's own signals refuse the reset: no matter.
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_DFL;
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
            sigaction(signalNumber, &action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        action.sa_handler = SIG_IGN;
        for (const int signalNumber : ignored_) {
            if (sigaction(signalNumber, &action, nullptr) != 0) {
                _exit(127);
            }
        }
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    const int forkError = errno;
    close(output);
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(forkError);
        return false;
    }
    pid_ = pid;
    ended_ = false;
    return true;
}

bool ChildProcess::Reap(bool block) {
    if (pid_ <= 0 || ended_) {
        return ended_;
    }
    pid_t result;
    do {
        result = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Reaped elsewhere: the outcome is unknown and must not pass as exit 0.
        status_ = kStatusUnknown;
    }
    if (result == pid_ || result < 0) {
        ended_ = true;
    }
    return ended_;
}

bool ChildProcess::WaitForExit(Milliseconds limit) {
    return WaitUntil([this] { return Reap(false); }, limit);
}

bool ChildProcess::IsRunning() { return pid_ > 0 && !Reap(false); }

void ChildProcess::Kill() {
    if (IsRunning()) {
        KillAndReap(pid_, status_);
        ended_ = true;
    }
}

bool ChildProcess::SendSignal(int signalNumber) { return IsRunning() && kill(pid_, signalNumber) == 0; }

bool ChildProcess::ChangeLimit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    return IsRunning() && prlimit(pid_, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0;
}

std::string DescribeWaitStatus(int status) {
    if (status == kStatusUnknown) {
        return "unknown outcome";
    }
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

CommandResult RunCommand(const std::vector<std::string>& argv, Milliseconds limit) {
    CommandResult result;
    int pipeFds[2];
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<char*> args = ArgumentVector(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(devNull, STDERR_FILENO) < 0 ||
            dup2(pipeFds[1], STDOUT_FILENO) < 0) {
            _exit(127);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return result;
    }
    // Read until the command closes its output, then reap it; past the
    // deadline it is killed.
    const Clock::time_point deadline = Clock::now() + limit;
    bool outputOpen = true;
    while (outputOpen) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd waiting = {pipeFds[0], POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            outputOpen = false;
        } else {
            result.output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    if (outputOpen) {
        KillAndReap(pid, result.status);
        return result;
    }
    // The output is closed, so the command is ending; bounded all the same.
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
    result.ended = WaitUntil(
        [&] {
            pid_t reaped;
            do {
                reaped = waitpid(pid, &result.status, WNOHANG);
            } while (reaped < 0 && errno == EINTR);
            return reaped != 0;
        },
        std::max(left, Milliseconds(0)));
    if (!result.ended) {
        KillAndReap(pid, result.status);
    }
    return result;
}

bool WaitUntil(const std::function<bool()>& condition, Milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace e2e
