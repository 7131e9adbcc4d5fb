// Drives and looks at the windows of a program under test on the current X
// display: windows are found, clicked and typed into with xdotool, and their
// pixels are read back to tell which page a window shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"

namespace e2e {

// A mapped top-level window: its id and its place on the screen.
struct XWindow {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A rectangle in window coordinates.
struct PixelRect {
    int x;
    int y;
    int width;
    int height;
};

// Every call is bounded: a helper command that does not answer in time is
// killed and counts as a failure. Failures to act are reported to the
// running test (ADD_FAILURE) with the command that failed.
class XDriver {
public:
    XDriver() = default;
    ~XDriver();
    XDriver(const XDriver&) = delete;
    XDriver& operator=(const XDriver&) = delete;

    // The mapped top-level windows whose title is exactly `title`.
    std::vector<XWindow> FindWindows(const std::string& title);
    // Waits until a window titled `title` for which `accept` holds is mapped,
    // and returns it in `found`.
    bool WaitForWindow(const std::string& title, const std::function<bool(const XWindow&)>& accept,
                       Milliseconds limit, XWindow& found);
    // Waits until no window titled `title` for which `accept` holds is mapped.
    bool WaitForNoWindow(const std::string& title, const std::function<bool(const XWindow&)>& accept,
                         Milliseconds limit);

    // Moves the pointer to (x, y) of the window, and clicks the left button
    // there.
    void MovePointer(const XWindow& window, int x, int y);
    void Click(const XWindow& window, int x, int y);
    // Gives the window the keyboard focus, then sends keys in xdotool's
    // notation ("Escape", "alt+y", "ctrl+a").
    void Key(const XWindow& window, const std::string& keys);
    // Gives the window the keyboard focus, then types the text: UTF-8, in any
    // script when the window is the toolkit's (see XDriver.cpp).
    void Type(const XWindow& window, const std::string& text);

    // How many pixels of `rect` have exactly the colour 0xRRGGBB, read from
    // the screen where the window lies; -1 when the screen cannot be read.
    int CountPixels(const XWindow& window, const PixelRect& rect, uint32_t colour);

private:
    void Run(const std::vector<std::string>& argv);

    void* display_ = nullptr;  // the Xlib connection, opened on first use
};

}  // namespace e2e
