// Kits built to hurt the reader: lengths, counts and texts that claim more
// than the decompressed copy holds or far more than the tables need, records
// with tails of many megabytes, a kit that fills the temporary directory's
// file system, and opening a kit twice. Each must be refused or opened with
// bounded memory, and no decompressed copy may stay behind.
#include "kit/KitArchive.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/kit/KitArchiveFixture.h"

namespace kit_test {
namespace {

constexpr uint32_t kMiB = 1u << 20;
// The copy holds this many bytes after the fields of each hostile kit: far
// more than the child's memory limit lets the reader allocate.
constexpr uint32_t kBulk = 64 * kMiB;
// What the open may add to the child's address space: the copy buffer, the
// inflate state and small lists, with room to spare, but not the bulk.
constexpr uint64_t kHeadroom = 24 * kMiB;

// `head`, then `bulk` bytes made of `pattern` repeated (cut to fit), then
// `tail`, as one raw deflate stream written piece by piece.
void WriteBulkKit(const std::string& path, const std::string& head, const std::string& pattern, uint32_t bulk,
                  const std::string& tail = std::string()) {
    RawDeflateFile file(path, 1);
    file.Write(head);
    std::string piece;
    while (piece.size() + pattern.size() <= kMiB) piece += pattern;
    for (uint32_t left = bulk; left != 0;) {
        const uint32_t n = left < piece.size() ? left : static_cast<uint32_t>(piece.size());
        file.Write(piece.data(), n);
        left -= n;
    }
    file.Write(tail);
    file.Finish();
}

// A description record of four empty texts: the smallest there is.
std::string EmptyDescriptionRecord() {
    return KitBytes().U32(20).U32(0).U32(0).U32(0).U32(0).Str();
}

// A member record named "a", without extra bytes.
std::string SmallMemberRecord() {
    return KitBytes().U32(26).Text(u"a").U64(0).U32(0).U32(0).Str();
}

struct HostileKit {
    const char* what;
    std::function<void(const std::string& path)> write;
    FileErrorCode expected;
    size_t members;               // when the kit opens
    bool onlyUnderTheLimit = false;  // the code depends on the memory limit
};

const HostileKit kHostileKits[] = {
    {"record length of 1 GiB over a copy of 64 MiB",
     [](const std::string& path) {
         WriteBulkKit(path, KitBytes().U32(1).U32(1).U32(1u << 30).Text(u"en").Str(), std::string(1, '\0'), kBulk);
     },
     FileErrorInvalidData, 0},
    {"record length 4294967295 over a copy of 64 MiB",
     [](const std::string& path) {
         WriteBulkKit(path, KitBytes().U32(1).U32(1).U32(4294967295u).Str(), std::string(1, '\0'), kBulk);
     },
     FileErrorInvalidData, 0},
    {"text count past its record, inside a record of 64 MiB",
     [](const std::string& path) {
         WriteBulkKit(path, KitBytes().U32(1).U32(1).U32(4 + kBulk).U32(0x7FFFFFFF).Str(), std::string(1, '\0'),
                      kBulk - 4, KitBytes().U32(0).Str());
     },
     FileErrorInvalidData, 0},
    {"member name count past its record, inside a record of 64 MiB",
     [](const std::string& path) {
         WriteBulkKit(path, KitBytes().U32(1).U32(0).U32(1).U32(4 + kBulk).U32(0x7FFFFFFF).Str(),
                      std::string(1, 'n'), kBulk - 4);
     },
     FileErrorInvalidData, 0},
    {"description count above 65535, every record there",
     [](const std::string& path) {
         const uint32_t records = kBulk / 20;
         WriteBulkKit(path, KitBytes().U32(1).U32(records).Str(), EmptyDescriptionRecord(), records * 20,
                      KitBytes().U32(0).Str());
     },
     FileErrorInvalidData, 0},
    {"member count one above the records the copy holds",
     [](const std::string& path) {
         const uint32_t records = kBulk / 26;
         WriteBulkKit(path, KitBytes().U32(1).U32(0).U32(records + 1).Str(), SmallMemberRecord(), records * 26);
     },
     FileErrorInvalidData, 0},
    {"member count 4294967295 over records of 64 MiB",
     [](const std::string& path) {
         WriteBulkKit(path, KitBytes().U32(1).U32(0).U32(4294967295u).Str(), SmallMemberRecord(), kBulk / 26 * 26);
     },
     FileErrorInvalidData, 0},
    {"description with a tail of 64 MiB opens",
     [](const std::string& path) {
         const std::string fields = KitBytes().Text(u"en").Text(u"P").Text(u"V").Text(u"f").Str();
         const std::string member = KitBytes().U32(34).Text(u"a.txt").U64(0).U32(0).U32(3).Str();
         WriteBulkKit(path, KitBytes().U32(1).U32(1).U32(4 + static_cast<uint32_t>(fields.size()) + kBulk).Str() +
                      fields, std::string(1, '\xEE'), kBulk, KitBytes().U32(1).Str() + member + "abc");
     },
     FileErrorSuccess, 1},
    {"member with a tail of 64 MiB opens",
     [](const std::string& path) {
         WriteBulkKit(path, KitBytes().U32(1).U32(0).U32(1).U32(34 + kBulk).Text(u"a.txt").U64(0).U32(0).U32(3).Str(),
                      std::string(1, '\xEE'), kBulk, "abc");
     },
     FileErrorSuccess, 1},
    // Texts that the copy really holds are read, but memory may still run
    // out: that is reported like any other failure and leaves nothing.
    {"product text larger than the memory left",
     [](const std::string& path) {
         WriteBulkKit(path, KitBytes().U32(1).U32(1).U32(20 + kBulk).U32(0).U32(kBulk / 2).Str(), std::string("p\0", 2), kBulk,
                      KitBytes().U32(0).U32(0).U32(0).Str());
     },
     FileErrorInvalidParameter, 0, true},
};

TEST_F(KitArchiveTest, HostileKitsAreRefusedOrOpenedWithBoundedMemory) {
    for (const HostileKit& hostile : kHostileKits) {
        SCOPED_TRACE(hostile.what);
        if (hostile.onlyUnderTheLimit && !MemoryLimitApplies()) {
            std::printf("skipped under a sanitizer (no memory limit): %s\n", hostile.what);
            continue;
        }
        const std::string path = scratch_ / "osmerv8.oxd";
        hostile.write(path);
        const ChildOpen opened = OpenInChild(path, kHeadroom);
        EXPECT_TRUE(opened.reported) << opened.how;
        if (opened.reported) {
            EXPECT_EQ(opened.code, hostile.expected) << FileErrorName(opened.code);
            EXPECT_EQ(opened.members, hostile.members);
        }
        const std::vector<std::string> left = TempEntries();
        EXPECT_TRUE(left.empty()) << "the decompressed copy was left behind";
        for (const std::string& name : left) unlink((tempDir_ + "/" + name).c_str());
        unlink(path.c_str());
    }
}

TEST_F(KitArchiveTest, OpeningAgainClosesTheFirstCopy) {
    const std::string first = WriteKit(KitWithMembers({Member(u"a", "1"), Member(u"b", "2")}));
    KitArchive kit;
    ASSERT_EQ(kit.Open(Wide(first)), FileErrorSuccess);
    const std::vector<std::string> firstCopy = TempEntries();
    ASSERT_EQ(firstCopy.size(), 1u);

    KitFixture other = KitWithMembers({Member(u"c", "3")});
    other.descriptions = {Description(u"de", u"Produkt", u"Hersteller", u"d.html")};
    ASSERT_EQ(kit.Open(Wide(WriteKit(other))), FileErrorSuccess);
    const std::vector<std::string> secondCopy = TempEntries();
    ASSERT_EQ(secondCopy.size(), 1u) << "the first copy was left behind";
    ASSERT_EQ(kit.Members().size(), 1u);
    EXPECT_EQ(Units(kit.Members()[0].name), u"c");
    ASSERT_EQ(kit.Descriptions().size(), 1u);
    EXPECT_EQ(Units(kit.Descriptions()[0].language), u"de");
    ASSERT_EQ(kit.ExtractMember(0, Wide(scratch_ / "c")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "c"), "3");

    EXPECT_EQ(kit.Open(Wide(WriteKitBytes("not a kit"))), FileErrorInvalidData);
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_TRUE(kit.Members().empty());
    EXPECT_TRUE(kit.Descriptions().empty());
}

// A small file system of our own as the temporary directory, so that the
// decompressed copy runs out of room; skipped where mounting is refused.
class KitArchiveFullDiskTest : public KitArchiveTest {
protected:
    void SetUp() override {
        KitArchiveTest::SetUp();
        if (mount("tmpfs", tempDir_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount(tempDir_.c_str());
        KitArchiveTest::TearDown();
    }

private:
    bool mounted_ = false;
};

TEST_F(KitArchiveFullDiskTest, CopyThatFillsTheTemporaryDirectoryGivesDiskFull) {
    const std::string path = scratch_ / "osmerv8.oxd";
    // One member of 4 MiB of zeros: a kit of a few KiB whose copy cannot fit.
    KitFixture fixture = KitWithMembers({});
    KitFixtureMember member = Member(u"zeros.bin", "");
    member.size = 4 * kMiB;
    fixture.members = {member};
    WriteBulkKit(path, BuildKitTables(fixture), std::string(1, '\0'), 4 * kMiB);
    KitArchive kit;
    EXPECT_EQ(kit.Open(Wide(path)), FileErrorDiskFull);
    EXPECT_TRUE(kit.Members().empty());
    EXPECT_EQ(kit.Handle(), InvalidFileHandle);
    EXPECT_TRUE(TempEntries().empty()) << "the decompressed copy was left behind";
}

}  // namespace
}  // namespace kit_test
