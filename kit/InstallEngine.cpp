// InstallEngine: the install transaction (backup directory, recorded
// directories and files, rollback) and the member loop of one run.
#include "kit/InstallEngine.h"

#include <fcntl.h>
#include <sys/file.h>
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

// What is found at a path: no entry; a regular file, or a link to one; a
// link that leads nowhere; or anything else (a directory, a link to one, a
// pipe, a device, a socket).
enum class EntryKind { None, File, DanglingLink, Other };

// `entry` receives what lstat found (the entry itself, not a link's target).
EntryKind EntryAt(const NarrowString& path, struct stat& entry) {
    if (lstat(path.Data(), &entry) != 0) {
        return EntryKind::None;
    }
    struct stat target;
    if (S_ISLNK(entry.st_mode)) {
        if (stat(path.Data(), &target) != 0) {
            return EntryKind::DanglingLink;
        }
        return S_ISREG(target.st_mode) ? EntryKind::File : EntryKind::Other;
    }
    return S_ISREG(entry.st_mode) ? EntryKind::File : EntryKind::Other;
}

EntryKind EntryAt(const WideString& path) {
    struct stat entry;
    return EntryAt(WideToNarrow(path), entry);
}

bool HasEntry(const WideString& path) { return EntryAt(path) != EntryKind::None; }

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
        return HasEntry(dir);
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

// The temporary name of a member being written, beside its destination.
const char16_t kPartPrefix[] = u".ovpart";

// Files are made as the file layer makes them; the umask applies.
constexpr uint32_t kNewFileMode = 0660;

}  // namespace

InstallEngine::~InstallEngine() { ReleaseLock(); }

FileErrorCode InstallEngine::Run(InstallStatus* status) {
    status_ = status;
    KitArchive* kit = nullptr;
    WideString target;
    status->GetJob(kit, target);
    const FileErrorCode code = RunMembers(kit, target);
    // Held until the run, its rollback included, is over.
    ReleaseLock();
    return code;
}

FileErrorCode InstallEngine::RunMembers(KitArchive* kit, const WideString& target) {
    const FileErrorCode begun = BeginTransaction(target);
    if (begun != FileErrorSuccess) {
        return Fail(begun, 0);
    }
    // Members relative to the current directory would replace older files
    // there without a copy.
    if (target.IsEmpty()) {
        return Fail(FileErrorPathNotFound, 0);
    }
    if (IsExistingDirectory(target)) {
        const FileErrorCode locked = LockTarget();
        if (locked != FileErrorSuccess) {
            return Fail(locked, 0);
        }
    }

    const std::vector<KitMember>& members = kit->Members();
    const uint64_t count = members.size();
    for (uint64_t i = 0; i < count; ++i) {
        const KitMember& member = members[i];
        const WideString destination = ConcatWide(target, NormalizeMemberName(member.name));
        const auto percent = static_cast<int32_t>(i * 100 / count);
        status_->SetProgress(0, destination, percent);

        // The path is converted once: each conversion costs more than a
        // system call.
        const NarrowString narrowDestination = WideToNarrow(destination);
        struct stat entry;
        const EntryKind existing = EntryAt(narrowDestination, entry);
        // Only a regular file can be up to date or be replaced. A link that
        // leads nowhere is moved aside like a file (and put back by a
        // rollback); it is never written through.
        if (existing == EntryKind::Other) {
            return Fail(FileErrorInvalidParameter, percent);
        }
        if (existing != EntryKind::None && !FileIsOlderThan(destination, member.lastWrite)) {
            continue;  // the same or newer: skipped, and no cancel test
        }

        // An older file is moved aside first, unless this run wrote it (under
        // this name or another): a rollback deletes that one anyway.
        if (existing != EntryKind::None && !IsWrittenByThisRun(entry)) {
            const FileErrorCode backedUp = BackupFile(destination);
            if (backedUp == FileErrorNotFound || backedUp == FileErrorPathNotFound) {
                // Replacing a file that has no copy in the backup directory
                // could not be undone.
                if (HasEntry(destination)) {
                    return Fail(backedUp, percent);
                }
            } else if (backedUp != FileErrorSuccess) {
                return Fail(backedUp, percent);
            }
        }

        const uint64_t lastSlash = destination.FindLast(u'/');
        const FileErrorCode made = CreateDirectoryRecorded(WideString::Substr(destination, 0, lastSlash));
        if (made != FileErrorSuccess) {
            return Fail(made, percent);
        }
        // A target that did not exist is locked as soon as it does, before
        // anything is written into it.
        if (lockDescriptor_ < 0) {
            const FileErrorCode locked = LockTarget();
            if (locked != FileErrorSuccess) {
                ForgetTargetDirs();
                return Fail(locked, percent);
            }
        }
        const FileErrorCode written = WriteMember(kit, i, destination, narrowDestination);
        if (written != FileErrorSuccess) {
            return Fail(written, percent);
        }
        if (existing == EntryKind::None) {
            RecordCreatedFile(destination);
        }
        if (status_->IsCancelled()) {
            return Fail(FileErrorCancelled, percent);
        }
    }

    DiscardBackup();
    status_->SetProgress(0, LoadResourceString("IDS_INSTALL_FINISH"), 100);
    SleepMilliseconds(1000);
    return FileErrorSuccess;
}

