// The processes that the end-to-end tests start begin with the signals that
// the test names ignored and no others, none blocked, whatever this test
// program inherited from its own caller: a suite run from nohup, from "&" in
// a script or under a CI runner sees what a run from a terminal sees.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SignalMasks.h"

namespace e2e {
namespace {

// While it exists, this thread ignores SIGINT and SIGQUIT and blocks
// SIGUSR1, as a non-interactive shell's "&" and a runner's mask leave a
// program.
class CallerSignals {
public:
    CallerSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &savedInterrupt_);
        sigaction(SIGQUIT, &ignore, &savedQuit_);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_);
    }
    ~CallerSignals() {
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        sigaction(SIGQUIT, &savedQuit_, nullptr);
        sigaction(SIGINT, &savedInterrupt_, nullptr);
    }
    CallerSignals(const CallerSignals&) = delete;
    CallerSignals& operator=(const CallerSignals&) = delete;

private:
    struct sigaction savedInterrupt_ {};
    struct sigaction savedQuit_ {};
    sigset_t savedMask_{};
};

struct StartCase {
    const char* name;
    std::vector<int> ignoredAtStart;  // what the test asks for
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

const StartCase kStartCases[] = {
    {"NothingIgnored", {}},
    {"HangUpAndInterruptIgnored", {SIGHUP, SIGINT}},
};

class ChildProcessSignalsTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ChildProcessSignalsTest, AStartedProgramIgnoresOnlyTheSignalsThatTheTestNames) {
    const testing_support::ScratchDirectory scratch;
    ChildProcess child;
    uint64_t ignored = 0;
    for (const int signalNumber : GetParam().ignoredAtStart) {
        child.IgnoreAtStart(signalNumber);
        ignored |= uint64_t{1} << (signalNumber - 1);
    }
    std::string error;
    {
        const CallerSignals caller;
        ASSERT_TRUE(child.Start({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {}, scratch.Path(),
                                scratch / "status", error))
            << error;
    }
    ASSERT_TRUE(child.WaitForExit(Milliseconds(60000))) << "grep did not end";
    EXPECT_EQ(DescribeWaitStatus(child.WaitStatus()), "exit 0");

    const std::string status = testing_support::ReadFileBytes(scratch / "status");
    EXPECT_EQ(testing_support::StatusSignalMask(status, "SigBlk:"), 0u) << status;
    EXPECT_EQ(testing_support::StatusSignalMask(status, "SigIgn:") & ~testing_support::kCLibrarySignalBits, ignored)
        << status;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildProcessSignalsTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
