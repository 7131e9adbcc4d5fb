// Runs part of a test in a child process, so that dropped privileges,
// resource limits and alarms stay out of the test process.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testing_support {

// The uid and gid of "nobody", whom a test becomes when it runs as root.
constexpr uid_t NobodyId = 65534;

// The exit status of a child that could not take the identity it was asked
// for.
constexpr int IdentityNotTaken = 100;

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

// Runs `body` in a child process and returns its exit status (0 to 255), or
// -1 when the child did not exit normally (a signal, an alarm).
inline int RunInChild(const std::function<int()>& body, ChildIdentity identity = ChildIdentity::Caller) {
    const pid_t child = fork();
    if (child == 0) {
        if (identity == ChildIdentity::Unprivileged && RunningAsRoot() &&
            (setgroups(0, nullptr) != 0 || setresgid(NobodyId, NobodyId, NobodyId) != 0 ||
             setresuid(NobodyId, NobodyId, NobodyId) != 0)) {
            _exit(IdentityNotTaken);
        }
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testing_support
