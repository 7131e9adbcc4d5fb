// The silent mode of the real installer: it installs into the target that
// the start-up checks choose, records it, and ends by itself.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/InstallerTestFixture.h"

namespace e2e {
namespace {

using testing_support::PathExists;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

KitFixture FormsKit() {
    return MakeKit({{u"readme.html", "<html><body>Office forms</body></html>\n"},
                    {u"forms\\invoice.tpl", "Invoice=%NUMBER%\nTotal=%SUM%\n"},
                    {u"forms\\letters\\letter.tpl", "Dear %NAME%,\n"},
                    {u"settings.cfg", "PageSize=A4\n"}},
                   kMemberTime);
}

TEST_F(InstallerTest, SilentInstallFillsTheDefaultTargetAndRecordsIt) {
    sandbox.WriteKit(FormsKit());
    const std::string target = sandbox.DefaultTarget();
    // An older copy is replaced; a newer one is the user's and stays.
    WriteFileBytes(target + "/forms/invoice.tpl", "old invoice\n");
    SetModified(target + "/forms/invoice.tpl", kMemberTime - 100);
    WriteFileBytes(target + "/settings.cfg", "PageSize=Letter\n");
    SetModified(target + "/settings.cfg", kMemberTime + 100);

    StartInstaller({"-S"}, KitPlace::BesideExecutable);
    ExpectEndsWithStatusZero();

    const TreeSnapshot expected = {
        {"readme.html", FileEntry("<html><body>Office forms</body></html>\n", kMemberTime)},
        {"forms", DirectoryEntry()},
        {"forms/invoice.tpl", FileEntry("Invoice=%NUMBER%\nTotal=%SUM%\n", kMemberTime)},
        {"forms/letters", DirectoryEntry()},
        {"forms/letters/letter.tpl", FileEntry("Dear %NAME%,\n", kMemberTime)},
        {"settings.cfg", FileEntry("PageSize=Letter\n", kMemberTime + 100)},
    };
    EXPECT_EQ(SnapshotTree(target), expected);
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), "ConfigurationTemplatesLocation=" + target + "\n");
    EXPECT_FALSE(PathExists(sandbox.AltConfigPath()));
    // Neither the decompressed kit nor the backup directory is left behind,
    // and nothing lands beside the kit.
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
    TreeSnapshot besideKit = SnapshotTree(sandbox.KitDirectory());
    EXPECT_EQ(besideKit.size(), 2u) << "expected only the kit and the installer copy";
    EXPECT_FALSE(PathExists(sandbox.OpenerLogPath())) << "silent mode opens no document";
}

// The installer finds the kit beside its own executable however long the
// executable's path is.
TEST_F(InstallerTest, SilentInstallFromAPathLongerThan260Bytes) {
    const std::string deep = sandbox.Root() + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                             std::string(100, 'c');
    ASSERT_GT(deep.size(), 300u);
    const std::string copy = deep + "/template-installer";
    WriteFileBytes(copy, ReadFileBytes(INSTALLER_EXECUTABLE));  // also makes the directories
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    WriteKitFile(deep + "/osmerv8.oxd", FormsKit());

    std::string error;
    ASSERT_TRUE(installer.Start({copy, "-S"}, sandbox.Environment(), sandbox.Root(), sandbox.Root() + "/installer.log",
                                error))
        << error;
    ExpectEndsWithStatusZero();

    EXPECT_EQ(ReadFileBytes(sandbox.DefaultTarget() + "/forms/letters/letter.tpl"), "Dear %NAME%,\n");
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()),
              "ConfigurationTemplatesLocation=" + sandbox.DefaultTarget() + "\n");
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
}

TEST_F(InstallerTest, SilentInstallOfAKitPackedFromADirectoryReproducesIt) {
    // The packing tool and the installer agree on the format: the installed
    // tree is the packed one, with the times the tool was given.
    const std::string source = sandbox.Root() + "/source";
    WriteFileBytes(source + "/doc/readme.html", "<p>read me</p>\n");
    WriteFileBytes(source + "/reports/monthly.tmpl", "title = Monthly report\n");
    WriteFileBytes(source + "/top.cfg", std::string("binary\0bytes\xff\n", 14));
    const CommandResult pack = RunCommand({KIT_PACK_EXECUTABLE, "--time", std::to_string(kMemberTime), "--description",
                                           "en", "Packed", "Vendor", "doc/readme.html", source, sandbox.KitPath()},
                                          kRunLimit);
    ASSERT_TRUE(pack.ended && pack.status == 0) << DescribeWaitStatus(pack.status);

    StartInstaller({"-S"});
    ExpectEndsWithStatusZero();

    TreeSnapshot expected = SnapshotTree(source);
    for (auto& [path, entry] : expected) {
        if (entry.kind == TreeEntry::Kind::File) {
            entry.modified = kMemberTime;
        }
        entry.mode.reset();  // a kit holds no modes
    }
    EXPECT_EQ(SnapshotTree(sandbox.DefaultTarget()), expected);
}

