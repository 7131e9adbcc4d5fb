#include "app/CInstallerDlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/MessageBox.h"
#include "app/ShutdownGuard.h"
#include "app/WizardPages.h"
#include "core/FailureReport.h"
#include "core/FileFinder.h"
#include "core/FileOperations.h"
#include "core/TextConversion.h"
#include "core/Utf8Conversion.h"
#include "launcher/LauncherConfig.h"
#include "launcher/UserDirectories.h"
#include "localization/LanguageRegistry.h"

namespace {

bool PathExists(const WideString& path) {
    FileFinder finder;
    return finder.FindFirst(path);
}

// How the temporary directory is named in a line on standard error.
std::string TempDirectorySubject() {
    WideString directory;
    (void)GetTempDirectory(directory);  // never fails
    std::string text = WideToNarrow(directory).Data();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return "TMPDIR " + text;
}

// Too little room for the kit, in words: "1048576 bytes free, the kit needs
// 1843200 (three times its size)".
std::string RoomShortfall(uint64_t kitSize, uint64_t freeSpace) {
    static_assert(kKitRoomFactor == 3, "the line says \"three times\"");
    return std::to_string(freeSpace) + " bytes free, the kit needs " + std::to_string(RoomNeededForKit(kitSize)) +
           " (three times its size)";
}

// The system's reason why `path` cannot be found.
std::string MissingReason(const WideString& path) {
    struct stat entry;
    return stat(WideToNarrow(path).Data(), &entry) != 0 ? SystemErrorText(errno) : "not found";
}

// The link text of the running executable, however long; empty when it
// cannot be read (the reason is then noted).
NarrowString ReadExecutableLink() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            NoteSystemFailure(length < 0 ? errno : ENOENT);
            return NarrowString();
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            NarrowString link;
            link.Assign(buffer.data(), static_cast<uint64_t>(length));
            return link;
        }
        // The text may have been cut: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

CInstallerDlg::CInstallerDlg(int32_t argc, char** argv, bool silent, const NarrowString& title,
                             const WideString& language, bool useCwd)
    : silent(silent),
      status(ShutdownGuard::ProcessStopRequest()),
      language(language),
      useCwd(useCwd),
      argc(argc),
      argv(argv),
      title(title) {
    // The status, the kit (with its 1 MiB copy buffer) and the worker have
    // been set up by their own constructors.
    ShutdownGuard::Watch(&worker, &kit);
    gtk_init(&this->argc, &this->argv);
    ShutdownGuard::InstallDisplayLossHandler();
    status.SetProgress(0, LoadResourceString("IDS_PREPARECOPY"), 0);
}

CInstallerDlg::~CInstallerDlg() {
    // The worker reads the status and the kit until it ends (also during a
    // rollback after the error is already shown), so it is waited for before
    // any member goes.
    ShutdownGuard::Watch(nullptr, nullptr);
    worker.Join();
}

WideString CInstallerDlg::GetTitle() { return Utf8ToWide(title); }

void CInstallerDlg::Run() {
    if (!PrepareSetup()) {
        return;
    }
    CreateMainWindow();
    ShowWelcomePage();
    if (!silent) {
        gtk_main();
        return;
    }
    // The clean-up can leave no target at all; nothing may ever be installed
    // relative to the current directory. The checks that the directory page
    // makes on Next hold here too.
    if (const char* refusal = TargetRefusalKey(targetDir)) {
        // The run fails before it begins: it says so as a failed run does.
        // The clean-up has removed every line break, so a target that is not
        // usable is an empty one.
        if (std::strcmp(refusal, "IDS_ERROR_NOTARGET") == 0) {
            ReportFailure(WideToNarrow(targetDir).Data(), "not an absolute path");
        } else {
            ReportFailure("", "no target directory");
        }
        ShowMessageBox(this, LoadResourceString(refusal), kNoticeBoxFlags);
        return;
    }
    RunInstallation();
}

WideString CInstallerDlg::LocateKitFile() const {
    NarrowString directory;
    if (useCwd) {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            NoteSystemFailure(errno);
            return WideString();
        }
        directory = MakeNarrowString(cwd);
        std::free(cwd);
    } else {
        const NarrowString link = ReadExecutableLink();
        if (link.IsEmpty()) {
            return WideString();
        }
        directory = DirectoryOfLink(link);
    }
    return KitPathInDirectory(directory);
}

