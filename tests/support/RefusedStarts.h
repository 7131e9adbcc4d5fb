// A stand-in for the call that starts the utilities, which refuses starts as
// a full process table does, without filling one.
#pragma once

#include <spawn.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "core/FileOperations.h"

namespace testing_support {

// While it exists, the first `count` starts of a utility whose argument list
// begins with `arguments` (every utility when it is empty) fail with `error`
// and start nothing; every other start is posix_spawnp's. One at a time.
class RefusedStarts {
public:
    explicit RefusedStarts(int count, int error = EAGAIN, std::vector<std::string> arguments = {}) {
        state().toRefuse = count;
        state().error = error;
        state().arguments = std::move(arguments);
        state().matching = 0;
        state().refused = 0;
        SetUtilitySpawn(&Spawn);
    }
    ~RefusedStarts() { SetUtilitySpawn(nullptr); }
    RefusedStarts(const RefusedStarts&) = delete;
    RefusedStarts& operator=(const RefusedStarts&) = delete;

    // The starts asked for with the given arguments, refused or not.
    int Matching() const { return state().matching; }
    int Refused() const { return state().refused; }

private:
    struct State {
        std::atomic<int> toRefuse{0};
        std::atomic<int> matching{0};
        std::atomic<int> refused{0};
        int error = EAGAIN;
        std::vector<std::string> arguments;
    };
    static State& state() {
        static State shared;
        return shared;
    }

    static bool Matches(char* const argv[]) {
        const std::vector<std::string>& wanted = state().arguments;
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (argv[i] == nullptr || wanted[i] != argv[i]) return false;
        }
        return true;
    }

    static int Spawn(pid_t* child, const char* file, const posix_spawn_file_actions_t* actions,
                     const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
        if (Matches(argv)) {
            ++state().matching;
            if (state().toRefuse.fetch_sub(1) > 0) {
                ++state().refused;
                return state().error;
            }
        }
        return posix_spawnp(child, file, actions, attributes, argv, envp);
    }
};

}  // namespace testing_support
