#include "tests/kit/KitArchiveFixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

namespace kit_test {

WideString Wide(const std::string& ascii) {
    return Wide(std::u16string(ascii.begin(), ascii.end()));
}

WideString Wide(const std::u16string& text) {
    WideString result;
    result.Assign(text.data(), text.size());
    return result;
}

std::u16string Units(const WideString& text) {
    return std::u16string(text.Data(), text.Length());
}

KitFixtureMember Member(const std::u16string& name, const std::string& content) {
    KitFixtureMember member;
    member.name = name;
    member.content = content;
    return member;
}

KitFixtureDescription Description(const std::u16string& language, const std::u16string& product,
                                  const std::u16string& vendor, const std::u16string& file) {
    KitFixtureDescription description;
    description.language = language;
    description.product = product;
    description.vendor = vendor;
    description.descriptionFile = file;
    return description;
}

KitFixture KitWithMembers(std::vector<KitFixtureMember> members) {
    KitFixture kit;
    kit.descriptions.push_back(Description(u"en", u"Product", u"Vendor", u"readme.html"));
    kit.members = std::move(members);
    return kit;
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
    testing_support::WriteRawFile(path, bytes);
    return path;
}

std::vector<std::string> KitArchiveTest::TempEntries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(tempDir_.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace kit_test
