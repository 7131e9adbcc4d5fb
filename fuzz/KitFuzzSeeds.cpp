// Writes the seed corpus of the kit fuzz target: small valid kits of both
// forms and broken ones (cut streams, bad record lengths, overrunning counts,
// trailing bytes, unsafe names), and hostile ones whose few KiB expand to
// megabytes (huge lengths and counts, long record tails), made with the
// fixture writer.
#include <cstdio>
#include <string>
#include <vector>

#include "kit/KitWriter.h"
#include "tests/support/KitMembers.h"

namespace {

using testing_support::Member;

// Both descriptions share the English texts and description file; the German one differs in
// language, product name and two extra bytes, and the second member carries extra bytes of its
// own, so the valid seeds already exercise records longer than their fields.
KitFixture SampleKit() {
    KitFixture kit;
    KitFixtureDescription en;
    en.product = u"Templates";
    en.vendor = u"Vendor";
    en.descriptionFile = u"docs\\readme.html";
    KitFixtureDescription de = en;
    de.language = u"de";
    de.product = u"Vorlagen";
    de.extraBytes = "xy";
    kit.descriptions = {en, de};
    kit.members = {Member(u"docs\\readme.html", "<html>read me</html>"),
                   Member(u"templates\\a.cfg", "key=value\nother=text\n"), Member(u"empty.txt", "")};
    kit.members[1].extraBytes = "extra";
    return kit;
}

// `head`, then `bulk` bytes of `pattern` repeated, then `tail`.
std::string Bulk(const std::string& head, const std::string& pattern, size_t bulk, const std::string& tail = "") {
    // Only whole copies of `pattern` are appended, so the bulk part is the largest multiple of the
    // pattern's size not above `bulk`; with a 26-byte pattern and bulk 26 × 80659 it is exactly
    // 80659 copies.
    std::string bytes = head;
    bytes.reserve(head.size() + bulk + tail.size());
    while (bytes.size() + pattern.size() <= head.size() + bulk) bytes += pattern;
    return bytes + tail;
}

// Kits whose tables claim far more than they hold, or hold far more than
// they need, each only a few KiB once compressed.
std::vector<std::pair<std::string, std::string>> HostileSeeds() {
    // 4 << 20 is 4194304 bytes; level 9 keeps each seed small while the decompressed data stays
    // this large.
    constexpr uint32_t bulk = 4u << 20;
    // Twenty bytes in all, as its own length field states: a length and four zero words.
    const std::string emptyDescription = KitBytes().U32(20).U32(0).U32(0).U32(0).U32(0).Str();
    const std::string smallMember = KitBytes().U32(26).Text(u"a").U64(0).U32(0).U32(0).Str();
    const std::string fields = KitBytes().Text(u"en").Text(u"P").Text(u"V").Text(u"f").Str();
    const std::string member = KitBytes().U32(34).Text(u"a.txt").U64(0).U32(0).U32(3).Str();
    const uint32_t descriptions = 100000;
    // 4194304 / 2 / 26 = 80659 copies of the 26-byte member; the count written is 80660, one more
    // than the copies that follow.
    const uint32_t members = bulk / 2 / 26;  // a repeated record compresses less well than zeros
    // Each seed's stated length or count covers its own fields: in "huge-text-count" 4 + bulk is
    // the length word, the count word and bulk − 4 zero bytes.
    return {
        {"huge-record-length",
         RawDeflate(Bulk(KitBytes().U32(1).U32(1).U32(1u << 30).Text(u"en").Str(), std::string(1, '\0'), bulk), 9)},
        {"huge-text-count",
         RawDeflate(Bulk(KitBytes().U32(1).U32(1).U32(4 + bulk).U32(0x7FFFFFFF).Str(), std::string(1, '\0'), bulk - 4,
                         KitBytes().U32(0).Str()), 9)},
        {"huge-description-count",
         RawDeflate(Bulk(KitBytes().U32(1).U32(descriptions).Str(), emptyDescription, size_t{20} * descriptions,
                         KitBytes().U32(0).Str()), 9)},
        {"member-count-past-the-copy",
         RawDeflate(Bulk(KitBytes().U32(1).U32(0).U32(members + 1).Str(), smallMember, size_t{26} * members), 9)},
        {"long-record-tail",
         RawDeflate(Bulk(KitBytes().U32(1).U32(1).U32(4 + static_cast<uint32_t>(fields.size()) + bulk).Str() + fields,
                         std::string(1, '\xEE'), bulk, KitBytes().U32(1).Str() + member + "abc"), 9)},
    };
}

}  // namespace

// Takes exactly one argument, the corpus directory; any other count prints the usage and returns
// 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: KitFuzzSeeds CORPUS_DIRECTORY\n");
        return 1;
    }
    const std::string dir = argv[1];
    const KitFixture sample = SampleKit();
    const std::string container = BuildKitContainer(sample);
    // The table bytes' size places the two cut seeds: half of it stops inside the tables, and ten
    // bytes past it stops after them.
    const size_t tables = BuildKitTables(sample).size();

    // Each variant copies the sample and breaks one field, so every broken seed differs from the
    // valid kit in one place only.
    KitFixture shortForm = sample;
    shortForm.formatFlag = 0;
    KitFixture noTables;
    KitFixture badDescriptionLength = sample;
    // 19 is one below the 20 bytes that a description record with empty fields takes.
    badDescriptionLength.descriptions[0].recordLength = 19;
    KitFixture badMemberLength = sample;
    // 4294967295 is the largest 32-bit value, as is the member count below.
    badMemberLength.members[0].recordLength = 4294967295u;
    KitFixture overrunningName = sample;
    overrunningName.members[2].nameCount = 1000;
    KitFixture tooManyMembers = sample;
    tooManyMembers.memberCount = 4294967295u;
    KitFixture unsafeName = sample;
    unsafeName.members[1].name = u"..\\..\\outside.cfg";
    KitFixture pastTheEnd = sample;
    pastTheEnd.members[0].size = 100000;

    // "stored-blocks" passes level 0 to the deflate writer, and "empty" is a zero-byte input.
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"table-form", RawDeflate(container)},
        {"short-form", RawDeflate(BuildKitContainer(shortForm))},
        {"stored-blocks", RawDeflate(container, 0)},
        {"no-tables", RawDeflate(BuildKitContainer(noTables))},
        {"cut-in-tables", RawDeflateUnfinished(container.substr(0, tables / 2))},
        {"cut-in-data", RawDeflateUnfinished(container.substr(0, tables + 10))},
        {"trailing-bytes", RawDeflate(container) + "trailing bytes"},
        {"description-length-19", RawDeflate(BuildKitContainer(badDescriptionLength))},
        {"member-length-max", RawDeflate(BuildKitContainer(badMemberLength))},
        {"overrunning-name", RawDeflate(BuildKitContainer(overrunningName))},
        {"too-many-members", RawDeflate(BuildKitContainer(tooManyMembers))},
        {"unsafe-name", RawDeflate(BuildKitContainer(unsafeName))},
        {"member-past-the-end", RawDeflate(BuildKitContainer(pastTheEnd))},
        {"empty", ""},
    };
    // Each seed becomes a file named after it in the given directory; the regular and hostile
    // names differ, so none overwrites another.
    for (const auto& seed : seeds) WriteRawFile(dir + "/" + seed.first, seed.second);
    for (const auto& seed : HostileSeeds()) WriteRawFile(dir + "/" + seed.first, seed.second);
    return 0;
}
