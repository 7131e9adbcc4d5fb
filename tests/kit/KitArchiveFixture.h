// The fixture of the kit archive tests: a scratch directory with a private
// temporary directory (TMPDIR) for the decompressed copies, and helpers that
// write kits.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/WideString.h"
#include "kit/KitArchive.h"
#include "kit/KitWriter.h"
#include "tests/support/KitMembers.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/StringUnits.h"
#include "tests/support/TextHelpers.h"

namespace kit_test {

using testing_support::Description;
using testing_support::Member;
using testing_support::Units;
using testing_support::Wide;

// A table-form kit with one "en" description and the given members.
KitFixture KitWithMembers(std::vector<KitFixtureMember> members);

// What a kit opened in a child process reported.
struct ChildOpen {
    bool reported = false;  // the child sent its result and ended normally
    FileErrorCode code = 0;
    size_t members = 0;
    std::string how;        // how the child ended, for failure messages
};

// Opens `kitPath` with a new KitArchive in a forked child whose address space
// may grow by at most `headroomBytes` (when MemoryLimitApplies), destroys the
// kit there and reports the code of Open and the member count. Waits at most
// two minutes for the child, then kills it.
ChildOpen OpenInChild(const std::string& kitPath, uint64_t headroomBytes);

// False in sanitizer builds: their shadow memory and allocators make a limit
// on the address space meaningless, so OpenInChild sets none there.
bool MemoryLimitApplies();

class KitArchiveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the raw bytes of a kit file and returns its path.
    std::string WriteKitBytes(const std::string& bytes);
    // Writes a kit (one complete raw deflate stream) and returns its path.
    std::string WriteKit(const KitFixture& kit) {
        return WriteKitBytes(RawDeflate(BuildKitContainer(kit)));
    }
    // The entries of the private temporary directory.
    std::vector<std::string> TempEntries() const;

    testing_support::ScratchDirectory scratch_;
    std::string tempDir_;

private:
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
};

}  // namespace kit_test
