#include "core/DirectoryLock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "core/FailureReport.h"
#include "core/Sleep.h"
#include "tests/support/ScratchDirectory.h"

extern char** environ;

namespace {

// The lock ends with its holder: once the holder releases it, the next one
// has it at once, although a program that the holder started while it held
// the lock still runs (and would keep the lock if it had been given the
// descriptor).
TEST(DirectoryLockTest, EndsWithItsHolderNotWithTheProgramsItStarted) {
    const testing_support::ScratchDirectory scratch;
    pid_t program = -1;
    {
        const DirectoryLock lock(scratch.Path());
        ASSERT_TRUE(lock.Held()) << SystemErrorText(lock.Error());
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        ASSERT_EQ(posix_spawnp(&program, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    const DirectoryLock next(scratch.Path());
    if (program > 0) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
    }
    EXPECT_TRUE(next.Held()) << SystemErrorText(next.Error());
}

// A lock that another holder releases during the wait is held, and says no
// error: the refusals of the tries before are not its state.
TEST(DirectoryLockTest, ALockHadAfterWaitingGivesNoError) {
    const testing_support::ScratchDirectory scratch;
    auto first = std::make_unique<DirectoryLock>(scratch.Path());
    ASSERT_TRUE(first->Held()) << SystemErrorText(first->Error());
    // Released well within the wait, once the second lock has been refused
    // at least once (were it not, the case would only show less).
    std::thread holder([&first] {
        SleepMilliseconds(200);
        first.reset();
    });
    const DirectoryLock second(scratch.Path());
    holder.join();
    EXPECT_TRUE(second.Held()) << SystemErrorText(second.Error());
    EXPECT_EQ(second.Error(), 0) << SystemErrorText(second.Error());
}

}  // namespace