// The configuration files before and after a silent run. In the texts,
// {D} is a listed directory that can be written, {U} one that cannot (its
// parent is a regular file) and {T} the default target. The entry "tmpl" is
// a relative path: the installer's current directory (the kit's) holds a
// writable directory "tmpl", which must stay empty.
struct ConfigurationCase {
    const char* name;
    std::optional<std::string> mainBefore;
    std::optional<std::string> altBefore;
    const char* target;  // "{D}" or "{T}"
    std::optional<std::string> mainAfter;
    std::optional<std::string> altAfter;
};

// Names the case in test output.
void PrintTo(const ConfigurationCase& c, std::ostream* out) { *out << c.name; }

const ConfigurationCase kConfigurationCases[] = {
    {"MainFileFirstWritableEntryMovesToTheHead",
     "Other=1\nConfigurationTemplatesLocation={U}\nConfigurationTemplatesLocation={D}\nOther=2\n",
     std::nullopt, "{D}",
     "Other=1\nOther=2\nConfigurationTemplatesLocation={D}\nConfigurationTemplatesLocation={U}\n",
     std::nullopt},
    {"MainFileWithoutWritableEntryUsesTheDefault", "ConfigurationTemplatesLocation={U}\n", std::nullopt, "{T}",
     "ConfigurationTemplatesLocation={T}\nConfigurationTemplatesLocation={U}\n", std::nullopt},
    {"AlternateFileAloneIsTheOnlyFileWritten", std::nullopt, "ConfigurationTemplatesLocation={D}\n", "{D}",
     std::nullopt, "ConfigurationTemplatesLocation={D}\n"},
    {"BothFilesGetTheListOfTheMainFileFirst", "ConfigurationTemplatesLocation={D}\n",
     "ConfigurationTemplatesLocation={U}\n", "{D}", "ConfigurationTemplatesLocation={D}\n",
     "ConfigurationTemplatesLocation={D}\nConfigurationTemplatesLocation={U}\n"},
    {"RelativeEntryIsSkippedAndStaysListed",
     "ConfigurationTemplatesLocation=tmpl\nConfigurationTemplatesLocation={D}\n", std::nullopt, "{D}",
     "ConfigurationTemplatesLocation={D}\nConfigurationTemplatesLocation=tmpl\n", std::nullopt},
    {"OnlyARelativeEntryUsesTheDefault", "ConfigurationTemplatesLocation=tmpl\n", std::nullopt, "{T}",
     "ConfigurationTemplatesLocation={T}\nConfigurationTemplatesLocation=tmpl\n", std::nullopt},
};

class SilentConfigurationTest : public InstallerTest,
                                public ::testing::WithParamInterface<ConfigurationCase> {
protected:
    std::string Expand(std::string text) const {
        const std::pair<const char*, std::string> names[] = {
            {"{D}", sandbox.Root() + "/listed"},
            {"{U}", sandbox.Root() + "/plain-file/templates"},
            {"{T}", sandbox.DefaultTarget()},
        };
        for (const auto& [name, value] : names) {
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
                text.replace(at, std::string(name).size(), value);
            }
        }
        return text;
    }
};

