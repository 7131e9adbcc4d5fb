#include "tests/support/UtilityHold.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/ScratchDirectory.h"

namespace testing_support {

namespace {

std::string CurrentPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

}  // namespace

std::string WriteHeldUtility(const std::string& bin, const std::string& name, const std::string& held,
                             const std::string& release, int call) {
    const std::string count = bin + "/" + name + ".calls";
    WriteFileBytes(bin + "/" + name,
                   "#!/bin/sh\n"
                   "# Holds one call until the test releases it, then runs the real utility.\n"
                   "n=$(($(cat '" + count + "' 2>/dev/null || echo 0) + 1))\n"
                   "echo $n > '" + count + "'\n"
                   "if [ $n -eq " + std::to_string(call) + " ]; then\n"
                   "  : > '" + held + "'\n"
                   "  i=0\n"
                   "  while [ ! -e '" + release + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "fi\n"
                   "PATH='" + CurrentPath() + "' exec " + name + " \"$@\"\n");
    chmod((bin + "/" + name).c_str(), 0755);
    return bin;
}

UtilityHold::UtilityHold(const std::string& directory, const std::string& name, int call)
    : directory_(directory), savedPath_(CurrentPath()) {
    // The script is written before PATH changes, so the PATH baked into it is the saved one and
    // its exec finds the real utility rather than itself.
    const std::string bin =
        WriteHeldUtility(directory_ + "/bin", name, directory_ + "/held", directory_ + "/released", call);
    setenv("PATH", (bin + ":" + savedPath_).c_str(), 1);
}

UtilityHold::~UtilityHold() {
    Release();
    setenv("PATH", savedPath_.c_str(), 1);
}

bool UtilityHold::Held() const { return PathExists(directory_ + "/held"); }

void UtilityHold::Release() const { WriteFileBytes(directory_ + "/released", ""); }

bool UtilityHold::WaitUntilHeld(int limitMilliseconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    while (!Held()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
