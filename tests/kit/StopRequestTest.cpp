// Tests of StopRequest: the reason that is kept when several ask, and the
// Cancel that alone is withdrawn.
#include "kit/StopRequest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// The one stop request: who asked is kept, a signal or a lost display wins
// over a Cancel, and only a Cancel is ever withdrawn. Steps: a reason to
// request, or 0 to withdraw a Cancel.
TEST(StopRequestTest, KeepsTheReasonThatDecidesHowTheProcessEnds) {
    constexpr int kWithdraw = 0;
    const struct {
        const char* what;
        std::vector<int> steps;
        int reason;
    } cases[] = {
        {"nothing asked", {}, 0},
        {"a Cancel", {StopRequest::kCancelled}, StopRequest::kCancelled},
        {"a Cancel withdrawn", {StopRequest::kCancelled, kWithdraw}, 0},
        {"a signal after a Cancel", {StopRequest::kCancelled, SIGTERM}, SIGTERM},
        {"a Cancel after a signal", {SIGTERM, StopRequest::kCancelled}, SIGTERM},
        {"a second signal", {SIGQUIT, SIGTERM}, SIGQUIT},
        {"a signal is not withdrawn", {SIGUSR1, kWithdraw}, SIGUSR1},
        {"a lost display after a Cancel, withdrawn", {StopRequest::kCancelled, StopRequest::kDisplayLost, kWithdraw},
         StopRequest::kDisplayLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StopRequest stop;
        for (const int step : c.steps) {
            if (step == kWithdraw) {
                stop.WithdrawCancel();
            } else {
                stop.Request(step);
            }
        }
        EXPECT_EQ(stop.Reason(), c.reason);
        EXPECT_EQ(stop.IsRequested(), c.reason != 0);
        EXPECT_EQ(stop.Signal(), c.reason > 0 ? c.reason : 0);
    }
}

}  // namespace
