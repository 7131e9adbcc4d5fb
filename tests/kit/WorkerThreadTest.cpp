// Tests of WorkerThread: a run on the worker, Join in every state, the stop
// request, and that a job which nothing runs still ends the progress pump.
#include "kit/WorkerThread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/FileError.h"
#include "core/TextConversion.h"
#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "kit/KitWriter.h"
#include "localization/LanguageRegistry.h"
#include "tests/support/KitMembers.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TextHelpers.h"
#include "tests/support/UtilityHold.h"

#if defined(__SANITIZE_THREAD__)
#define INSTALLER_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define INSTALLER_UNDER_TSAN 1
#endif
#endif

namespace {

using testing_support::ChildIdentity;
using testing_support::ChildReport;
using testing_support::IdentityNotTaken;
using testing_support::Member;
using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::ReportFromChild;
using testing_support::ScratchDirectory;

using testing_support::Wide;

struct Progress {
    int32_t code = 0;
    WideString message;
    int32_t percent = 0;
};

// What the dialog's progress pump does: read until a code or 100 percent.
Progress PumpUntilEnd(const InstallStatus& status) {
    Progress progress;
    do {
        status.GetProgress(progress.code, progress.message, progress.percent);
    } while (progress.code == 0 && progress.percent < 100);
    return progress;
}

class WorkerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
        setenv("TMPDIR", tmp.c_str(), 1);
        KitFixture fixture;
        for (int i = 0; i < 20; ++i) {
            fixture.members.push_back(
                Member(u"dir\\file" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".txt",
                       "content " + std::to_string(i)));
        }
        WriteKitFile(scratch / "kit.oxd", fixture);
        ASSERT_EQ(kit.Open(Wide(scratch / "kit.oxd")), 0u);
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    ScratchDirectory scratch;
    const std::string tmp = scratch / "tmp";
    const std::string target = scratch / "target";
    KitArchive kit;
    InstallStatus status;
};

TEST_F(WorkerThreadTest, JoinWithoutAWorkerReturnsAtOnce) {
    WorkerThread worker;
    worker.Join();
    worker.Join();
    worker.Reset();
    worker.Join();
}

// A stop request while the run goes on (the worker held in its first
// utility) stops it: the run is rolled back, and Join returns once the
// rollback is over.
TEST_F(WorkerThreadTest, AStopRequestDuringTheRunRollsItBackBeforeJoinReturns) {
    testing_support::UtilityHold hold(scratch / "hold", "mkdir");
    WorkerThread worker;
    status.StartJob(&kit, Wide(target));
    worker.Start(&status);
    ASSERT_TRUE(hold.WaitUntilHeld());
    status.SetCancel(true);
    hold.Release();

    const Progress progress = PumpUntilEnd(status);
    EXPECT_EQ(progress.code, static_cast<int32_t>(FileErrorCancelled));
    EXPECT_TRUE(progress.message == LoadResourceString("IDS_INSTALL_ERROR"));
    worker.Join();
    worker.Join();
    EXPECT_FALSE(PathExists(target + "/dir/filea.txt"));
    EXPECT_FALSE(PathExists(target + "/dir/filet.txt"));
}

// The error may be posted before the rollback is over; Join waits for it.
TEST_F(WorkerThreadTest, JoinAfterAFailureReturnsWhenTheRollbackIsOver) {
    testing_support::WriteFileBytes(target + "/dir", "a file where the kit needs a directory");
    WorkerThread worker;
    status.StartJob(&kit, Wide(target));
    worker.Start(&status);
    EXPECT_EQ(PumpUntilEnd(status).code, static_cast<int32_t>(FileErrorInvalidParameter));
    worker.Join();

    DIR* dir = opendir(tmp.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir)) {
        EXPECT_NE(std::string(entry->d_name).rfind("ovtmp", 0), 0u) << entry->d_name;
    }
    closedir(dir);
}

// The worker finds the stop request set before it has begun: it runs
// nothing and posts the cancel code, so the pump still ends.
TEST_F(WorkerThreadTest, AStopRequestBeforeTheWorkerBeginsPostsACancel) {
    WorkerThread worker;
    status.StartJob(&kit, Wide(target));
    worker.Start(&status);
    PumpUntilEnd(status);
    worker.Join();

    const std::string other = scratch / "other";
    status.StartJob(&kit, Wide(other));
    status.SetCancel(true);
    EXPECT_EQ(WorkerThreadMain(&worker), nullptr);

    const Progress progress = PumpUntilEnd(status);
    EXPECT_EQ(progress.code, static_cast<int32_t>(FileErrorCancelled));
    EXPECT_EQ(progress.percent, 0);
    EXPECT_TRUE(progress.message == LoadResourceString("IDS_INSTALL_ERROR"));
    EXPECT_FALSE(PathExists(other));
}

// No thread can be made (a user who may not start another process): Start
// posts a failure instead of leaving the pump waiting for ever, and says on
// standard error that the worker could not start, and why.
TEST_F(WorkerThreadTest, AWorkerThatCannotBeMadePostsAFailure) {
#ifdef INSTALLER_UNDER_TSAN
    GTEST_SKIP() << "the thread sanitizer needs threads of its own in the child";
#else
    status.StartJob(&kit, Wide(target));
    // The child's standard error, opened here, where the file can be made.
    const std::string errorsPath = scratch / "errors";
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errors, 0);
    enum class Pumped { TheFailure, SomethingElse, NoLimit };
    // The limit of processes does not bind root: the child becomes nobody.
    const ChildReport<Pumped> report = ReportFromChild<Pumped>(
        [&] {
            // A pump that never ends would hang the test: end the child
            // instead.
            alarm(60);
            if (dup2(errors, STDERR_FILENO) < 0) {
                return Pumped::SomethingElse;
            }
            const rlimit none{0, 0};
            if (setrlimit(RLIMIT_NPROC, &none) != 0) {
                return Pumped::NoLimit;
            }
            WorkerThread worker;
            worker.Start(&status);
            const Progress progress = PumpUntilEnd(status);
            worker.Join();
            const bool posted = progress.code == static_cast<int32_t>(FileErrorInvalidParameter) &&
                                progress.percent == 0 && progress.message == LoadResourceString("IDS_INSTALL_ERROR");
            return posted ? Pumped::TheFailure : Pumped::SomethingElse;
        },
        ChildIdentity::Unprivileged);
    close(errors);
    if (report.end.status == IdentityNotTaken || report.value == Pumped::NoLimit) {
        GTEST_SKIP() << "cannot limit the number of processes here";
    }
    ASSERT_TRUE(report.value) << "the progress pump did not end: " << report.How();
    EXPECT_TRUE(*report.value == Pumped::TheFailure);
    EXPECT_EQ(ReadFileBytes(errorsPath), std::string("worker thread could not start: ") + std::strerror(EAGAIN) + "\n");
    EXPECT_FALSE(PathExists(target));
#endif
}

}  // namespace
