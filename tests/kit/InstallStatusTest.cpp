// Tests of InstallStatus: the job's "/" rule, the reset of a new job, the
// progress triple shared between threads, and the lock after an exception.
#include "kit/InstallStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/FileError.h"
#include "core/TextConversion.h"

// Allocation failure on demand: the next global allocation throws once when
// the flag is set, so that a string copy inside an operation fails.
namespace {
std::atomic<bool> failNextAllocation{false};
}  // namespace

void* operator new(std::size_t size) {
    if (failNextAllocation.exchange(false)) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// The replacement operators pair malloc with free; GCC cannot see that once
// it inlines them into the test framework's own new and delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace {

WideString W(const char16_t* text) { return MakeWideString(text); }

struct Progress {
    int32_t code = -1;
    WideString message;
    int32_t percent = -1;
};

Progress ReadProgress(const InstallStatus& status) {
    Progress progress;
    status.GetProgress(progress.code, progress.message, progress.percent);
    return progress;
}

TEST(InstallStatusTest, StartJobEndsANonEmptyTargetWithOneSlash) {
    const struct {
        const char16_t* target;
        const char16_t* stored;
    } cases[] = {
        {u"", u""},
        {u"a", u"a/"},
        {u"/home/u/tmplts", u"/home/u/tmplts/"},
        {u"/home/u/tmplts/", u"/home/u/tmplts/"},
        {u"c:\\templates\\", u"c:\\templates\\"},
        {u"abcdefghij", u"abcdefghij/"},    // 11 units: stays inline
        {u"abcdefghijk", u"abcdefghijk/"},  // 12 units: leaves inline storage
    };
    for (const auto& c : cases) {
        InstallStatus status;
        status.StartJob(nullptr, W(c.target));
        KitArchive* kit = reinterpret_cast<KitArchive*>(1);
        WideString target;
        status.GetJob(kit, target);
        EXPECT_TRUE(target == W(c.stored)) << WideToNarrow(W(c.target)).Data();
        EXPECT_EQ(kit, nullptr);
    }
}

TEST(InstallStatusTest, StartJobResetsTheRunButKeepsTheMessage) {
    InstallStatus status;
    Progress fresh = ReadProgress(status);
    EXPECT_EQ(fresh.code, 0);
    EXPECT_TRUE(fresh.message.IsEmpty());
    EXPECT_EQ(fresh.percent, 0);

    status.SetProgress(FileErrorCancelled, W(u"previous run's error"), 42);
    status.SetCancel(true);
    KitArchive* job = reinterpret_cast<KitArchive*>(&status);
    status.StartJob(job, W(u"/t"));

    EXPECT_FALSE(status.IsCancelled());
    const Progress progress = ReadProgress(status);
    EXPECT_EQ(progress.code, 0);
    EXPECT_EQ(progress.percent, 0);
    EXPECT_TRUE(progress.message == W(u"previous run's error"));
    KitArchive* kit = nullptr;
    WideString target;
    status.GetJob(kit, target);
    EXPECT_EQ(kit, job);
}

// A status reads the stop request it is given, the one that the signal
// handler also sets: Cancel sets it, a signal counts as a cancel request,
// and neither a new job nor a new status clears the signal.
TEST(InstallStatusTest, ReadsTheSharedStopRequestThatOnlyACancelWithdrawalClears) {
    StopRequest stop;
    InstallStatus status(stop);
    status.SetCancel(true);
    EXPECT_EQ(stop.Reason(), StopRequest::kCancelled);
    status.StartJob(nullptr, W(u"/t"));
    EXPECT_FALSE(status.IsCancelled());
    EXPECT_FALSE(stop.IsRequested());

    stop.Request(SIGTERM);
    EXPECT_TRUE(status.IsCancelled());
    status.SetCancel(false);
    status.StartJob(nullptr, W(u"/t"));
    EXPECT_TRUE(status.IsCancelled());
    const InstallStatus next(stop);
    EXPECT_TRUE(next.IsCancelled());
    EXPECT_EQ(stop.Reason(), SIGTERM);
}

TEST(InstallStatusTest, CopiesShareTheMessageBlockAndOutliveItsReplacement) {
    InstallStatus status;
    const WideString posted = W(u"/home/user/templates/some/long/member/path.cfg");
    status.SetProgress(0, posted, 7);

    Progress first = ReadProgress(status);
    ASSERT_TRUE(first.message.IsHeap());
    EXPECT_EQ(first.message.Data(), posted.Data());

    status.SetProgress(0, W(u"/home/user/templates/the/next/member/path.cfg"), 8);
    EXPECT_TRUE(first.message == W(u"/home/user/templates/some/long/member/path.cfg"));
    EXPECT_EQ(first.percent, 7);
}

TEST(InstallStatusTest, AFailedCopyLeavesTheLockFree) {
    InstallStatus status;
    // Appending the "/" moves this target to the heap: that allocation fails.
    failNextAllocation = true;
    EXPECT_THROW(status.StartJob(nullptr, W(u"abcdefghijk")), std::bad_alloc);
    failNextAllocation = false;

    // Would wait for ever if the lock had not been posted.
    status.SetProgress(5, W(u"after"), 50);
    EXPECT_EQ(ReadProgress(status).code, 5);
    status.StartJob(nullptr, W(u"abcdefghijk"));
    KitArchive* kit = nullptr;
    WideString target;
    status.GetJob(kit, target);
    EXPECT_TRUE(target == W(u"abcdefghijk/"));
}

// The triple is written and read together: a reader never sees the code of
// one post with the message or percent of another.
TEST(InstallStatusTest, TheProgressTripleMovesTogetherBetweenThreads) {
    InstallStatus status;
    constexpr int32_t kPosts = 2000;
    const WideString messages[2] = {W(u"/even/member/path/with/a/long/name"), W(u"/odd/member/path/with/a/long/name")};
    std::atomic<bool> done{false};

    std::thread worker([&] {
        for (int32_t i = 1; i <= kPosts; ++i) {
            status.SetProgress(i, messages[i % 2], i % 100);
        }
        done = true;
    });
    int32_t lastCode = 0;
    while (!done) {
        const Progress progress = ReadProgress(status);
        if (progress.code == 0) {
            continue;
        }
        ASSERT_TRUE(progress.message == messages[progress.code % 2]);
        ASSERT_EQ(progress.percent, progress.code % 100);
        ASSERT_GE(progress.code, lastCode);
        lastCode = progress.code;
    }
    worker.join();
    EXPECT_EQ(ReadProgress(status).code, kPosts);
}

}  // namespace
