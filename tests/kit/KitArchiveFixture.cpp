#include "tests/kit/KitArchiveFixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KIT_TEST_SANITIZED 1
#endif
#endif

namespace kit_test {

KitFixture KitWithMembers(std::vector<KitFixtureMember> members) {
    KitFixture kit;
    kit.descriptions.push_back(Description(u"en", u"Product", u"Vendor", u"readme.html"));
    kit.members = std::move(members);
    return kit;
}

bool MemoryLimitApplies() {
#ifdef KIT_TEST_SANITIZED
    return false;
#else
    return true;
#endif
}

namespace {

// The process's address-space size in bytes (VmSize), or 0 when unknown.
uint64_t AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "VmSize:") == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
}

constexpr int kExceptionLeftOpen = 5;

struct ChildReport {
    uint32_t code;
    uint64_t members;
};

ChildReport OpenAndDestroy(const std::string& kitPath) noexcept {
    ChildReport report{};
    KitArchive kit;
    report.code = kit.Open(Wide(kitPath));
    report.members = kit.Members().size();
    return report;
}

[[noreturn]] void RunChildOpen(const std::string& kitPath, uint64_t headroomBytes, int reportFd) {
    if (MemoryLimitApplies()) {
        const uint64_t now = AddressSpaceBytes();
        if (now == 0) _exit(3);
        const rlimit limit{now + headroomBytes, now + headroomBytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    }
    // An exception that leaves Open ends the child as it would end the
    // installer, without unwinding (so without the kit's destructor), and
    // never travels back into the copy of the test runner.
    std::set_terminate([] { _exit(kExceptionLeftOpen); });
    const ChildReport report = OpenAndDestroy(kitPath);
    const bool sent = write(reportFd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    _exit(sent ? 0 : 4);
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExceptionLeftOpen) return "an exception left Open in the child";
    if (WIFEXITED(status)) return "child exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("child killed by signal ") + strsignal(WTERMSIG(status));
    return "child ended in an unknown way";
}

}  // namespace

ChildOpen OpenInChild(const std::string& kitPath, uint64_t headroomBytes) {
    ChildOpen result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.how = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        RunChildOpen(kitPath, headroomBytes, fds[1]);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        result.how = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    // The report comes when the child is done, or the pipe closes when it
    // dies; either way the wait is bounded.
    ChildReport report{};
    pollfd readable{fds[0], POLLIN, 0};
    const bool ready = poll(&readable, 1, 120000) == 1;
    const bool got = ready && read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(fds[0]);
    if (!ready) kill(child, SIGKILL);
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 1000 && (waited = waitpid(child, &status, WNOHANG)) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waited != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);  // SIGKILL cannot be ignored: this returns
        result.how = "child did not end";
        return result;
    }
    result.how = ready ? DescribeStatus(status) : "child gave no report within two minutes";
    result.reported = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.code = report.code;
    result.members = static_cast<size_t>(report.members);
    return result;
}

void KitArchiveTest::SetUp() {
    tempDir_ = scratch_ / "tmp";
    ASSERT_EQ(mkdir(tempDir_.c_str(), 0700), 0);
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (hadTmpdir_) oldTmpdir_ = old;
    setenv("TMPDIR", tempDir_.c_str(), 1);
}

void KitArchiveTest::TearDown() {
    if (hadTmpdir_) {
        setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

std::string KitArchiveTest::WriteKitBytes(const std::string& bytes) {
    const std::string path = scratch_ / "osmerv8.oxd";
    WriteRawFile(path, bytes);
    return path;
}

std::vector<std::string> KitArchiveTest::TempEntries() const { return testing_support::ListDirectory(tempDir_); }

}  // namespace kit_test