bool CInstallerDlg::FailSetup(const char* messageKey) {
    ShowMessageBox(this, LoadResourceString(messageKey), kErrorBoxFlags);
    return false;
}

bool CInstallerDlg::PrepareSetup() {
    // Each failed check writes one line on standard error, naming what it
    // failed on and why, beside its box.
    ClearFailureReason();
    const WideString located = LocateKitFile();
    if (located.IsEmpty()) {
        ReportFailure("osmerv8.oxd", FailureReason("its directory is not known"));
        return FailSetup("IDS_ERROR_NOSOURCE");
    }
    if (!PathExists(located)) {
        ReportFailure(WideToNarrow(located).Data(), MissingReason(located));
        return FailSetup("IDS_ERROR_NOSOURCE");
    }
    kitPath = located;

    altConfigExists = PathExists(GetAltLauncherConfigPath());
    if (PathExists(GetLauncherConfigPath())) {
        ReadTemplateLocations(templateLocations, 1, false);
    } else if (altConfigExists) {
        ReadTemplateLocations(templateLocations, 1, true);
        locationsFromAltConfig = !templateLocations.empty();
    }

    // A location that is not an absolute path would be probed and filled
    // relative to the current directory, where the launcher cannot find it:
    // it is skipped before it is probed, and it stays in the list. "~" and
    // "file://" addresses are not expanded.
    bool chosen = false;
    for (const WideString& location : templateLocations) {
        if (IsAbsoluteTarget(location) && IsDirectoryWritable(location)) {
            targetDir = location;
            chosen = true;
            break;
        }
    }
    if (!chosen) {
        // Without a usable home there is no default target: the user names
        // one, and nothing is ever based at the root.
        const WideString productDirectory = GetUserProductDirectory();
        targetDir = productDirectory.IsEmpty() ? WideString() : ConcatWideChars(productDirectory, u"tmplts/");
    }
    targetDir = CleanTargetText(targetDir);

    // Room for the decompressed copy and the backups. When the kit's size
    // cannot be read, opening the kit decides; a free space that cannot be
    // queried counts as none, so that any kit but an empty one gets the
    // no-space box. Whole 64-bit counts: the 32-bit ones would cut a kit
    // above 4 GiB and saturate the free space at 4 GiB.
    uint64_t kitSize = 0;
    uint64_t freeSpace = 0;
    ClearFailureReason();
    if (GetFileSizeByPath64(kitPath, &kitSize) == 0 && GetTempFreeSpace64(&freeSpace) == 0 &&
        !HasRoomForKit(kitSize, freeSpace)) {
        // A free space that could not be queried gives the query's reason;
        // otherwise the line says how much room there is and how much the
        // kit needs.
        ReportFailure(TempDirectorySubject(), FailureReason(RoomShortfall(kitSize, freeSpace)));
        return FailSetup("IDS_ERROR_NOSPACE");
    }

    // A failed open has already closed the kit and deleted its copy. A copy
    // that did not fit is a lack of room, not a damaged kit. A stop request
    // (a signal, the lost display) ends the decompression at its next piece;
    // the process then ends as the request says, without a box.
    FileErrorCode opened = FileErrorSuccess;
    {
        // No main loop runs meanwhile: the loss of the display is watched
        // by a thread of its own.
        const ShutdownGuard::DisplayLossWatch watch;
        opened = kit.Open(kitPath, &status.Stop());
    }
    if (opened == FileErrorCancelled) {
        ShutdownGuard::EndIfStopped();
        return false;
    }
    if (opened != FileErrorSuccess) {
        // A damaged kit gives no reason of the system's.
        ReportFailure(kit.FailurePlace() == KitFailurePlace::TempDirectory ? TempDirectorySubject()
                                                                           : std::string(WideToNarrow(kitPath).Data()),
                      FailureReason(opened == FileErrorInvalidData ? "the kit is damaged" : FileErrorName(opened)));
    }
    if (opened == FileErrorDiskFull) {
        return FailSetup("IDS_ERROR_NOSPACE");
    }
    if (opened != 0) {
        return FailSetup("IDS_ERROR_DAMAGEDSOURCE");
    }
    return true;
}
