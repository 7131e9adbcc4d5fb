// The sandbox of one installer run: its own home, temporary directory, kit
// directory and document opener.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/KitWriter.h"
#include "tests/support/KitMembers.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TreeSnapshot.h"

namespace e2e {

using testing_support::DirectoryEntry;
using testing_support::FileEntry;
using testing_support::SnapshotTree;
using testing_support::TreeEntry;
using testing_support::TreeSnapshot;

// A kit with one English description naming "readme.html" and these
// members (name with "\\" separators, content), all written at `modified`
// (Unix seconds).
struct KitFile {
    std::u16string name;
    std::string content;
};
KitFixture MakeKit(const std::vector<KitFile>& files, int64_t modified);

// A kit whose members and directories are named in the Latin, Cyrillic and
// CJK scripts (one of them above U+FFFF), beside "readme.html", all written
// at `modified`; and the tree that installing it gives.
KitFixture ScriptNamesKit(int64_t modified);
TreeSnapshot ScriptNamesTree(int64_t modified);

using testing_support::SetModified;

// Where the installer puts the default target and the launcher's main file
// below the home `home`.
inline std::string DefaultTargetIn(const std::string& home) { return home + "/.osmerv8/Osmer/osmerv8/tmplts"; }
inline std::string MainConfigPathIn(const std::string& home) { return home + "/.Osmer/osmboot/osmboot.cfg"; }

// A scratch directory laid out for one run:
//   home/  the user's home directory
//   tmp/   TMPDIR
//   kit/   the kit file "osmerv8.oxd" (and a copy of the installer when asked)
//   bin/   a stand-in for the desktop's document opener, which records each
//          call in opened.log
class InstallerSandbox {
public:
    InstallerSandbox();

    const std::string& Root() const { return scratch_.Path(); }
    std::string Home() const { return scratch_ / "home"; }
    std::string Tmp() const { return scratch_ / "tmp"; }
    std::string KitDirectory() const { return scratch_ / "kit"; }
    std::string KitPath() const { return KitDirectory() + "/osmerv8.oxd"; }
    // The template directory that a home without a usable configuration gets.
    std::string DefaultTarget() const { return DefaultTargetIn(Home()); }
    std::string MainConfigPath() const { return MainConfigPathIn(Home()); }
    std::string AltConfigPath() const { return Home() + "/.Osmer/osmboott/osmboot.cfg"; }
    // One line per call of the document opener: "open", then each argument
    // in brackets.
    std::string OpenerLogPath() const { return scratch_ / "opened.log"; }

    void WriteKit(const KitFixture& kit) const;
    void WriteKitBytes(const std::string& bytes) const;
    // Copies the installer into the kit directory, where it looks for its
    // kit when it is started without "usecwd"; returns the copy's path.
    std::string CopyInstallerBesideKit(const std::string& installer) const;

    // Puts a stand-in for the utility `name` into bin/, ahead of the real
    // one in PATH: its first call waits until ReleaseUtility() (at most a
    // minute, so nothing hangs), every call then runs the real utility. It
    // holds the installer's worker at a known point without any timing.
    void HoldUtility(const std::string& name) const;
    // True once the first call is waiting (or has waited).
    bool UtilityHeld() const;
    void ReleaseUtility() const;

    // The installer's environment: this process's, with HOME, TMPDIR, the
    // locale and PATH pointing into the sandbox, DISPLAY as it is here, and
    // no desktop or toolkit settings of the caller's session. The locale is
    // LC_ALL=C.UTF-8 alone: the caller's LANG, LANGUAGE and LC_* are left
    // out, so without LC_ALL the installer has no locale variable at all.
    std::vector<std::string> Environment() const;

private:
    testing_support::ScratchDirectory scratch_;
};

}  // namespace e2e
