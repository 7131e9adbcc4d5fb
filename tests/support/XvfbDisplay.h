// A private X server for GUI tests: starts Xvfb on a free display number,
// waits until it accepts connections, points DISPLAY at it, and stops it.
#pragma once

#include <string>
#include <sys/types.h>

#include <gtest/gtest.h>

namespace testing_support {

// One Xvfb process (screen 1024x768x24, no TCP listener). Start() returns
// false with a reason in `error` when the server cannot be started or does not
// accept connections in time; DISPLAY is then left as it was.
class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay() { Stop(); }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server and sets DISPLAY to it. A second call while running
    // returns true and does nothing.
    bool Start(std::string& error);
    // Stops the server and restores DISPLAY. Safe to call when not running.
    void Stop();

    bool IsRunning() const { return pid_ > 0; }
    // ":<number>", or empty while not running.
    const std::string& DisplayName() const { return displayName_; }

private:
    pid_t pid_ = -1;
    std::string displayName_;
    bool hadDisplay_ = false;
    std::string previousDisplay_;
};

// A GoogleTest environment that runs one Xvfb for the whole test program; a
// server that cannot be started fails the program before any test runs.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    const XvfbDisplay& Display() const { return display_; }

private:
    XvfbDisplay display_;
};

// Registers an XvfbEnvironment with GoogleTest and returns it. Call it once,
// before RUN_ALL_TESTS, for example from a namespace-scope initialiser:
//   static auto* const xvfb = testing_support::AddXvfbEnvironment();
XvfbEnvironment* AddXvfbEnvironment();

}  // namespace testing_support
