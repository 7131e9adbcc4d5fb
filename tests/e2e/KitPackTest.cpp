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
// one and writes no kit.
TEST(KitPackTest, AFileNameThatIsNotUtf8IsRefusedByName) {
    const char* const kNames[] = {
        "a\xC0\xAF" "b",      // an overlong "/"
        "caf\xE9.tpl",        // a Latin-1 byte
        "cut\xE2\x82",        // a sequence cut off by the end of the name
        "\xED\xA0\x80x.cfg",  // an encoded surrogate
    };
    for (const std::string name : kNames) {
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "source/ok.txt", "packed\n");
        WriteFileBytes(scratch / ("source/sub/" + name), "not packed\n");
        const std::string kit = scratch / "osmerv8.oxd";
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
        EXPECT_FALSE(PathExists(kit));
    }
}

}  // namespace
}  // namespace e2e
