// Opening a kit: the decompression, both container forms, record lengths and
// extra bytes, offsets, refused kits and the life of the decompressed copy.
#include "kit/KitArchive.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "kit/StopRequest.h"
#include "tests/kit/KitArchiveFixture.h"
#include "tests/support/RunInChild.h"

namespace kit_test {
namespace {

using testing_support::IncompressibleBytes;

std::string Deflated(const KitFixture& kit) {
    return RawDeflate(BuildKitContainer(kit));
}

KitFixture WithDescription(const KitFixtureDescription& description) {
    KitFixture kit = KitWithMembers({Member(u"a.txt", "abc")});
    kit.descriptions = {description};
    return kit;
}

KitFixture WithMember(const KitFixtureMember& member) {
    return KitWithMembers({Member(u"first.txt", "1"), member});
}

KitFixture WithMemberName(const std::u16string& name) {
    return WithMember(Member(name, "x"));
}

KitFixture WithDescriptionFile(const std::u16string& file) {
    return WithDescription(Description(u"en", u"P", u"V", file));
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct RefusedKit {
    const char* what;
    std::function<std::string()> bytes;
    FileErrorCode expected;
};

// Kits that Open must refuse, each with the code it must return.
std::vector<RefusedKit> RefusedKits() {
    const KitFixture sample = KitWithMembers({Member(u"a.txt", "abc"), Member(u"b.txt", "defg")});
    const std::string container = BuildKitContainer(sample);
    const size_t tables = BuildKitTables(sample).size();
    auto descriptionLength = [](uint32_t length) {
        KitFixtureDescription d = Description(u"en", u"P", u"V", u"f");
        d.recordLength = length;
        return Deflated(WithDescription(d));
    };
    auto memberLength = [](uint32_t length) {
        KitFixtureMember m = Member(u"b.txt", "x");
        m.recordLength = length;
        return Deflated(WithMember(m));
    };
    std::vector<RefusedKit> kits = {
        {"empty kit file", [] { return std::string(); }, FileErrorInvalidData},
        {"gzip header before the stream",
         [=] { return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + RawDeflate(container) +
                      std::string(8, '\0'); },
         FileErrorInvalidData},
        {"reserved block type", [] { return std::string("\x07\x00\x12\x34", 4); }, FileErrorInvalidData},
        {"stream cut inside the description table",
         [=] { return RawDeflateUnfinished(container.substr(0, 12)); }, FileErrorInvalidData},
        {"stream cut inside the member table",
         [=] { return RawDeflateUnfinished(container.substr(0, tables - 3)); }, FileErrorInvalidData},
        {"stream cut inside formatFlag", [=] { return RawDeflateUnfinished(container.substr(0, 2)); },
         FileErrorInvalidData},
        {"description recordLength 0", [=] { return descriptionLength(0); }, FileErrorInvalidData},
        {"description recordLength 3", [=] { return descriptionLength(3); }, FileErrorInvalidData},
        {"description recordLength 19", [=] { return descriptionLength(19); }, FileErrorInvalidData},
        {"description recordLength 4294967295", [=] { return descriptionLength(4294967295u); }, FileErrorInvalidData},
        {"member recordLength 0", [=] { return memberLength(0); }, FileErrorInvalidData},
        {"member recordLength 23", [=] { return memberLength(23); }, FileErrorInvalidData},
        {"member recordLength 4294967295", [=] { return memberLength(4294967295u); }, FileErrorInvalidData},
        {"member name count past its record",
         [] {
             KitFixtureMember m = Member(u"b.txt", "x");
             m.nameCount = 1000;
             return Deflated(WithMember(m));
         },
         FileErrorInvalidData},
        {"member name count 4294967295",
         [] {
             KitFixtureMember m = Member(u"b.txt", "x");
             m.nameCount = 4294967295u;
             return Deflated(WithMember(m));
         },
         FileErrorInvalidData},
        {"description file text past its record",
         [] {
             KitFixtureDescription d = Description(u"en", u"P", u"V", u"file");
             d.recordLength = 20 + 2 * (2 + 1 + 1 + 4) - 2;
             return Deflated(WithDescription(d));
         },
         FileErrorInvalidData},
        {"short-form text count past the copy",
         [] { return RawDeflate(KitBytes().U32(0).U32(0x7FFFFFFF).Raw("ab").Str()); }, FileErrorInvalidData},
        {"short form without its third text", [] { return RawDeflate(KitBytes().U32(0).Text(u"P").Text(u"V").Str()); },
         FileErrorInvalidData},
        {"descriptionCount beyond the records",
         [] {
             KitFixture kit = KitWithMembers({});
             kit.descriptionCount = 3;
             return Deflated(kit);
         },
         FileErrorInvalidData},
        {"memberCount beyond the records",
         [] {
             KitFixture kit = KitWithMembers({Member(u"a", "1")});
             kit.memberCount = 5;
             return Deflated(kit);
         },
         FileErrorInvalidData},
        {"memberCount 4294967295 without records",
         [] {
             KitFixture kit = KitWithMembers({});
             kit.memberCount = 4294967295u;
             return Deflated(kit);
         },
         FileErrorInvalidData},
        {"member offset beyond 32-bit positions",
         [] {
             KitFixtureMember m = Member(u"b.txt", "x");
             m.offset = 0xFFFFFFF0u;
             return Deflated(WithMember(m));
         },
         FileErrorInvalidData},
        {"whole container, but no final block", [=] { return RawDeflateUnfinished(container); },
         FileErrorInvalidData},
    };
    // Members that reach past the decompressed data: the data area of
    // WithMember holds "1x", two bytes.
    struct PastTheData {
        const char* what;
        std::optional<uint32_t> offset;
        std::optional<uint32_t> size;
    };
    for (const PastTheData& past : {PastTheData{"member size one past the data", std::nullopt, 2u},
                                    PastTheData{"member size 4294967295", std::nullopt, 4294967295u},
                                    PastTheData{"empty member one past the data", 3u, 0u},
                                    PastTheData{"member offset past the data", 5u, 1u}}) {
        kits.push_back({past.what,
                        [past] {
                            KitFixtureMember m = Member(u"b.txt", "x");
                            m.offset = past.offset;
                            m.size = past.size;
                            return Deflated(WithMember(m));
                        },
                        FileErrorInvalidData});
    }
    // Names that would lead the file out of the target directory, or that
    // name no file at all.
    for (const std::u16string& name : {std::u16string(u""), std::u16string(u"/etc/passwd"),
                                       std::u16string(u"\\etc\\passwd"), std::u16string(u".."),
                                       std::u16string(u"..\\x"), std::u16string(u"a/../../x"),
                                       std::u16string(u"docs\\.."), std::u16string(u"docs\\"),
                                       std::u16string(u"docs/."), std::u16string(u"a\0b", 3)}) {
        kits.push_back({"unsafe member name", [name] { return Deflated(WithMemberName(name)); }, FileErrorInvalidData});
    }
    for (const char16_t* file : {u"/usr/share/doc", u"\\doc.html", u"..\\doc.html", u"docs/../../doc.html"}) {
        kits.push_back(
            {"unsafe description file", [file] { return Deflated(WithDescriptionFile(file)); }, FileErrorInvalidData});
    }
    return kits;
}

TEST_F(KitArchiveTest, RefusedKitsReturnTheirCodeAndLeaveNothing) {
    const long peakBefore = PeakResidentKiB();
    for (const RefusedKit& refused : RefusedKits()) {
        SCOPED_TRACE(refused.what);
        const std::string path = WriteKitBytes(refused.bytes());
        KitArchive kit;
        EXPECT_EQ(kit.Open(Wide(path)), refused.expected);
        EXPECT_TRUE(kit.Members().empty());
        EXPECT_TRUE(kit.Descriptions().empty());
        EXPECT_EQ(kit.Handle(), InvalidFileHandle);
        EXPECT_TRUE(TempEntries().empty());
    }
    // Lengths and counts are checked against the copy before anything of
    // their size is allocated.
    EXPECT_LT(PeakResidentKiB() - peakBefore, 64 * 1024);
}

// A download that stopped halfway: the tables came whole, half of the data
// did not. The kit is damaged at once, with stored blocks as with
// compressed ones, and leaves no copy; the whole kit opens and gives every
// member back.
TEST_F(KitArchiveTest, AKitCutAtHalfItsLengthIsDamaged) {
    const KitFixture fixture = KitWithMembers(
        {Member(u"first.bin", IncompressibleBytes(40000)), Member(u"docs\\second.bin", IncompressibleBytes(60000))});
    const std::string container = BuildKitContainer(fixture);
    for (const int level : {0, 6}) {
        SCOPED_TRACE(level == 0 ? "stored blocks" : "deflated blocks");
        const std::string whole = RawDeflate(container, level);
        ASSERT_GT(whole.size() / 2, BuildKitTables(fixture).size()) << "the cut must fall in the data";

        KitArchive cut;
        EXPECT_EQ(cut.Open(Wide(WriteKitBytes(whole.substr(0, whole.size() / 2)))), FileErrorInvalidData);
        EXPECT_TRUE(cut.Members().empty());
        EXPECT_EQ(cut.Handle(), InvalidFileHandle);
        EXPECT_TRUE(TempEntries().empty());

        KitArchive kit;
        ASSERT_EQ(kit.Open(Wide(WriteKitBytes(whole))), FileErrorSuccess);
        ASSERT_EQ(kit.Members().size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(kit.ExtractMember(i, Wide(scratch_ / "out")), FileErrorSuccess);
            EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "out"), fixture.members[i].content);
        }
    }
}

// A member may end exactly where the data ends, and an empty one may stand
// right there.
TEST_F(KitArchiveTest, MembersThatEndWithTheDataOpen) {
    KitFixture kit = KitWithMembers({Member(u"a.txt", "abc"), Member(u"b.txt", "defg"), Member(u"c.txt", "")});
    kit.members[2].offset = 7;  // "abc" and "defg": the end of the data
    KitArchive archive;
    ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
    ASSERT_EQ(archive.Members().size(), 3u);
    ASSERT_EQ(archive.ExtractMember(1, Wide(scratch_ / "b.txt")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "b.txt"), "defg");
    ASSERT_EQ(archive.ExtractMember(2, Wide(scratch_ / "c.txt")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "c.txt"), "");
}

TEST_F(KitArchiveTest, AcceptsNamesThatOnlyLookLikeDots) {
    KitFixture kit = KitWithMembers({Member(u"a..b", "1"), Member(u"..a\\b..", "2"), Member(u"./x/.../y", "3")});
    kit.descriptions = {Description(u"en", u"P", u"V", u"docs\\..readme")};
    KitArchive archive;
    ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
    ASSERT_EQ(archive.Members().size(), 3u);
    EXPECT_EQ(Units(archive.Members()[1].name), u"..a\\b..");
}

TEST_F(KitArchiveTest, MissingKitFileGivesNotFound) {
    KitArchive kit;
    EXPECT_EQ(kit.Open(Wide(scratch_ / "missing.oxd")), FileErrorNotFound);
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(KitArchiveTest, DecompressionReportsFileFailures) {
    const std::string kit = WriteKit(KitWithMembers({Member(u"a", std::string(100000, 'a'))}));
    struct Case {
        const char* what;
        std::string source;
        std::string destination;
        FileErrorCode expected;
    };
    for (const Case& c : {Case{"missing kit", scratch_ / "missing.oxd", scratch_ / "out", FileErrorNotFound},
                          Case{"destination in a missing directory", kit, scratch_ / "no/out", FileErrorNotFound},
                          Case{"destination below a plain file", kit, kit + "/out", FileErrorInvalidParameter},
                          Case{"write refused (device full)", kit, "/dev/full", FileErrorDiskFull}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KitArchive::InflateToFile(Wide(c.source), Wide(c.destination)), c.expected);
    }
    // A sysfs attribute reports a size of 4096 but holds a few dozen bytes:
    // a kit whose reads end before its size is damaged, and Open leaves no
    // copy of it.
    const std::string shortOfItsSize = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (testing_support::PathExists(shortOfItsSize)) {
        EXPECT_EQ(KitArchive::InflateToFile(Wide(shortOfItsSize), Wide(scratch_ / "out")), FileErrorInvalidData);
        KitArchive archive;
        EXPECT_EQ(archive.Open(Wide(shortOfItsSize)), FileErrorInvalidData);
        EXPECT_TRUE(TempEntries().empty());
    } else {
        std::printf("no %s here: the kit shorter than its size is not tried\n", shortOfItsSize.c_str());
    }
    ASSERT_EQ(KitArchive::InflateToFile(Wide(kit), Wide(scratch_ / "out")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "out"),
              BuildKitContainer(KitWithMembers({Member(u"a", std::string(100000, 'a'))})));
}

// Under a file size limit (ulimit -f) the installer ignores SIGXFSZ, so that
// a write past the limit fails: for the user that is a lack of room, like a
// full disk, and the part of the copy that was written goes.
TEST_F(KitArchiveTest, ACopyPastTheFileSizeLimitIsALackOfRoom) {
    const std::string kitPath = WriteKit(KitWithMembers({Member(u"a", std::string(1u << 20, 'a'))}));
    const auto report = testing_support::ReportFromChild<FileErrorCode>([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64u << 10, 64u << 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return FileErrorCode{~0u};
        KitArchive kit;
        return kit.Open(Wide(kitPath));
    });
    ASSERT_TRUE(report.value) << report.How();
    EXPECT_STREQ(FileErrorName(*report.value), FileErrorName(FileErrorDiskFull));
    EXPECT_TRUE(TempEntries().empty());
}

// A stop request ends the decompression before its next piece; the open
// fails with the cancel code and deletes the copy. Without one, the same kit
// opens.
TEST_F(KitArchiveTest, AStopRequestEndsTheDecompressionAndDeletesTheCopy) {
    const std::string kitPath = WriteKit(KitWithMembers({Member(u"a", std::string(4u << 20, 'a'))}));
    StopRequest stop;
    KitArchive kit;
    ASSERT_EQ(kit.Open(Wide(kitPath), &stop), FileErrorSuccess);
    ASSERT_EQ(kit.Close(), FileErrorSuccess);
    stop.Request(SIGTERM);
    EXPECT_EQ(kit.Open(Wide(kitPath), &stop), FileErrorCancelled);
    EXPECT_TRUE(kit.Members().empty());
    EXPECT_EQ(kit.Handle(), InvalidFileHandle);
    EXPECT_TRUE(TempEntries().empty());
}

// Reads up to `wanted` bytes from `fd`, waiting at most a minute for each
// piece. The count read; fewer at the end of the data or when nothing came.
size_t ReadWithin(int fd, std::string& into, size_t wanted) {
    char piece[65536];
    size_t done = 0;
    while (done < wanted) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 60000) != 1) break;
        const size_t ask = std::min(sizeof piece, wanted - done);
        const ssize_t got = read(fd, piece, ask);
        if (got <= 0) break;
        into.append(piece, static_cast<size_t>(got));
        done += static_cast<size_t>(got);
    }
    return done;
}