FileErrorCode InstallEngine::WriteMember(KitArchive* kit, uint64_t index, const WideString& destination,
                                         const NarrowString& narrowDestination) {
    const uint64_t lastSlash = destination.FindLast(u'/');
    const WideString directory = WideString::Substr(destination, 0, lastSlash);
    WideString part;
    int descriptor = -1;
    const FileErrorCode opened = OpenNewFile(directory, MakeWideString(kPartPrefix), kNewFileMode, part, descriptor);
    if (opened != FileErrorSuccess) {
        // As the extraction's own open would report it: 2 or 87.
        return MapErrnoToFileError(errno);
    }
    const NarrowString partName = WideToNarrow(part);
    // The member goes into the file made here, through its descriptor, so
    // that the identity recorded below is that file's. A failed close can be
    // a write that never reached the disk: the file is then not put in place.
    FileErrorCode code = kit->ExtractMemberTo(index, static_cast<FileHandle>(descriptor));
    struct stat written;
    if (code == FileErrorSuccess && fstat(descriptor, &written) != 0) {
        code = MapErrnoToFileError(errno);
    }
    const FileErrorCode closed = CloseFileHandle(static_cast<FileHandle>(descriptor));
    if (code == FileErrorSuccess) {
        code = closed;
    }
    if (code == FileErrorSuccess && rename(partName.Data(), narrowDestination.Data()) != 0) {
        code = MapErrnoToFileError(errno);
    }
    if (code != FileErrorSuccess) {
        unlink(partName.Data());
        return code;
    }
    const uint64_t device = static_cast<uint64_t>(written.st_dev);
    const uint64_t inode = static_cast<uint64_t>(written.st_ino);
    Current().writtenFiles.push_back({destination, device, inode});
    writtenIdentities_.insert({device, inode});
    return FileErrorSuccess;
}

bool InstallEngine::IsWrittenByThisRun(const WideString& path) const {
    struct stat entry;
    return lstat(WideToNarrow(path).Data(), &entry) == 0 && IsWrittenByThisRun(entry);
}

bool InstallEngine::IsWrittenByThisRun(const struct stat& entry) const {
    return S_ISREG(entry.st_mode) &&
           writtenIdentities_.count({static_cast<uint64_t>(entry.st_dev), static_cast<uint64_t>(entry.st_ino)}) != 0;
}

FileErrorCode InstallEngine::LockTarget() {
    if (lockDescriptor_ >= 0) {
        return FileErrorSuccess;
    }
    const int descriptor = open(WideToNarrow(Current().targetDir).Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return MapErrnoToFileError(errno);
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        return FileErrorSharingViolation;
    }
    lockDescriptor_ = descriptor;
    return FileErrorSuccess;
}

void InstallEngine::ReleaseLock() {
    if (lockDescriptor_ >= 0) {
        close(lockDescriptor_);
        lockDescriptor_ = -1;
    }
}

void InstallEngine::ForgetTargetDirs() {
    // The lock is tried right after the first member's directories are
    // made, so every directory recorded besides the backup directory is the
    // target, a parent of it or one below it.
    const WideString& backup = Current().backupDir;
    WideStringList& dirs = Current().createdDirs;
    dirs.erase(std::remove_if(dirs.begin(), dirs.end(),
                              [&backup](const WideString& dir) { return ConcatWideChars(dir, u"/") != backup; }),
               dirs.end());
}

