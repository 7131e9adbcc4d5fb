// Writes the seed corpus of the kit fuzz target: small valid kits of both
// forms and broken ones (cut streams, bad record lengths, overrunning counts,
// trailing bytes, unsafe names) made with the fixture writer.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/KitWriter.h"

using namespace testing_support;

namespace {

KitFixtureMember Member(const std::u16string& name, const std::string& content) {
    KitFixtureMember member;
    member.name = name;
    member.content = content;
    return member;
}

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: KitFuzzSeeds CORPUS_DIRECTORY\n");
        return 1;
    }
    const std::string dir = argv[1];
    const KitFixture sample = SampleKit();
    const std::string container = BuildKitContainer(sample);
    const size_t tables = BuildKitTables(sample).size();

    KitFixture shortForm = sample;
    shortForm.formatFlag = 0;
    KitFixture noTables;
    KitFixture badDescriptionLength = sample;
    badDescriptionLength.descriptions[0].recordLength = 19;
    KitFixture badMemberLength = sample;
    badMemberLength.members[0].recordLength = 4294967295u;
    KitFixture overrunningName = sample;
    overrunningName.members[2].nameCount = 1000;
    KitFixture tooManyMembers = sample;
    tooManyMembers.memberCount = 4294967295u;
    KitFixture unsafeName = sample;
    unsafeName.members[1].name = u"..\\..\\outside.cfg";
    KitFixture pastTheEnd = sample;
    pastTheEnd.members[0].size = 100000;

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
    for (const auto& seed : seeds) WriteRawFile(dir + "/" + seed.first, seed.second);
    return 0;
}