// A kit that shrinks while it is unpacked (a download still being written, a
// medium that goes away) is a damaged kit, not a reason to die. The copy is a
// named pipe that the test reads, so the unpacking runs in a child held at a
// known point: when the test has taken the first MiB of the copy, the child
// has read at most that, the pipe's capacity and one input and one output
// buffer of the kit, far less than the half of the kit that is then cut away.
TEST_F(KitArchiveTest, KitThatShrinksWhileItIsUnpackedIsDamaged) {
    constexpr size_t kMiB = size_t{1} << 20;
    static_assert(KitArchive::inflateInputSize + KitArchive::inflateOutputSize <= 4 * kMiB,
                  "the cut must lie beyond what the unpacking can have read ahead");
    // Stored blocks: the kit is as long as its content, whose bytes are all
    // told apart, so the copy shows exactly how far the unpacking came.
    const std::string content = IncompressibleBytes(16 * kMiB);
    const std::string container = BuildKitContainer(KitWithMembers({Member(u"big.bin", content)}));
    const std::string kitPath = WriteKitBytes(RawDeflate(container, 0));
    const std::string copyPath = scratch_ / "copy";
    ASSERT_EQ(mkfifo(copyPath.c_str(), 0600), 0);
    const int copy = open(copyPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(copy, 0);
    testing_support::ReportingChild<FileErrorCode> child([&] {
        close(copy);
        return KitArchive::InflateToFile(Wide(kitPath), Wide(copyPath));
    });
    ASSERT_TRUE(child.Started());

    std::string received;
    const bool reachedTheMark = ReadWithin(copy, received, kMiB) == kMiB;
    EXPECT_TRUE(reachedTheMark) << "the copy did not reach 1 MiB";
    ASSERT_EQ(truncate(kitPath.c_str(), static_cast<off_t>(8 * kMiB)), 0);
    // The child closes the copy when it returns or dies.
    while (ReadWithin(copy, received, container.size()) != 0) {
    }
    close(copy);
    const testing_support::ChildReport<FileErrorCode> report = child.Wait(60000);
    ASSERT_TRUE(report.end.Ended()) << report.How();
    ASSERT_FALSE(report.end.Signalled()) << "the unpacking: " << report.How();
    ASSERT_TRUE(report.value) << report.How();
    const FileErrorCode code = *report.value;
    EXPECT_EQ(code, FileErrorInvalidData) << FileErrorName(code);
    EXPECT_LE(received.size(), 8 * kMiB);
    EXPECT_TRUE(received == container.substr(0, received.size())) << "the copy is not the start of the content";
}

TEST_F(KitArchiveTest, KitFileOfFourGiBIsRefused) {
    const std::string path = WriteKitBytes(RawDeflate(BuildKitContainer(KitWithMembers({}))));
    ASSERT_EQ(truncate(path.c_str(), int64_t{1} << 32), 0);  // sparse: no disk is used
    KitArchive kit;
    EXPECT_EQ(kit.Open(Wide(path)), FileErrorInvalidData);
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(KitArchiveTest, ShortFormHoldsOneEnglishDescription) {
    KitFixture kit = KitWithMembers({Member(u"t\\a.txt", "abc")});
    kit.formatFlag = 0;
    kit.descriptions = {Description(u"de", u"Produkt", u"Hersteller", u"doc\\liesmich.html")};
    KitArchive archive;
    ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
    ASSERT_EQ(archive.Descriptions().size(), 1u);
    const KitDescription& d = archive.Descriptions()[0];
    EXPECT_EQ(Units(d.language), u"en");
    EXPECT_EQ(Units(d.product), u"Produkt");
    EXPECT_EQ(Units(d.vendor), u"Hersteller");
    EXPECT_EQ(Units(d.descriptionFile), u"doc\\liesmich.html");
    ASSERT_EQ(archive.Members().size(), 1u);
    EXPECT_EQ(Units(archive.Members()[0].name), u"t\\a.txt");
}

TEST_F(KitArchiveTest, AnyOtherFormatFlagSelectsTheTable) {
    for (uint32_t flag : {1u, 2u, 4294967295u}) {
        SCOPED_TRACE(flag);
        KitFixture kit = KitWithMembers({Member(u"a", "1")});
        kit.formatFlag = flag;
        kit.descriptions = {Description(u"de", u"Produkt", u"Hersteller", u"d.html"),
                            Description(u"en", u"Product", u"Vendor", u"e.html")};
        KitArchive archive;
        ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
        ASSERT_EQ(archive.Descriptions().size(), 2u);
        EXPECT_EQ(Units(archive.Descriptions()[0].language), u"de");
        EXPECT_EQ(Units(archive.Descriptions()[1].product), u"Product");
        EXPECT_EQ(archive.Members().size(), 1u);
    }
}

TEST_F(KitArchiveTest, EmptyTablesOpen) {
    struct Case {
        const char* what;
        uint32_t descriptions;
        uint32_t members;
    };
    for (const Case& c : {Case{"descriptionCount 0", 0, 1}, Case{"memberCount 0", 1, 0}, Case{"both 0", 0, 0}}) {
        SCOPED_TRACE(c.what);
        KitFixture kit = KitWithMembers({});
        kit.descriptions.resize(c.descriptions);
        for (uint32_t i = 0; i < c.members; ++i) kit.members.push_back(Member(u"m", "data"));
        KitArchive archive;
        ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
        EXPECT_EQ(archive.Descriptions().size(), c.descriptions);
        ASSERT_EQ(archive.Members().size(), c.members);
        // Without descriptions memberCount stands at offset 8, so the one
        // record (24 + 2 bytes) puts the data area at 38.
        if (c.descriptions == 0 && c.members == 1) {
            EXPECT_EQ(archive.Members()[0].offset, 38u);
        }
    }
}

TEST_F(KitArchiveTest, OffsetsCountFromTheDataArea) {
    // Short form with three empty texts: memberCount at 16, the record of a
    // one-unit name at 20 to 45, the data area at 46.
    struct Case {
        uint32_t stored;
        uint32_t absolute;
    };
    for (const Case& c : {Case{0, 46}, Case{10, 56}}) {
        KitFixtureMember member = Member(u"a", "");
        member.offset = c.stored;
        KitFixture kit;
        kit.formatFlag = 0;
        kit.members = {member};
        kit.trailingData = std::string(20, 'd');
        ASSERT_EQ(BuildKitTables(kit).size(), 46u);
        KitArchive archive;
        ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
        ASSERT_EQ(archive.Members().size(), 1u);
        EXPECT_EQ(archive.Members()[0].offset, c.absolute);
    }
}

TEST_F(KitArchiveTest, ExtraRecordBytesAreSkipped) {
    KitFixtureDescription first = Description(u"en", u"Product", u"Vendor", u"e.html");
    first.extraBytes = "123";
    KitFixture kit = KitWithMembers({Member(u"one.txt", "first content"), Member(u"two.txt", "second")});
    kit.descriptions = {first, Description(u"de", u"Produkt", u"Hersteller", u"d.html")};
    kit.members[0].extraBytes = std::string(5, '\xEE');
    kit.members[1].extraBytes = std::string(7, '\xEE');  // moves the data area by 7 bytes
    KitArchive archive;
    ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
    ASSERT_EQ(archive.Descriptions().size(), 2u);
    EXPECT_EQ(Units(archive.Descriptions()[1].vendor), u"Hersteller");
    ASSERT_EQ(archive.Members().size(), 2u);
    EXPECT_EQ(Units(archive.Members()[1].name), u"two.txt");
    const uint32_t dataArea = static_cast<uint32_t>(BuildKitTables(kit).size());
    EXPECT_EQ(archive.Members()[0].offset, dataArea);
    EXPECT_EQ(archive.Members()[1].offset, dataArea + 13);
    ASSERT_EQ(archive.ExtractMember(1, Wide(scratch_ / "two.txt")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "two.txt"), "second");
}

TEST_F(KitArchiveTest, BytesAfterTheStreamAreIgnored) {
    const KitFixture kit = KitWithMembers({Member(u"a.txt", "alpha"), Member(u"b.txt", "beta")});
    KitArchive archive;
    ASSERT_EQ(archive.Open(Wide(WriteKitBytes(Deflated(kit) + std::string(100000, 'z')))), FileErrorSuccess);
    ASSERT_EQ(archive.Members().size(), 2u);
    ASSERT_EQ(archive.ExtractMember(1, Wide(scratch_ / "b.txt")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "b.txt"), "beta");
}

TEST_F(KitArchiveTest, KitSpanningManyWindowsDecompressesWhole) {
    std::string content;
    for (uint32_t i = 0; content.size() < 300000; ++i) content += std::to_string(i * 2654435761u);
    KitArchive archive;
    const std::string kitPath = WriteKitBytes(RawDeflate(BuildKitContainer(KitWithMembers({Member(u"n", content)})), 0));
    ASSERT_EQ(archive.Open(Wide(kitPath)), FileErrorSuccess);
    ASSERT_EQ(archive.ExtractMember(0, Wide(scratch_ / "n")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "n"), content);
}

TEST_F(KitArchiveTest, DecompressedCopyLivesAsLongAsTheKit) {
    {
        KitArchive never;
        testing_support::WriteFileBytes(tempDir_ + "/qztother", "someone else's");
    }
    EXPECT_EQ(TempEntries(), std::vector<std::string>{"qztother"});  // a kit never opened deletes nothing
    unlink((tempDir_ + "/qztother").c_str());

    const std::string kitPath = WriteKit(KitWithMembers({Member(u"a", "1")}));
    {
        KitArchive archive;
        ASSERT_EQ(archive.Open(Wide(kitPath)), FileErrorSuccess);
        const std::vector<std::string> entries = TempEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rfind("qzt", 0), 0u);
        EXPECT_EQ(Units(archive.TempFile()), Units(Wide(tempDir_ + "/" + entries[0])));
        EXPECT_NE(archive.Handle(), InvalidFileHandle);
    }
    EXPECT_TRUE(TempEntries().empty());

    KitArchive closed;
    ASSERT_EQ(closed.Open(Wide(kitPath)), FileErrorSuccess);
    EXPECT_EQ(closed.Close(), FileErrorSuccess);
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_EQ(closed.Handle(), InvalidFileHandle);
}

// Tables of a few MiB are read through the copy buffer in several fills,
// which start wherever a field did not fit: inside a count, inside a text, at
// offsets that are multiples of no page size. Every record must come out
// whole, whatever the buffer's size or the system's page size.
TEST_F(KitArchiveTest, TablesLongerThanTheBufferAreReadWhole) {
    KitFixtureDescription description = Description(u"en", u"Product", u"Vendor", u"readme.html");
    description.extraBytes = std::string(KitArchive::bufferSize - 4093, '\xEE');  // an odd start for the members
    KitFixture kit = KitWithMembers({});
    kit.descriptions = {description};
    uint64_t tableBytes = 0;
    for (uint32_t i = 0; tableBytes < 3 * uint64_t{KitArchive::bufferSize}; ++i) {
        const std::u16string name = u"d\\" + std::u16string(1 + i % 301, static_cast<char16_t>(u'a' + i % 26)) +
                                    *KitTextFromUtf8(std::to_string(i));
        KitFixtureMember member = Member(name, i % 1000 == 0 ? std::to_string(i) : std::string());
        member.extraBytes = std::string(i % 7, '\xEE');
        tableBytes += 24 + 2 * name.size() + member.extraBytes.size();
        kit.members.push_back(member);
    }
    KitArchive archive;
    ASSERT_EQ(archive.Open(Wide(WriteKit(kit))), FileErrorSuccess);
    ASSERT_EQ(archive.Members().size(), kit.members.size());
    uint32_t dataOffset = static_cast<uint32_t>(BuildKitTables(kit).size());
    for (size_t i = 0; i < kit.members.size(); ++i) {
        const KitMember& member = archive.Members()[i];
        ASSERT_EQ(Units(member.name), kit.members[i].name) << "member " << i;
        ASSERT_EQ(member.offset, dataOffset) << "member " << i;
        ASSERT_EQ(member.size, kit.members[i].content.size()) << "member " << i;
        dataOffset += member.size;
    }
    const size_t last = (kit.members.size() - 1) / 1000 * 1000;
    ASSERT_EQ(archive.ExtractMember(last, Wide(scratch_ / "last")), FileErrorSuccess);
    EXPECT_EQ(testing_support::ReadFileBytes(scratch_ / "last"), std::to_string(last));

    // A record read on its own that is longer than the reader's own buffer.
    const std::u16string longName(5000, u'n');
    const std::string path = scratch_ / "record";
    WriteRawFile(path, "x" + KitBytes().U32(24 + 2 * 5000 + 4099).Text(longName).U64(7).U32(1).U32(2)
                                                  .Raw(std::string(4099, 't')).Str());
    FileHandle handle = InvalidFileHandle;
    ASSERT_EQ(OpenFileHandle(Wide(path), FileAccessRead, 0, FileOpenExisting, &handle, FileAttributeNormal),
              FileErrorSuccess);
    ASSERT_EQ(SeekFileHandle(handle, 1, 0), 1);
    KitMember member;
    EXPECT_EQ(member.Read(handle), FileErrorSuccess);
    EXPECT_EQ(Units(member.name), longName);
    EXPECT_EQ(member.size, 2u);
    EXPECT_EQ(SeekFileHandle(handle, 0, 1), static_cast<int64_t>(1 + 24 + 2 * 5000 + 4099));
    (void)CloseFileHandle(handle);
}

TEST_F(KitArchiveTest, SingleRecordReadsLeaveThePositionAfterTheRecord) {
    // A description with a tail, a member, then a record cut short, read one
    // by one from a position that is not the file's start.
    const std::string description =
        KitBytes().U32(20 + 2 * 7 + 5).Text(u"de").Text(u"P").Text(u"V").Text(u"f.h").Raw("tail!").Str();
    const std::string member = KitBytes().U32(24 + 2 * 3).Text(u"a\\b").U64(0x0123456789ABCDEFull).U32(7).U32(9).Str();
    const std::string path = scratch_ / "records";
    WriteRawFile(path, "xyz" + description + member + KitBytes().U32(30).Str());
    FileHandle handle = InvalidFileHandle;
    ASSERT_EQ(OpenFileHandle(Wide(path), FileAccessRead, 0, FileOpenExisting, &handle, FileAttributeNormal),
              FileErrorSuccess);
    ASSERT_EQ(SeekFileHandle(handle, 3, 0), 3);

    KitDescription d;
    ASSERT_EQ(d.Read(handle), FileErrorSuccess);
    EXPECT_EQ(Units(d.language), u"de");
    EXPECT_EQ(Units(d.descriptionFile), u"f.h");
    EXPECT_EQ(SeekFileHandle(handle, 0, 1), static_cast<int64_t>(3 + description.size()));
    KitMember m;
    ASSERT_EQ(m.Read(handle), FileErrorSuccess);
    EXPECT_EQ(Units(m.name), u"a\\b");
    EXPECT_EQ(m.lastWrite, 0x0123456789ABCDEFull);
    EXPECT_EQ(m.offset, 7u);
    EXPECT_EQ(m.size, 9u);
    const int64_t afterMember = SeekFileHandle(handle, 0, 1);
    EXPECT_EQ(afterMember, static_cast<int64_t>(3 + description.size() + member.size()));
    KitMember cut = m;
    EXPECT_EQ(cut.Read(handle), FileErrorInvalidData);
    EXPECT_EQ(Units(cut.name), u"a\\b") << "a failed read changes nothing";
    (void)CloseFileHandle(handle);
}

TEST_F(KitArchiveTest, UnwritableTempDirectoryGivesTempFileNotCreated) {
    const std::string kitPath = WriteKit(KitWithMembers({Member(u"a", "1")}));
    // Root may write anywhere: the open runs in a child without privileges,
    // for which the temporary directory can be found but not written.
    ASSERT_EQ(chmod(scratch_.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(tempDir_.c_str(), 0755), 0);
    const bool root = testing_support::RunningAsRoot();
    const int status = testing_support::RunInChild(
        [&] {
            if (!root && chmod(tempDir_.c_str(), 0555) != 0) return 2;
            KitArchive kit;
            return kit.Open(Wide(kitPath)) == FileErrorTempFileNotCreated ? 0 : 1;
        },
        testing_support::ChildIdentity::Unprivileged);
    chmod(tempDir_.c_str(), 0700);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(TempEntries().empty());
}

}  // namespace
}  // namespace kit_test
