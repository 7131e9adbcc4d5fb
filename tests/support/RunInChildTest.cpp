// Tests of the child runner: what comes back, and that every way a child
// can end is told apart, since other tests pass or fail on it.
#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using testing_support::ChildEnd;
using testing_support::ChildIdentity;
using testing_support::ChildReport;
using testing_support::ReportingChild;

struct Sent {
    int code;
    bool flag;
};

TEST(ReportingChild, TellsEachEndApart) {
    struct Case {
        const char* what;
        std::function<Sent()> body;
        bool value;
        int status;
        int signal;
        const char* how;
    };
    const Case cases[] = {
        {"a result", [] { return Sent{7, true}; }, true, 0, 0, "the child exited with status 0"},
        {"an exit without a result", []() -> Sent { _exit(3); }, false, 3, 0, "the child exited with status 3"},
        {"a signal",
         []() -> Sent {
             // Not a fault signal: a sanitizer would catch that and exit.
             raise(SIGTERM);
             return Sent{};
         },
         false, -1, SIGTERM, "the child was killed by signal 15"},
        {"an exception", []() -> Sent { throw std::runtime_error("lost"); }, false,
         testing_support::BodyThrew, 0, "an exception left the child's body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildReport<Sent> report = ReportingChild<Sent>(c.body).Wait();
        EXPECT_EQ(report.value.has_value(), c.value);
        EXPECT_EQ(report.end.status, c.status);
        EXPECT_EQ(report.end.signal, c.signal);
        EXPECT_FALSE(report.end.killedAtLimit);
        EXPECT_EQ(report.How().compare(0, std::string(c.how).size(), c.how), 0) << report.How();
        if (report.value) {
            EXPECT_EQ(report.value->code, 7);
            EXPECT_TRUE(report.value->flag);
        }
    }
}

// A child that never ends is killed at the limit of the wait, and says so.
TEST(ReportingChild, AChildThatHangsIsKilledAtTheLimit) {
    ReportingChild<int> child([] {
        for (;;) pause();
        return 0;
    });
    const ChildReport<int> report = child.Wait(100);
    EXPECT_FALSE(report.value);
    EXPECT_TRUE(report.end.killedAtLimit);
    EXPECT_EQ(report.end.signal, SIGKILL);
    EXPECT_EQ(report.How(), "the child did not end within its limit and was killed");
}

// As root an unprivileged child is nobody; any other user stays who they are.
TEST(ReportingChild, AnUnprivilegedChildIsBoundByPermissions) {
    const uid_t expected = testing_support::RunningAsRoot() ? testing_support::NobodyId : geteuid();
    const ChildReport<uid_t> report =
        testing_support::ReportFromChild<uid_t>([] { return geteuid(); }, ChildIdentity::Unprivileged);
    ASSERT_TRUE(report.value) << report.How();
    EXPECT_EQ(*report.value, expected);
}

// A program that the child executes gives its exit status.
TEST(RunInChild, GivesTheResultOrTheExitStatus) {
    EXPECT_EQ(testing_support::RunInChild([] { return 42; }), 42);
    EXPECT_EQ(testing_support::RunInChild([] {
                  execlp("sh", "sh", "-c", "exit 5", static_cast<char*>(nullptr));
                  return 127;
              }),
              5);
    EXPECT_EQ(testing_support::RunInChild([] {
                  raise(SIGKILL);
                  return 0;
              }),
              -1);
}

}  // namespace
