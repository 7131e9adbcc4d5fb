/*
 * Supports the kit archive tests: it builds table-form fixtures, opens a kit in a forked child
 * whose address space is capped at its current size plus a headroom, and points TMPDIR at a
 * private directory for each test. RunChildOpen sets the cap and a terminate handler, then
 * OpenAndDestroy reports Open's code and the member count. OpenInChild turns the child's end into
 * a ChildOpen. SetUp saves TMPDIR and TearDown restores it.
 */
#include "tests/kit/KitArchiveFixture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>

#include "tests/support/RunInChild.h"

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
        // VmSize is given in kB: "VmSize:   20480 kB" parses to 20480 (strtoull skips the spaces
        // and stops at " kB") and gives 20971520 bytes.
        if (line.compare(0, 7, "VmSize:") == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
}

// A distinct exit status, so that OpenInChild can tell an escaped exception from other ends of the
// child.
constexpr int kExceptionLeftOpen = 5;

struct OpenReport {
    uint32_t code;
    uint64_t members;
};

// Because this is noexcept, an exception from Open reaches std::terminate, and so the handler set
// in RunChildOpen. A normal return destroys the kit before the report is sent.
OpenReport OpenAndDestroy(const std::string& kitPath) noexcept {
    OpenReport report{};
    KitArchive kit;
    report.code = kit.Open(Wide(kitPath));
    report.members = kit.Members().size();
    return report;
}

OpenReport RunChildOpen(const std::string& kitPath, uint64_t headroomBytes) {
    if (MemoryLimitApplies()) {
        const uint64_t now = AddressSpaceBytes();
        // Without a known size no cap can be set, so the child ends before reporting and
        // `reported` stays false.
        if (now == 0) _exit(3);
        // The soft and hard limits are equal: 100 MiB in use plus 24 MiB of headroom caps the
        // address space at 124 MiB.
        const rlimit limit{now + headroomBytes, now + headroomBytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    }
    // An exception that leaves Open ends the child as it would end the
    // installer, without unwinding (so without the kit's destructor), and
    // never travels back into the copy of the test runner.
    std::set_terminate([] { _exit(kExceptionLeftOpen); });
    return OpenAndDestroy(kitPath);
}

}  // namespace

ChildOpen OpenInChild(const std::string& kitPath, uint64_t headroomBytes) {
    // The wait is bounded: a child that hangs is killed after two minutes.
    const testing_support::ChildReport<OpenReport> report =
        testing_support::ReportFromChild<OpenReport>([&] { return RunChildOpen(kitPath, headroomBytes); });
    ChildOpen result;
    result.how = report.end.status == kExceptionLeftOpen ? "an exception left Open in the child" : report.How();
    // A value sent by a child that then ended with a nonzero status still fills code and members,
    // but does not count as reported.
    result.reported = report.value.has_value() && report.end.status == 0;
    if (report.value) {
        result.code = report.value->code;
        result.members = static_cast<size_t>(report.value->members);
    }
    return result;
}

void KitArchiveTest::SetUp() {
    tempDir_ = scratch_ / "tmp";
    // This fails if the directory already exists; mode 0700 keeps it private.
    ASSERT_EQ(mkdir(tempDir_.c_str(), 0700), 0);
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (hadTmpdir_) oldTmpdir_ = old;
    // The decompressed copies then land in tempDir_, where TempEntries lists them.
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
