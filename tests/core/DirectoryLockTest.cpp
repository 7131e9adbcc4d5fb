#include "core/DirectoryLock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/FailureReport.h"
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

}  // namespace
