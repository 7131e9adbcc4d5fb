// Starting and stopping a private Xvfb for GUI tests.
#include "tests/support/XvfbDisplay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

// How long a server may take to come up. Only a guard against a hang: a
// healthy server answers in well under a second.
constexpr int kStartLimitMilliseconds = 30000;

// Reads the display number that Xvfb writes to the -displayfd pipe once it
// is ready for clients; -1 when the pipe closes first or the limit passes.
int ReadDisplayNumber(int fd) {
    std::string digits;
    for (;;) {
        pollfd waiting = {fd, POLLIN, 0};
        int ready = poll(&waiting, 1, kStartLimitMilliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return -1;
        }
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        if (c < '0' || c > '9') {
            return -1;
        }
        digits.push_back(c);
    }
    return digits.empty() ? -1 : std::atoi(digits.c_str());
}

// True when the server's local socket takes a connection.
bool AcceptsConnections(int display) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

void StopProcess(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool XvfbDisplay::Start(std::string& error) {
    if (IsRunning()) {
        return true;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // -displayfd makes the server pick a free display number itself and
    // report it when it is ready, so parallel test programs never collide.
    constexpr int kChildFd = 3;  // named in argv below
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp",
                          "-screen", "0", "1024x768x24", "-noreset", nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The server dies
        // with the test program, so a crashed test leaves no server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0 || dup2(devNull, STDERR_FILENO) < 0 ||
            dup2(pipeFds[1], kChildFd) < 0) {
            _exit(127);
        }
        execvp("Xvfb", const_cast<char* const*>(argv));
        _exit(127);
    }
    int forkError = errno;
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        error = std::string("fork: ") + std::strerror(forkError);
        return false;
    }

    int display = ReadDisplayNumber(pipeFds[0]);
    close(pipeFds[0]);
    if (display < 0 || !AcceptsConnections(display)) {
        StopProcess(pid);
        error = "Xvfb did not come up";
        return false;
    }

    pid_ = pid;
    displayName_ = ":" + std::to_string(display);
    const char* previous = std::getenv("DISPLAY");
    hadDisplay_ = previous != nullptr;
    previousDisplay_ = hadDisplay_ ? previous : "";
    setenv("DISPLAY", displayName_.c_str(), 1);
    return true;
}

void XvfbDisplay::Stop() {
    if (!IsRunning()) {
        return;
    }
    StopProcess(pid_);
    pid_ = -1;
    displayName_.clear();
    if (hadDisplay_) {
        setenv("DISPLAY", previousDisplay_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

void XvfbEnvironment::SetUp() {
    std::string error;
    if (!display_.Start(error)) {
        // A fatal failure here skips every test: without a display none of
        // them could say anything.
        GTEST_FAIL() << "XvfbEnvironment: " << error;
    }
}

void XvfbEnvironment::TearDown() { display_.Stop(); }

XvfbEnvironment* AddXvfbEnvironment() {
    auto* environment = new XvfbEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);  // GoogleTest owns it
    return environment;
}

}  // namespace testing_support
