// The packing tool run as a program: the file names it refuses to pack.
#include <gtest/gtest.h>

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
        const std::string name = c.name;
        ScratchDirectory scratch;
        const std::string kit = scratch / "osmerv8.oxd";
        if (c.kitAlreadyThere) WriteFileBytes(kit, "the kit of an earlier run");
        WriteFileBytes(scratch / "source/ok.txt", "packed\n");
        WriteFileBytes(scratch / ("source/sub/" + name), "not packed\n");
        ChildProcess pack;
        std::string error;
        ASSERT_TRUE(pack.Start({KIT_PACK_EXECUTABLE, scratch / "source", kit}, ThisEnvironment(), scratch.Path(),
                               scratch / "output.log", error))
            << error;
        ASSERT_TRUE(pack.WaitForExit(Milliseconds(60000))) << "kit-pack did not end";

        EXPECT_TRUE(WIFEXITED(pack.WaitStatus()) && WEXITSTATUS(pack.WaitStatus()) == 2)
            << DescribeWaitStatus(pack.WaitStatus());
        const std::string output = ReadFileBytes(scratch / "output.log");
        EXPECT_NE(output.find("sub/" + name), std::string::npos) << output;
        if (c.kitAlreadyThere) {
            EXPECT_EQ(ReadFileBytes(kit), "the kit of an earlier run");
        } else {
            EXPECT_FALSE(PathExists(kit));
        }
        const std::vector<std::string> left = testing_support::ListDirectory(scratch.Path());
        const size_t expected = c.kitAlreadyThere ? 3 : 2;  // the source, the log and the old kit
        EXPECT_EQ(left.size(), expected) << "a partial kit was left beside its place";
    }
}

}  // namespace
}  // namespace e2e
