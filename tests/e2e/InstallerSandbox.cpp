// Sandbox layout and environment for the end-to-end tests.
#include "tests/e2e/InstallerSandbox.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/LocaleVariables.h"
#include "tests/support/UtilityHold.h"

// Environment walks this null-terminated list of "NAME=value" entries to copy the test program's
// own variables.
extern char** environ;

namespace e2e {

namespace {

// Variables of the caller's session that would let the installer or the
// toolkit read or write outside the sandbox, or change its language.
bool IsSessionVariable(const std::string& name) {
    // Locale variables are dropped so that the LC_ALL=C.UTF-8 that Environment adds alone decides
    // the language.
    if (testing_support::IsLocaleVariable(name)) {
        return true;
    }
    static const char* const kPrefixes[] = {"XDG_", "GTK", "DBUS_", "SESSION_MANAGER"};
    for (const char* prefix : kPrefixes) {
        // A prefix match: "GTK_THEME" and "GTK2_RC_FILES" both match "GTK", while a name shorter
        // than a prefix never does.
        if (name.compare(0, std::strlen(prefix), prefix) == 0) {
            return true;
        }
    }
    // Environment drops these and then sets each again with the sandbox's value, so the child sees
    // each name only once.
    static const char* const kNames[] = {"HOME", "TMPDIR", "PATH", "DISPLAY", "XAUTHORITY"};
    for (const char* exact : kNames) {
        if (name == exact) {
            return true;
        }
    }
    return false;
}

}  // namespace

KitFixture MakeKit(const std::vector<KitFile>& files, int64_t modified) {
    KitFixture kit;
    // Every kit gets this one English description; its members follow the order of `files`, all
    // with the same modification time.
    kit.descriptions.push_back(testing_support::Description(u"en", u"Office Forms", u"Example Vendor", u"readme.html"));
    for (const KitFile& file : files) {
        kit.members.push_back(testing_support::Member(file.name, file.content, modified));
    }
    return kit;
}

KitFixture ScriptNamesKit(int64_t modified) {
    return MakeKit({{u"readme.html", "<p>read me</p>\n"},
                    {u"été.tmpl", "Latin\n"},
                    {u"Письма\\Привет.cfg", "Cyrillic\n"},
                    {u"模板\\说明.txt", "CJK\n"},
                    {u"模板\\𠀋.txt", "CJK above U+FFFF\n"}},
                   modified);
}

// The tree that ScriptNamesKit installs: each backslash in a member name becomes a directory,
// which gets its own entry, e.g. "模板\说明.txt" gives "模板" and "模板/说明.txt".
TreeSnapshot ScriptNamesTree(int64_t modified) {
    return {
        {"readme.html", FileEntry("<p>read me</p>\n", modified)},
        {"été.tmpl", FileEntry("Latin\n", modified)},
        {"Письма", DirectoryEntry()},
        {"Письма/Привет.cfg", FileEntry("Cyrillic\n", modified)},
        {"模板", DirectoryEntry()},
        {"模板/说明.txt", FileEntry("CJK\n", modified)},
        {"模板/𠀋.txt", FileEntry("CJK above U+FFFF\n", modified)},
    };
}

InstallerSandbox::InstallerSandbox() {
    // "bin" comes first on the PATH that Environment builds, so the opener written below and any
    // held utility are found before the system's own.
    for (const char* directory : {"home", "tmp", "kit", "bin"}) {
        mkdir((scratch_ / directory).c_str(), 0755);
    }
    // Each call appends one line to the opener log, e.g. "xdg-open /k/readme.html" appends "open
    // [/k/readme.html]".
    const std::string opener = scratch_ / "bin/xdg-open";
    testing_support::WriteFileBytes(opener,
                                    "#!/bin/sh\n"
                                    "# Stands in for the desktop's document opener: records the call\n"
                                    "# as one line in one write, so that no reader sees half of it.\n"
                                    "line=open; for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                                    "printf '%s\\n' \"$line\" >> '" +
                                        OpenerLogPath() + "'\n");
    // Made executable so that the installer can run it through PATH.
    chmod(opener.c_str(), 0755);
}

void InstallerSandbox::WriteKit(const KitFixture& kit) const {
    WriteKitFile(KitPath(), kit);
}

void InstallerSandbox::WriteKitBytes(const std::string& bytes) const {
    WriteRawFile(KitPath(), bytes);
}

std::string InstallerSandbox::CopyInstallerBesideKit(const std::string& installer) const {
    const std::string copy = KitDirectory() + "/template-installer";
    testing_support::WriteFileBytes(copy, testing_support::ReadFileBytes(installer));
    chmod(copy.c_str(), 0755);
    return copy;
}

void InstallerSandbox::HoldUtility(const std::string& name) const {
    // The marker files "held" and "released" are the ones that UtilityHeld checks and
    // ReleaseUtility creates.
    testing_support::WriteHeldUtility(scratch_ / "bin", name, scratch_ / "held", scratch_ / "released");
}

bool InstallerSandbox::UtilityHeld() const { return testing_support::PathExists(scratch_ / "held"); }

void InstallerSandbox::ReleaseUtility() const { testing_support::WriteFileBytes(scratch_ / "released", ""); }

std::vector<std::string> InstallerSandbox::Environment() const {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // The name is the text before the first '='; an entry with no '=' is taken whole as the
        // name.
        if (!IsSessionVariable(entry.substr(0, entry.find('=')))) {
            environment.push_back(entry);
        }
    }
    const char* display = std::getenv("DISPLAY");
    const char* path = std::getenv("PATH");
    environment.push_back("HOME=" + Home());
    environment.push_back("TMPDIR=" + Tmp());
    environment.push_back("LC_ALL=C.UTF-8");
    // DISPLAY is kept from the caller so the installer can reach the test's X server; it is empty
    // when the caller has none.
    environment.push_back("DISPLAY=" + std::string(display != nullptr ? display : ""));
    // E.g. a caller PATH of "/usr/bin" gives "PATH=<scratch>/bin:/usr/bin"; with no PATH set,
    // "/usr/bin:/bin" follows the sandbox's bin.
    environment.push_back("PATH=" + (scratch_ / "bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    return environment;
}

}  // namespace e2e