TEST_P(SilentConfigurationTest, InstallsIntoTheChosenDirectoryAndSavesTheList) {
    const ConfigurationCase& c = GetParam();
    sandbox.WriteKit(FormsKit());
    mkdir((sandbox.Root() + "/listed").c_str(), 0755);
    WriteFileBytes(sandbox.Root() + "/plain-file", "not a directory\n");
    const std::string relative = sandbox.KitDirectory() + "/tmpl";
    mkdir(relative.c_str(), 0755);
    if (c.mainBefore) {
        WriteFileBytes(sandbox.MainConfigPath(), Expand(*c.mainBefore));
    }
    if (c.altBefore) {
        WriteFileBytes(sandbox.AltConfigPath(), Expand(*c.altBefore));
    }

    StartInstaller({"-S"});
    ExpectEndsWithStatusZero();

    const std::string target = Expand(c.target);
    EXPECT_EQ(ReadFileBytes(target + "/forms/letters/letter.tpl"), "Dear %NAME%,\n");
    const std::string other = Expand(std::string(c.target) == "{D}" ? "{T}" : "{D}");
    EXPECT_FALSE(PathExists(other + "/settings.cfg")) << "installed into " << other << " as well";
    EXPECT_EQ(SnapshotTree(relative), TreeSnapshot()) << "installed relative to the current directory";
    if (c.mainAfter) {
        EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), Expand(*c.mainAfter));
    } else {
        EXPECT_FALSE(PathExists(sandbox.MainConfigPath()));
    }
    if (c.altAfter) {
        EXPECT_EQ(ReadFileBytes(sandbox.AltConfigPath()), Expand(*c.altAfter));
    } else {
        EXPECT_FALSE(PathExists(sandbox.AltConfigPath()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentConfigurationTest, ::testing::ValuesIn(kConfigurationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names in any script install also without a locale: the C locale's
// plain-ASCII encoding is taken as UTF-8, so the members, a target path that
// is not ASCII and the launcher file keep their UTF-8 bytes, and bytes that
// are no UTF-8 at all still come back as they were.
enum class TargetFrom {
    Home,    // the default target in a home whose path is named so
    Listed,  // the launcher file lists it, and it can be written
};
struct ScriptNamesCase {
    const char* name;
    std::vector<std::string> environmentChanges;
    TargetFrom from;
    std::string directoryName;  // the home or the listed directory, in the sandbox
};

// Names the case in test output.
void PrintTo(const ScriptNamesCase& c, std::ostream* out) { *out << c.name; }

const ScriptNamesCase kScriptNamesCases[] = {
    {"NoLocaleDefaultTargetInAHome", {kNoLocale}, TargetFrom::Home, "Домашняя ü"},
    {"NoLocaleListedTarget", {kNoLocale}, TargetFrom::Listed, "Шаблоны ü 模板"},
    {"PosixLocaleListedTarget", {kNoLocale, "LANG=POSIX"}, TargetFrom::Listed, "Шаблоны ü 模板"},
    {"NoLocaleListedTargetWithBytesThatAreNoUtf8", {kNoLocale}, TargetFrom::Listed, "Шаблоны \xff\xfe\xc3"},
    {"Utf8LocaleListedTarget", {kNoLocale, "LANG=C.UTF-8"}, TargetFrom::Listed, "Шаблоны ü 模板"},
    {"Utf8LocaleDefaultTargetInAHome", {kNoLocale, "LANG=C.UTF-8"}, TargetFrom::Home, "Домашняя ü"},
};

class SilentScriptNamesTest : public InstallerTest, public ::testing::WithParamInterface<ScriptNamesCase> {};

TEST_P(SilentScriptNamesTest, MembersNamedInAnyScriptInstallIntoATargetNamedInAnyScript) {
    const ScriptNamesCase& c = GetParam();
    sandbox.WriteKit(ScriptNamesKit(kMemberTime));
    environmentChanges = c.environmentChanges;
    const std::string directory = sandbox.Root() + "/" + c.directoryName;
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    std::string target = directory;
    std::string config = sandbox.MainConfigPath();
    if (c.from == TargetFrom::Home) {
        environmentChanges.push_back("HOME=" + directory);
        target = DefaultTargetIn(directory);
        config = MainConfigPathIn(directory);
    } else {
        WriteFileBytes(config, "ConfigurationTemplatesLocation=" + target + "\n");
    }

    StartInstaller({"-S"});
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(target), ScriptNamesTree(kMemberTime));
    EXPECT_EQ(ReadFileBytes(config), "ConfigurationTemplatesLocation=" + target + "\n");
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentScriptNamesTest, ::testing::ValuesIn(kScriptNamesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, SilentRunWhoseTargetIsCleanedAwayAsksAndInstallsNothing) {
    // A writable listed directory whose path holds "http://" is dropped by
    // the start-up clean-up; silent mode must then not install relative to
    // the current directory.
    sandbox.WriteKit(FormsKit());
    const std::string listed = sandbox.Root() + "/web/http://templates";
    mkdir((sandbox.Root() + "/web").c_str(), 0755);
    mkdir((sandbox.Root() + "/web/http:").c_str(), 0755);
    mkdir(listed.c_str(), 0755);
    const std::string config = "ConfigurationTemplatesLocation=" + listed + "\n";
    WriteFileBytes(sandbox.MainConfigPath(), config);

    StartInstaller({"-S"});
    XWindow box;
    ASSERT_TRUE(WaitForMessageBox(box));
    x.Key(box, "Return");
    ExpectEndsWithStatusZero();

    EXPECT_EQ(SnapshotTree(sandbox.KitDirectory()).size(), 1u) << "something was installed beside the kit";
    EXPECT_EQ(SnapshotTree(listed), TreeSnapshot());
    EXPECT_FALSE(PathExists(sandbox.DefaultTarget()));
    EXPECT_EQ(ReadFileBytes(sandbox.MainConfigPath()), config);
    EXPECT_EQ(SnapshotTree(sandbox.Tmp()), TreeSnapshot());
}

}  // namespace
}  // namespace e2e
