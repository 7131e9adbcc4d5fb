// InstallEngine: the install transaction (backup directory, recorded
// directories and files, rollback) and the member loop of one run.
#include "kit/InstallEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/FileFinder.h"
#include "core/FileOperations.h"
#include "core/TextConversion.h"
#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "kit/WorkerThread.h"
#include "localization/LanguageRegistry.h"

namespace {

bool EndsWithSeparator(const WideString& text) {
    return !text.IsEmpty() && (text[text.Length() - 1] == u'/' || text[text.Length() - 1] == u'\\');
}

// A parent such as "c:" names a drive, which cannot be made here.
bool IsDriveName(const WideString& path) { return path.Length() == 2 && path[1] == u':'; }

// What lstat finds at a path: no entry, a directory, or anything else (a
// file, a link, even a dangling one).
enum class EntryKind { None, Directory, Other };

EntryKind EntryAt(const WideString& path) {
    struct stat entry;
    if (lstat(WideToNarrow(path).Data(), &entry) != 0) {
        return EntryKind::None;
    }
    return S_ISDIR(entry.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

bool IsExistingDirectory(const WideString& path) {
    struct stat entry;
    return stat(WideToNarrow(path).Data(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

bool IsDotEntry(const WideString& name) {
    return name == MakeWideString(u".") || name == MakeWideString(u"..");
}

// True when a file (anything but a directory) is left anywhere below dir,
// which ends in "/"; also when a directory below it cannot be read, so that
// nothing that might hold a saved file is deleted unseen.
bool HoldsAnyFile(const WideString& dir) {
    FileFinder finder;
    if (!finder.FindFirst(ConcatWideChars(dir, u"*"))) {
        return EntryAt(dir) != EntryKind::None;
    }
    do {
        const WideString name = finder.GetFileName();
        if (IsDotEntry(name)) {
            continue;
        }
        if ((finder.GetAttributes() & FileAttributeDirectory) == 0 ||
            HoldsAnyFile(ConcatWideChars(ConcatWide(dir, name), u"/"))) {
            return true;
        }
    } while (finder.FindNext());
    return false;
}

// Calls visit(path below target, path below backup) for every file saved
// below backup (both directories ending in "/"), the path being where the
// file came from.
template <typename Visit>
void ForEachSavedFile(const WideString& target, const WideString& backup, const Visit& visit) {
    FileFinder finder;
    for (bool more = finder.FindFirst(ConcatWideChars(backup, u"*")); more; more = finder.FindNext()) {
        const WideString name = finder.GetFileName();
        if (IsDotEntry(name)) {
            continue;
        }
        if (finder.GetAttributes() & FileAttributeDirectory) {
            ForEachSavedFile(ConcatWideChars(ConcatWide(target, name), u"/"),
                             ConcatWideChars(ConcatWide(backup, name), u"/"), visit);
        } else {
            visit(ConcatWide(target, name), ConcatWide(backup, name));
        }
    }
}

// Deletes the file at the target for every file saved below backup: what is
// there is the run's own copy. Freeing all of that room before anything is
// moved back lets the saved files return even when the run filled the
// target's file system.
void DeleteReplacedFiles(const WideString& target, const WideString& backup) {
    ForEachSavedFile(target, backup, [](const WideString& original, const WideString&) { DeleteFilePath(original); });
}

}  // namespace

FileErrorCode InstallEngine::Run(InstallStatus* status) {
    status_ = status;
    KitArchive* kit = nullptr;
    WideString target;
    status->GetJob(kit, target);

    const FileErrorCode begun = BeginTransaction(target);
    if (begun != FileErrorSuccess) {
        return Fail(begun, 0);
    }

    const std::vector<KitMember>& members = kit->Members();
    const uint64_t count = members.size();
    const WideString backslash = MakeWideString(u"\\");
    const WideString slash = MakeWideString(u"/");
    for (uint64_t i = 0; i < count; ++i) {
        const KitMember& member = members[i];
        WideString name = member.name;
        name.ReplaceAll(backslash, slash);
        const WideString destination = ConcatWide(target, name);
        const auto percent = static_cast<int32_t>(i * 100 / count);
        status->SetProgress(0, destination, percent);

        // Where lstat finds nothing the open of the existence test would fail
        // too: the destination is missing, so it is installed.
        const EntryKind existing = EntryAt(destination);
        if (existing != EntryKind::None && !FileIsOlderThan(destination, member.lastWrite)) {
            continue;  // the same or newer: skipped, and no cancel test
        }

        // An older file is moved aside first. A directory is neither moved
        // nor recorded: the extraction cannot open it, so the run fails and
        // rolls back. A file that this run wrote needs no copy, as a rollback
        // deletes it; and an empty target has no backup directory, so its
        // older files are replaced without a copy.
        if (existing == EntryKind::Other && !Current().backupDir.IsEmpty() && !IsCreatedFile(destination)) {
            const FileErrorCode backedUp = BackupFile(destination);
            if (backedUp == FileErrorNotFound || backedUp == FileErrorPathNotFound) {
                // Replacing a file that has no copy in the backup directory
                // could not be undone.
                if (EntryAt(destination) != EntryKind::None) {
                    return Fail(backedUp, percent);
                }
            } else if (backedUp != FileErrorSuccess) {
                return Fail(backedUp, percent);
            }
        }

        const uint64_t lastSlash = destination.FindLast(u'/');
        if (lastSlash != WideString::npos) {
            const FileErrorCode made = CreateDirectoryRecorded(WideString::Substr(destination, 0, lastSlash));
            if (made != FileErrorSuccess) {
                return Fail(made, percent);
            }
        }
        if (existing == EntryKind::None) {
            RecordCreatedFile(destination);
        }
        const FileErrorCode extracted = kit->ExtractMember(i, destination);
        if (extracted != FileErrorSuccess) {
            return Fail(extracted, percent);
        }
        if (status->IsCancelled()) {
            return Fail(FileErrorCancelled, percent);
        }
    }

    DiscardBackup();
    status->SetProgress(0, LoadResourceString("IDS_INSTALL_FINISH"), 100);
    SleepMilliseconds(1000);
    return FileErrorSuccess;
}

FileErrorCode InstallEngine::Fail(FileErrorCode code, int32_t percent) {
    // The post comes first: the user interface may show the error while the
    // rollback still runs.
    status_->SetProgress(static_cast<int32_t>(code), LoadResourceString("IDS_INSTALL_ERROR"), percent);
    return Rollback(code);
}

FileErrorCode InstallEngine::BeginTransaction(const WideString& target) {
    transactions_.emplace_back();
    Current().targetDir = target;
    if (target.IsEmpty()) {
        return FileErrorSuccess;
    }

    WideString temp;
    const FileErrorCode tempFound = GetTempDirectory(temp);
    if (tempFound != FileErrorSuccess) {
        return tempFound;
    }
    const FileErrorCode tempMade = CreateDirectoryRecorded(temp);
    if (tempMade != FileErrorSuccess) {
        return tempMade;
    }
    if (temp.IsEmpty() || temp[temp.Length() - 1] != u'/') {
        temp.Append(u"/", 1);
    }
    const WideString base = ConcatWideChars(temp, u"ovtmp");

    // The temporary directory is shared with other users: the backup
    // directory is made exclusively and privately, so that nothing placed
    // there beforehand (a directory, a file, a link) is ever used. A name at
    // which anything exists is passed over.
    for (int32_t n = 0; n < std::numeric_limits<int32_t>::max(); ++n) {
        const WideString candidate = ConcatWide(base, IntToWideString(n, 10));
        if (mkdir(WideToNarrow(candidate).Data(), 0700) == 0) {
            Current().backupDir = ConcatWideChars(candidate, u"/");
            RecordCreatedDir(candidate);
            return FileErrorSuccess;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    // As a failed "mkdir -p" reports it.
    return FileErrorNotFound;
}

FileErrorCode InstallEngine::CreateDirectoryRecorded(const WideString& path) {
    if (IsRootPath(path)) {
        return FileErrorSuccess;
    }
    WideString dir = path;
    if (!dir.IsEmpty() && dir[dir.Length() - 1] == u'/') {
        dir.Erase(dir.Length() - 1, 1);
    }
    if (dir.IsEmpty()) {
        return FileErrorPathNotFound;
    }
    struct stat entry;
    if (stat(WideToNarrow(dir).Data(), &entry) == 0) {
        return FileErrorSuccess;  // it existed before: never recorded
    }
    const uint64_t lastSlash = dir.FindLast(u'/');
    if (lastSlash != WideString::npos && lastSlash > 0) {
        const WideString parent = WideString::Substr(dir, 0, lastSlash);
        if (IsDriveName(parent)) {
            return FileErrorPathNotFound;
        }
        const FileErrorCode parentMade = CreateDirectoryRecorded(parent);
        if (parentMade != FileErrorSuccess) {
            return parentMade;
        }
    }
    const FileErrorCode made = CreateDirectoryPath(dir);
    if (made != FileErrorSuccess) {
        return made;
    }
    RecordCreatedDir(dir);
    return FileErrorSuccess;
}

FileErrorCode InstallEngine::EnsureDirectory(const WideString& path) {
    if (IsRootPath(path) || IsExistingDirectory(path)) {
        return FileErrorSuccess;
    }
    const FileErrorCode made = CreateDirectoryPath(path);
    if (made == FileErrorSuccess || made == FileErrorAlreadyExists) {
        return FileErrorSuccess;
    }
    const uint64_t lastSlash = path.FindLast(u'/');
    if (lastSlash == WideString::npos) {
        return FileErrorPathNotFound;
    }
    const WideString parent = WideString::Substr(path, 0, lastSlash);
    if (IsDriveName(parent)) {
        return FileErrorPathNotFound;
    }
    const FileErrorCode parentMade = EnsureDirectory(parent);
    if (parentMade != FileErrorSuccess) {
        return parentMade;
    }
    return CreateDirectoryPath(path);
}

FileErrorCode InstallEngine::BackupFile(const WideString& destination) {
    const InstallTransaction& current = Current();
    const WideString rel = WideString::Substr(destination, current.targetDir.Length(), WideString::npos);
    const WideString backup = ConcatWide(current.backupDir, rel);
    // A kit may name one path twice: the copy saved first is the file that
    // was there before the run, and it must not be overwritten by the run's
    // own earlier copy.
    if (EntryAt(backup) != EntryKind::None) {
        return FileErrorSuccess;
    }
    const uint64_t lastSlash = backup.FindLast(u'/');
    if (lastSlash != WideString::npos) {
        const FileErrorCode made = EnsureDirectory(WideString::Substr(backup, 0, lastSlash));
        if (made != FileErrorSuccess) {
            return made;
        }
    }
    return MoveFilePath(destination, backup);
}

FileErrorCode InstallEngine::RemoveTree(const WideString& path) {
    if (path.IsEmpty()) {
        return FileErrorSuccess;
    }
    const WideString dir = EndsWithSeparator(path) ? path : ConcatWideChars(path, u"/");
    FileFinder finder;
    for (bool more = finder.FindFirst(ConcatWideChars(dir, u"*")); more; more = finder.FindNext()) {
        const WideString name = finder.GetFileName();
        if (IsDotEntry(name)) {
            continue;
        }
        // The codes of the clean-up steps are not used.
        if (finder.GetAttributes() & FileAttributeDirectory) {
            RemoveTree(ConcatWide(dir, name));
        } else {
            DeleteFilePath(ConcatWide(dir, name));
        }
    }
    // The walk has emptied the directory in all but odd cases (an entry it
    // could not delete or read): then rmdir fails and "rm -rf" has its go.
    if (rmdir(WideToNarrow(path).Data()) == 0) {
        return FileErrorSuccess;
    }
    return RemoveDirectoryTree(path);
}

FileErrorCode InstallEngine::DiscardBackup() { return RemoveTree(Current().backupDir); }

FileErrorCode InstallEngine::Rollback(FileErrorCode code) {
    const InstallTransaction& current = Current();
    // The run's own files go first: their room may be what the saved files
    // need to come back (a run that filled the disk).
    for (const WideString& file : current.createdFiles) {
        DeleteFilePath(file);
    }
    if (!current.targetDir.IsEmpty() && !current.backupDir.IsEmpty()) {
        DeleteReplacedFiles(current.targetDir, current.backupDir);
        RestoreTree(current.targetDir, current.backupDir);
    }
    // A file that could not be moved back has its only copy in the backup
    // directory, which then stays (although it is among the created ones).
    const bool keepBackup = !current.backupDir.IsEmpty() && HoldsAnyFile(current.backupDir);
    if (!current.backupDir.IsEmpty() && !keepBackup) {
        RemoveTree(current.backupDir);
    }
    for (const WideString& dir : current.createdDirs) {
        if (keepBackup && ConcatWideChars(dir, u"/") == current.backupDir) {
            continue;
        }
        RemoveTree(dir);
    }
    return code;
}

void InstallEngine::RestoreTree(const WideString& target, const WideString& backup) {
    ForEachSavedFile(target, backup, [](const WideString& original, const WideString& saved) {
        // A failed move leaves the file in the backup directory, which
        // Rollback then keeps.
        static_cast<void>(MoveFilePath(saved, original));
    });
}

void InstallEngine::RecordCreatedFile(const WideString& path) { Current().createdFiles.push_back(path); }

void InstallEngine::ForgetCreatedFile(const WideString& path) {
    WideStringList& files = Current().createdFiles;
    const auto found = std::find(files.begin(), files.end(), path);
    if (found != files.end()) {
        files.erase(found);
    }
}

void InstallEngine::RecordCreatedDir(const WideString& path) { Current().createdDirs.push_back(path); }

bool InstallEngine::IsCreatedFile(const WideString& path) const {
    const WideStringList& files = transactions_.back().createdFiles;
    return std::find(files.begin(), files.end(), path) != files.end();
}

bool FileIsOlderThan(const WideString& path, FileTime time) {
    FileHandle handle = InvalidFileHandle;
    if (OpenFileHandle(path, FileAccessRead, 0, FileOpenExisting, &handle, FileAttributeNormal) != FileErrorSuccess) {
        return true;
    }
    FileTime lastWrite = 0;
    const FileErrorCode read = GetFileHandleTimes(handle, nullptr, nullptr, &lastWrite);
    CloseFileHandle(handle);
    // A file whose time cannot be read cannot be shown to be newer.
    if (read != FileErrorSuccess) {
        return true;
    }
    // FileTime is one unsigned 64-bit count: comparing it compares the high
    // words first, then the low words, each unsigned.
    return lastWrite < time;
}

FileErrorCode RunInstallOnce(InstallStatus* status) {
    InstallEngine engine;
    return engine.Run(status);
}
