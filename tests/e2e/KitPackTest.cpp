// The packing tool run as a program: the file names it refuses to pack.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

extern char** environ;

namespace e2e {
namespace {

using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::ScratchDirectory;
using testing_support::WriteFileBytes;

std::vector<std::string> ThisEnvironment() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.push_back(*variable);
    }
    return environment;
}

// Runs kit-pack on scratch/source, where the test has put its files, into
// scratch/osmerv8.oxd, and expects a refusal: exit status 2, a message that
// names `shown` (relative to the source), and no kit written. A kit that was
// already there stays as it was, and no partial kit is left beside it.
void ExpectRefused(const ScratchDirectory& scratch, const std::string& shown, bool kitAlreadyThere) {
    const std::string kit = scratch / "osmerv8.oxd";
    if (kitAlreadyThere) WriteFileBytes(kit, "the kit of an earlier run");
    ChildProcess pack;
    std::string error;
    ASSERT_TRUE(pack.Start({KIT_PACK_EXECUTABLE, scratch / "source", kit}, ThisEnvironment(), scratch.Path(),
                           scratch / "output.log", error))
        << error;
    ASSERT_TRUE(pack.WaitForExit(Milliseconds(60000))) << "kit-pack did not end";

    EXPECT_TRUE(WIFEXITED(pack.WaitStatus()) && WEXITSTATUS(pack.WaitStatus()) == 2)
        << DescribeWaitStatus(pack.WaitStatus());
    const std::string output = ReadFileBytes(scratch / "output.log");
    EXPECT_NE(output.find(shown), std::string::npos) << output;
    if (kitAlreadyThere) {
        EXPECT_EQ(ReadFileBytes(kit), "the kit of an earlier run");
    } else {
        EXPECT_FALSE(PathExists(kit));
    }
    const std::vector<std::string> left = testing_support::ListDirectory(scratch.Path());
    const size_t expected = kitAlreadyThere ? 3 : 2;  // the source, the log and the old kit
    EXPECT_EQ(left.size(), expected) << "a partial kit was left beside its place";
}

// A member name is UTF-16 in the kit: a file name whose bytes are not UTF-8
// has no member name that would give it back, so the tool refuses to guess
// one and writes no kit. A kit that was already there stays as it was.
TEST(KitPackTest, AFileNameThatIsNotUtf8IsRefusedByName) {
    struct Case {
        const char* name;
        bool kitAlreadyThere;
    };
    const Case kCases[] = {
        {"a\xC0\xAF" "b", false},      // an overlong "/"
        {"caf\xE9.tpl", true},         // a Latin-1 byte
        {"cut\xE2\x82", false},        // a sequence cut off by the end of the name
        {"\xED\xA0\x80x.cfg", true},  // an encoded surrogate
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
        const std::string name = c.name;
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "source/ok.txt", "packed\n");
        WriteFileBytes(scratch / ("source/sub/" + name), "not packed\n");
        ExpectRefused(scratch, "sub/" + name, c.kitAlreadyThere);
    }
}

// A kit separates the components of a member name with "\": a file or
// directory whose own name holds one would come out as another path (or
// two files as one), so the tool names it and writes no kit.
TEST(KitPackTest, ANameHoldingABackslashIsRefusedByName) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // below the source, "/" separators
        std::string emptyDirectory;      // made below the source when not empty
        std::string shown;
        bool kitAlreadyThere;
    };
    const Case kCases[] = {
        {"a file", {"ok.txt", "sub/a\\b.txt"}, "", "sub/a\\b.txt", false},
        {"a file beside the file it would become", {"a/b.txt", "a\\b.txt"}, "", "a\\b.txt", true},
        {"a directory", {"ok.txt", "docs\\old/readme.txt"}, "", "docs\\old", false},
        {"an empty directory", {"ok.txt"}, "empty\\dir", "empty\\dir", false},
        {"the name only a backslash", {"ok.txt", "sub/\\"}, "", "sub/\\", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        for (const std::string& file : c.files) WriteFileBytes(scratch / ("source/" + file), "content of " + file);
        if (!c.emptyDirectory.empty()) {
            ASSERT_EQ(mkdir((scratch / ("source/" + c.emptyDirectory)).c_str(), 0755), 0);
        }
        ExpectRefused(scratch, c.shown, c.kitAlreadyThere);
    }
}

}  // namespace
}  // namespace e2e
