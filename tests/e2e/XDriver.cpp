// xdotool commands and Xlib screen reads for the end-to-end tests.
#include "tests/e2e/XDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as
// names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {

namespace {

// A helper command answers in a few milliseconds; this only guards against a
// hang.
constexpr Milliseconds kCommandLimit{15000};

// xdotool matches titles as extended regular expressions.
std::string ExactTitlePattern(const std::string& title) {
    std::string pattern = "^";
    for (char c : title) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    return pattern + "$";
}

std::string JoinCommand(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& word : argv) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Reads "X=..", "Y=..", "WIDTH=..", "HEIGHT=.." from getwindowgeometry --shell.
bool ParseGeometry(const std::string& output, XWindow& window) {
    std::istringstream lines(output);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        int* field = key == "X" ? &window.x
                     : key == "Y" ? &window.y
                     : key == "WIDTH" ? &window.width
                     : key == "HEIGHT" ? &window.height
                                       : nullptr;
        if (field != nullptr) {
            *field = value;
            ++seen;
        }
    }
    return seen == 4;
}

// Xlib's default handler ends the process on any protocol error; a failed
// read is reported by its result instead.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// One colour channel of a pixel, scaled to 8 bits.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long maximum = mask >> shift;
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / maximum);
}

}  // namespace

XDriver::~XDriver() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

std::vector<XWindow> XDriver::FindWindows(const std::string& title) {
    std::vector<XWindow> windows;
    const CommandResult search =
        RunCommand({"xdotool", "search", "--onlyvisible", "--name", ExactTitlePattern(title)}, kCommandLimit);
    // xdotool exits with 1 when nothing matches.
    std::istringstream ids(search.output);
    std::string id;
    while (ids >> id) {
        const CommandResult geometry = RunCommand({"xdotool", "getwindowgeometry", "--shell", id}, kCommandLimit);
        XWindow window;
        window.id = id;
        // A window that went away between the two commands is not listed.
        if (geometry.ended && ParseGeometry(geometry.output, window)) {
            windows.push_back(window);
        }
    }
    return windows;
}

bool XDriver::WaitForWindow(const std::string& title, const std::function<bool(const XWindow&)>& accept,
                            Milliseconds limit, XWindow& found) {
    return WaitUntil(
        [&] {
            for (const XWindow& window : FindWindows(title)) {
                if (accept(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        limit);
}

bool XDriver::WaitForNoWindow(const std::string& title, const std::function<bool(const XWindow&)>& accept,
                              Milliseconds limit) {
    return WaitUntil(
        [&] {
            for (const XWindow& window : FindWindows(title)) {
                if (accept(window)) {
                    return false;
                }
            }
            return true;
        },
        limit);
}

void XDriver::Run(const std::vector<std::string>& argv) {
    const CommandResult result = RunCommand(argv, kCommandLimit);
    if (!result.ended || result.status != 0) {
        ADD_FAILURE() << "failed: " << JoinCommand(argv)
                      << (result.ended ? " (" + DescribeWaitStatus(result.status) + ")" : " (no answer)");
    }
}

void XDriver::MovePointer(const XWindow& window, int x, int y) {
    Run({"xdotool", "mousemove", "--window", window.id, std::to_string(x), std::to_string(y)});
}

void XDriver::Click(const XWindow& window, int x, int y) {
    Run({"xdotool", "mousemove", "--window", window.id, std::to_string(x), std::to_string(y), "click", "1"});
}

void XDriver::Key(const XWindow& window, const std::string& keys) {
    // There is no window manager: the focus is given directly.
    Run({"xdotool", "windowfocus", window.id});
    Run({"xdotool", "key", "--clearmodifiers", keys});
}

void XDriver::Type(const XWindow& window, const std::string& text) {
    Run({"xdotool", "windowfocus", window.id});
    // xdotool types a character that the keyboard map lacks by remapping a
    // spare key for a moment, and the program may read the key after the map
    // has moved on: such characters get lost. So only ASCII is typed as keys;
    // every other character goes through the toolkit's own Unicode entry,
    // ctrl+shift+u, its hexadecimal code and a space, all plain keys.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) {
            ++end;
        }
        if (end > at) {
            Run({"xdotool", "type", "--clearmodifiers", "--delay", "5", text.substr(at, end - at)});
            at = end;
            continue;
        }
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length && at + i < text.size(); ++i) {
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        std::ostringstream hex;
        hex << std::hex << code;
        Run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+u"});
        Run({"xdotool", "type", "--clearmodifiers", "--delay", "5", hex.str()});
        Run({"xdotool", "key", "--clearmodifiers", "space"});
        at += length;
    }
}

int XDriver::CountPixels(const XWindow& window, const PixelRect& rect, uint32_t colour) {
    if (display_ == nullptr) {
        XSetErrorHandler(IgnoreXError);
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            return -1;
        }
    }
    Display* display = static_cast<Display*>(display_);
    // Read from the root window: without a compositor it shows what the
    // mapped window shows, and it is readable whatever the window's state.
    XImage* image = XGetImage(display, DefaultRootWindow(display), window.x + rect.x, window.y + rect.y,
                              static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) {
        return -1;
    }
    int count = 0;
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const uint32_t rgb = Channel(pixel, image->red_mask) << 16 | Channel(pixel, image->green_mask) << 8 |
                                 Channel(pixel, image->blue_mask);
            count += rgb == colour ? 1 : 0;
        }
    }
    XDestroyImage(image);
    return count;
}

}  // namespace e2e