FileErrorCode InstallEngine::Fail(FileErrorCode code, int32_t percent) {
    // The post comes first: the user interface may show the error while the
    // rollback still runs.
    status_->SetProgress(static_cast<int32_t>(code), LoadResourceString("IDS_INSTALL_ERROR"), percent);
    return Rollback(code);
}

FileErrorCode InstallEngine::BeginTransaction(const WideString& target) {
    transactions_.emplace_back();
    writtenIdentities_.clear();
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
    InstallTransaction& current = Current();
    const WideString rel = WideString::Substr(destination, current.targetDir.Length(), WideString::npos);
    const WideString backup = ConcatWide(current.backupDir, rel);
    // A kit may name one path twice: the copy saved first is the file that
    // was there before the run, and it must not be overwritten by the run's
    // own earlier copy.
    if (HasEntry(backup)) {
        return FileErrorSuccess;
    }
    const uint64_t lastSlash = backup.FindLast(u'/');
    if (lastSlash != WideString::npos) {
        const FileErrorCode made = EnsureDirectory(WideString::Substr(backup, 0, lastSlash));
        if (made != FileErrorSuccess) {
            return made;
        }
    }
    const FileErrorCode moved = MoveFilePath(destination, backup);
    if (moved != FileErrorSuccess) {
        if (HasEntry(destination)) {
            // Across file systems a move copies first: a part-copy (a full
            // temporary directory), or a whole copy of a file it could not
            // then remove (a read-only target), must not stay, nor ever be
            // taken for a saved file.
            DeleteFilePath(backup);
            return moved;
        }
        if (!HasEntry(backup)) {
            return moved;
        }
        // The file left its place and its copy is whole: saved after all.
    }
    current.savedFiles.push_back({destination, backup});
    return FileErrorSuccess;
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

FileErrorCode InstallEngine::DiscardBackup() {
    // One utility for the whole directory: after a run that replaced many
    // files, one started process per saved file costs more than the copy.
    if (!Current().backupDir.IsEmpty()) {
        RemoveDirectoryTree(Current().backupDir);
    }
    return FileErrorSuccess;
}

FileErrorCode InstallEngine::Rollback(FileErrorCode code) {
    const InstallTransaction& current = Current();
    // The run's own files go first: their room may be what the saved files
    // need to come back (a run that filled the disk).
    for (const WideString& file : current.createdFiles) {
        DeleteFilePath(file);
    }
    // Where a saved file was, only a file that the run put there is
    // deleted; anything else is left as it is.
    for (const InstallTransaction::WrittenFile& file : current.writtenFiles) {
        if (IsWrittenByThisRun(file.path)) {
            DeleteFilePath(file.path);
        }
    }
    for (const InstallTransaction::SavedFile& saved : current.savedFiles) {
        // A failed move leaves the file in the backup directory, which is
        // then kept.
        static_cast<void>(MoveFilePath(saved.copy, saved.original));
    }
    // A file left in the backup directory may be the only copy of a user's
    // file: then the directory stays (although it is among the created ones).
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

void InstallEngine::RecordCreatedFile(const WideString& path) { Current().createdFiles.push_back(path); }

void InstallEngine::ForgetCreatedFile(const WideString& path) {
    WideStringList& files = Current().createdFiles;
    const auto found = std::find(files.begin(), files.end(), path);
    if (found != files.end()) {
        files.erase(found);
    }
}

void InstallEngine::RecordCreatedDir(const WideString& path) { Current().createdDirs.push_back(path); }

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

WideString NormalizeMemberName(const WideString& name) {
    WideString normal;
    uint64_t start = 0;
    const uint64_t length = name.Length();
    for (uint64_t i = 0; i <= length; ++i) {
        if (i < length && name[i] != u'/' && name[i] != u'\\') {
            continue;
        }
        const WideString part = WideString::Substr(name, start, i - start);
        start = i + 1;
        if (part.IsEmpty() || part == MakeWideString(u".")) {
            continue;
        }
        if (!normal.IsEmpty()) {
            normal.Append(u"/", 1);
        }
        normal.Append(part.Data(), part.Length());
    }
    return normal;
}

FileErrorCode RunInstallOnce(InstallStatus* status) {
    InstallEngine engine;
    return engine.Run(status);
}
