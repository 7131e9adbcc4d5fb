// InstallEngine: the install transaction (backup directory, the record of
// written, saved and created paths, rollback) and the member loop of one run.
#include "kit/InstallEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "core/FailureReport.h"
#include "core/FileFinder.h"
#include "core/FileOperations.h"
#include "core/Sleep.h"
#include "core/TextConversion.h"
#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "localization/LanguageRegistry.h"

namespace {

// A parent such as "c:" names a drive, which cannot be made here.
bool IsDriveName(const WideString& path) { return path.Length() == 2 && path[1] == u':'; }

// What is found at a path: no entry; a regular file, or a link to one; a
// link that leads nowhere; or anything else (a directory, a link to one, a
// pipe, a device, a socket).
enum class EntryKind { None, File, DanglingLink, Other };

// `entry` receives what lstat found (the entry itself, not a link's
// target), `followed` what stat found (a link's target).
EntryKind EntryAt(const NarrowString& path, struct stat& entry, struct stat& followed) {
    if (lstat(path.Data(), &entry) != 0) {
        return EntryKind::None;
    }
    followed = entry;
    if (S_ISLNK(entry.st_mode)) {
        if (stat(path.Data(), &followed) != 0) {
            return EntryKind::DanglingLink;
        }
    }
    return S_ISREG(followed.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool HasEntry(const NarrowString& path) {
    struct stat entry;
    return lstat(path.Data(), &entry) == 0;
}

bool HasEntry(const WideString& path) { return HasEntry(WideToNarrow(path)); }

// FileTime is one unsigned 64-bit count: comparing it compares the high
// words first, then the low words, each unsigned. The file's time is taken
// in whole seconds, as the file layer keeps it.
bool IsOlderThan(const struct stat& file, FileTime time) {
    return UnixSecondsToFileTime(static_cast<int64_t>(file.st_mtime)) < time;
}

// The text up to, not including, the last "/"; empty without one.
NarrowString ParentOf(const NarrowString& path) {
    const uint64_t lastSlash = path.FindLast('/');
    return lastSlash == NarrowString::npos ? NarrowString() : NarrowString::Substr(path, 0, lastSlash);
}

// `path` without its final "/" (or several), as a line names a directory;
// "/" stays.
std::string WithoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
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

// True when the file `part` holds the first bytes of the file `whole` (and
// no more than it).
bool IsStartOf(const NarrowString& part, const NarrowString& whole) {
    const int partDescriptor = open(part.Data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int wholeDescriptor = open(whole.Data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool same = partDescriptor >= 0 && wholeDescriptor >= 0;
    char partBytes[8192];
    char wholeBytes[sizeof partBytes];
    while (same) {
        const ssize_t n = read(partDescriptor, partBytes, sizeof partBytes);
        if (n <= 0) {
            same = n == 0;
            break;
        }
        ssize_t got = 0;
        while (got < n) {
            const ssize_t m = read(wholeDescriptor, wholeBytes + got, static_cast<size_t>(n - got));
            if (m <= 0) break;
            got += m;
        }
        same = got == n && std::memcmp(partBytes, wholeBytes, static_cast<size_t>(n)) == 0;
    }
    for (const int descriptor : {partDescriptor, wholeDescriptor}) {
        if (descriptor >= 0) close(descriptor);
    }
    return same;
}

// The temporary name of a member being written, beside its destination:
// this prefix and eight letters or digits.
constexpr char kPartPrefix[] = ".ovpart";
constexpr size_t kPartPrefixLength = sizeof kPartPrefix - 1;
constexpr size_t kPartSuffixLength = 8;

bool IsPartFileName(const char* name) {
    if (std::strlen(name) != kPartPrefixLength + kPartSuffixLength ||
        std::strncmp(name, kPartPrefix, kPartPrefixLength) != 0) {
        return false;
    }
    for (size_t i = kPartPrefixLength; i < kPartPrefixLength + kPartSuffixLength; ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Files are made as the file layer makes them; the umask applies.
constexpr uint32_t kNewFileMode = 0660;

// The reason of a failure for which the system gave none.
std::string ReasonOfCode(FileErrorCode code) {
    switch (code) {
    case FileErrorInvalidData: return "the kit is damaged";
    case FileErrorSharingViolation: return "in use by another run of the installer";
    default: return FileErrorName(code);
    }
}

// Notes what stands at a path where only a regular file may be.
void NoteNotAFile(const struct stat& followed) {
    if (S_ISDIR(followed.st_mode)) {
        NoteSystemFailure(EISDIR);
    } else {
        NoteFailureReason("not a regular file");
    }
}

// What a file is while it exists: its device and inode.
using FileKey = std::pair<uint64_t, uint64_t>;

FileKey KeyOf(const struct stat& entry) {
    return {static_cast<uint64_t>(entry.st_dev), static_cast<uint64_t>(entry.st_ino)};
}

// The directory `below` (names separated by "/", empty ones passed over),
// reached by a walk down from the directory `top`, `top` itself included,
// that follows no link: a path descriptor (O_PATH) of it, or -1 when a link
// or anything but a directory stands on the way. As for a lookup by path,
// the way needs only the right to search each directory.
int OpenDirectoryWithoutLinks(const std::string& top, const std::string& below) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int directory = open(top.c_str(), kFlags);
    for (size_t start = 0; directory >= 0 && start < below.size();) {
        size_t end = below.find('/', start);
        if (end == std::string::npos) {
            end = below.size();
        }
        if (end > start) {
            const int next = openat(directory, below.substr(start, end - start).c_str(), kFlags);
            close(directory);
            directory = next;
        }
        start = end + 1;
    }
    return directory;
}

// The directory `path`, opened for reading when its real place is the
// target (whose real path is `realTarget`) or lies below it; -1 otherwise.
// It is opened by a walk down from the target that follows no link, so that
// a link swapped in meanwhile leads nowhere either.
int OpenDirectoryWithinTarget(const std::string& realTarget, const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return -1;
    }
    const std::string real = resolved;
    free(resolved);
    const size_t base = realTarget == "/" ? 0 : realTarget.size();
    if (real.compare(0, base, realTarget, 0, base) != 0 || (real.size() > base && real[base] != '/')) {
        return -1;
    }
    const int found = OpenDirectoryWithoutLinks(realTarget, real.substr(base));
    if (found < 0) {
        return -1;
    }
    const int directory = openat(found, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(found);
    return directory;
}

// Deletes in the open `directory` each regular file of the part-file name
// form that is not among `members` and that no writer holds locked (a run
// into a directory below the target holds its part file locked while it
// writes, under its own lock).
void RemoveLeftPartFilesIn(int directory, const std::set<FileKey>& members) {
    const int listed = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) {
            close(listed);
        }
        return;
    }
    while (const dirent* item = readdir(listing)) {
        struct stat named;
        if (!IsPartFileName(item->d_name) || fstatat(directory, item->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || members.count(KeyOf(named)) != 0) {
            continue;
        }
        const int descriptor =
            openat(directory, item->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        // Deleted only while the name still leads to the file that was
        // opened and locked, and only when that is a regular file (what the
        // name led to may have changed since it was looked at) and none of
        // the members.
        struct stat opened;
        if (fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) && members.count(KeyOf(opened)) == 0 &&
            flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(directory, item->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            FileIdentity::Of(opened).Matches(named)) {
            unlinkat(directory, item->d_name, 0);
        }
        close(descriptor);
    }
    closedir(listing);
}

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

struct InstallEngine::Destination {
    WideString path;
    NarrowString bytes;
};

FileErrorCode InstallEngine::RunMembers(KitArchive* kit, const WideString& target) {
    const FileErrorCode begun = BeginTransaction(target);
    if (begun != FileErrorSuccess) {
        return Fail(begun, 0);
    }
    // Members relative to the current directory would replace older files
    // there without a copy.
    if (target.IsEmpty()) {
        failureSubject_.clear();
        NoteFailureReason("no target directory");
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
    int32_t percent = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const KitMember& member = members[i];
        percent = static_cast<int32_t>(i * 100 / count);
        if (status_->IsCancelled()) {
            return Fail(FileErrorCancelled, percent);
        }
        // The path is converted once: each conversion costs more than a
        // system call.
        Destination destination;
        destination.path = ConcatWide(target, NormalizeMemberName(member.name));
        destination.bytes = WideToNarrow(destination.path);
        status_->SetProgress(0, destination.path, percent);
        const uint64_t lastSlash = destination.bytes.FindLast('/');
        if (IsPartFileName(destination.bytes.Data() + (lastSlash == NarrowString::npos ? 0 : lastSlash + 1))) {
            partNamedMembers_.insert(destination.bytes.Data());
        }
        // A failure from here on is this member's, with its own reason.
        failureSubject_ = destination.bytes.Data();
        ClearFailureReason();

        bool upToDate = false;
        const FileErrorCode prepared = PrepareDestination(destination, member.lastWrite, upToDate);
        if (prepared != FileErrorSuccess) {
            return Fail(prepared, percent);
        }
        if (upToDate) {
            continue;
        }
        const FileErrorCode placed = PlaceMember(kit, i, destination);
        if (placed != FileErrorSuccess) {
            return Fail(placed, percent);
        }
    }
    // A request that came while the last member was handled still undoes
    // the run: from here on it counts as finished.
    if (status_->IsCancelled()) {
        return Fail(FileErrorCancelled, percent);
    }

    DiscardBackup();
    // Only now: a run that fails or is cancelled must leave every file that
    // it did not write, whatever its name.
    RemoveLeftPartFiles();
    status_->SetProgress(0, LoadResourceString("IDS_INSTALL_FINISH"), 100);
    SleepMilliseconds(1000);
    return FileErrorSuccess;
}

FileErrorCode InstallEngine::PrepareDestination(const Destination& destination, FileTime memberTime,
                                                bool& upToDate) {
    struct stat entry;
    struct stat followed;
    const EntryKind existing = EntryAt(destination.bytes, entry, followed);
    // Only a regular file can be up to date or be replaced. A link that
    // leads nowhere is moved aside like a file (and put back by a rollback);
    // it is never written through.
    if (existing == EntryKind::Other) {
        NoteNotAFile(followed);
        return FileErrorInvalidParameter;
    }
    if (existing == EntryKind::None) {
        return FileErrorSuccess;
    }
    if (existing == EntryKind::File && !IsOlderThan(followed, memberTime)) {
        upToDate = true;
        return FileErrorSuccess;
    }
    // An older file is moved aside first, unless this run wrote it (under
    // this name or another): a rollback deletes that one anyway.
    if (IsWrittenByThisRun(entry)) {
        return FileErrorSuccess;
    }
    const FileErrorCode backedUp = BackupFile(destination.path, destination.bytes);
    if (backedUp == FileErrorNotFound || backedUp == FileErrorPathNotFound) {
        // Replacing a file that has no copy in the backup directory could not
        // be undone; one that has gone meanwhile needs none (and the failed
        // move's reason is no longer the run's).
        if (HasEntry(destination.bytes)) {
            return backedUp;
        }
        ClearFailureReason();
        return FileErrorSuccess;
    }
    return backedUp;
}

FileErrorCode InstallEngine::PlaceMember(KitArchive* kit, uint64_t index, const Destination& destination) {
    const WideString directory = WideString::Substr(destination.path, 0, destination.path.FindLast(u'/'));
    const NarrowString directoryBytes = ParentOf(destination.bytes);
    const FileErrorCode made = CreateDirectoryRecorded(directory, directoryBytes);
    if (made != FileErrorSuccess) {
        return made;
    }
    // A target that did not exist is locked as soon as it does, before
    // anything is written into it.
    if (lockDescriptor_ < 0) {
        const FileErrorCode locked = LockTarget();
        if (locked != FileErrorSuccess) {
            ForgetTargetDirs();
            return locked;
        }
    }
    memberDirectories_.insert(directoryBytes.Data());
    return WriteMember(kit, index, destination);
}

void InstallEngine::RemoveLeftPartFiles() {
    char* resolved = realpath(WideToNarrow(Current().targetDir).Data(), nullptr);
    if (resolved == nullptr) {
        return;
    }
    const std::string realTarget = resolved;
    free(resolved);

    // What the run's members are when it ends, by device and inode: the
    // files it wrote, and whatever is at the path of a member of the
    // part-file name form (the run's file, or the user's newer one that it
    // kept). A file is spared under any name, through a link in the target
    // too, and whatever it has been changed to since.
    std::set<FileKey> members;
    for (const InstallTransaction::WrittenFile& file : Current().writtenFiles) {
        members.insert({file.identity.device, file.identity.inode});
    }
    // Looked up by the path, through whatever links it holds: a key too many
    // can only spare a file.
    for (const std::string& path : partNamedMembers_) {
        struct stat entry;
        if (lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) {
            members.insert(KeyOf(entry));
        }
    }

    // A directory reached under two names (through a link in the target) is
    // swept once.
    std::set<FileKey> swept;
    for (const std::string& path : memberDirectories_) {
        const int directory = OpenDirectoryWithinTarget(realTarget, path);
        if (directory < 0) {
            continue;
        }
        struct stat entry;
        if (fstat(directory, &entry) == 0 && swept.insert(KeyOf(entry)).second) {
            RemoveLeftPartFilesIn(directory, members);
        }
        close(directory);
    }
}

FileErrorCode InstallEngine::WriteMember(KitArchive* kit, uint64_t index, const Destination& destination) {
    const WideString directory = WideString::Substr(destination.path, 0, destination.path.FindLast(u'/'));
    WideString part;
    int descriptor = -1;
    const FileErrorCode opened = OpenNewFile(directory, NarrowToWide(MakeNarrowString(kPartPrefix)), kNewFileMode, part, descriptor);
    if (opened != FileErrorSuccess) {
        // As the extraction's own open would report it.
        return MapErrnoToFileError(errno);
    }
    // Held while the file is written: a run into a directory below this
    // target does not take it for a killed run's part file.
    static_cast<void>(flock(descriptor, LOCK_EX | LOCK_NB));
    const NarrowString partName = WideToNarrow(part);
    // The member goes into the file made here, through its descriptor. A
    // failed close can be a write that never reached the disk: the file is
    // then not put in place. A second descriptor stays open past that close,
    // so that the identity recorded below is the placed file's own, taken
    // after the placing has changed it for the last time.
    FileErrorCode code = kit->ExtractMemberTo(index, static_cast<FileHandle>(descriptor));
    const int placedDescriptor = code == FileErrorSuccess ? fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    if (code == FileErrorSuccess && placedDescriptor < 0) {
        code = MapErrnoToFileError(errno);
    }
    const FileErrorCode closed = CloseFileHandle(static_cast<FileHandle>(descriptor));
    if (code == FileErrorSuccess) {
        code = closed;
    }
    if (code == FileErrorSuccess) {
        // A file that this run wrote at this path before may go, and only
        // while it is still that file; whatever else stands there by now
        // stays, and the run fails.
        DeleteIfWrittenByThisRun(destination.bytes);
        code = PlaceNewFile(partName, destination.bytes);
    }
    if (code != FileErrorSuccess) {
        unlink(partName.Data());
        if (placedDescriptor >= 0) {
            close(placedDescriptor);
        }
        return code;
    }
    // The file is in place whatever fstat says; a file whose identity cannot
    // be read is left to the user rather than deleted unseen.
    struct stat placed;
    const bool known = fstat(placedDescriptor, &placed) == 0;
    close(placedDescriptor);
    if (!known) {
        return MapErrnoToFileError(errno);
    }
    Current().writtenFiles.push_back({destination.path, FileIdentity::Of(placed)});
    return FileErrorSuccess;
}

bool InstallEngine::IsWrittenByThisRun(const struct stat& entry) const {
    const std::vector<InstallTransaction::WrittenFile>& files = transactions_.back().writtenFiles;
    return std::any_of(files.begin(), files.end(),
                       [&entry](const InstallTransaction::WrittenFile& file) { return file.identity.Matches(entry); });
}

void InstallEngine::DeleteIfWrittenByThisRun(const NarrowString& path) const {
    struct stat entry;
    if (lstat(path.Data(), &entry) == 0 && IsWrittenByThisRun(entry)) {
        unlink(path.Data());
    }
}

FileErrorCode InstallEngine::LockTarget() {
    if (lockDescriptor_ >= 0) {
        return FileErrorSuccess;
    }
    const NarrowString target = WideToNarrow(Current().targetDir);
    const int descriptor = open(target.Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        failureSubject_ = WithoutFinalSlash(target.Data());
        return MapErrnoToFileError(errno);
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        // Its reason is the code's own, which Fail gives.
        failureSubject_ = WithoutFinalSlash(target.Data());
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
    // A cancel is the user's own decision and no failure: no line. The line
    // comes before the post, so that it is written by the time the error
    // box shows.
    if (code != FileErrorCancelled) {
        ReportFailure(failureSubject_, FailureReason(ReasonOfCode(code)));
    }
    // The post comes before the rollback: the user interface may show the
    // error while the rollback still runs.
    status_->SetProgress(static_cast<int32_t>(code), LoadResourceString("IDS_INSTALL_ERROR"), percent);
    return Rollback(code);
}

FileErrorCode InstallEngine::BeginTransaction(const WideString& target) {
    transactions_.emplace_back();
    Current().targetDir = target;
    memberDirectories_.clear();
    partNamedMembers_.clear();
    ClearFailureReason();
    if (target.IsEmpty()) {
        return FileErrorSuccess;
    }

    WideString temp;
    const FileErrorCode tempFound = GetTempDirectory(temp);
    if (tempFound != FileErrorSuccess) {
        return tempFound;
    }
    failureSubject_ = WithoutFinalSlash(WideToNarrow(temp).Data());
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
            failureSubject_ = WideToNarrow(candidate).Data();
            NoteSystemFailure(errno);
            break;
        }
    }
    // As a failed "mkdir -p" reports it.
    return FileErrorNotFound;
}

FileErrorCode InstallEngine::CreateDirectoryRecorded(const WideString& path) {
    return CreateDirectoryRecorded(path, WideToNarrow(path));
}

FileErrorCode InstallEngine::CreateDirectoryRecorded(const WideString& path, const NarrowString& bytes) {
    if (IsRootPath(path)) {
        return FileErrorSuccess;
    }
    WideString dir = path;
    NarrowString dirBytes = bytes;
    if (!dir.IsEmpty() && dir[dir.Length() - 1] == u'/') {
        dir.Erase(dir.Length() - 1, 1);
        dirBytes = NarrowString::Substr(dirBytes, 0, dirBytes.Length() - 1);
    }
    if (dir.IsEmpty()) {
        return FileErrorPathNotFound;
    }
    struct stat entry;
    if (stat(dirBytes.Data(), &entry) == 0) {
        return FileErrorSuccess;  // it existed before: never recorded
    }
    const uint64_t lastSlash = dir.FindLast(u'/');
    if (lastSlash != WideString::npos && lastSlash > 0) {
        const WideString parent = WideString::Substr(dir, 0, lastSlash);
        if (IsDriveName(parent)) {
            return FileErrorPathNotFound;
        }
        const FileErrorCode parentMade = CreateDirectoryRecorded(parent, ParentOf(dirBytes));
        if (parentMade != FileErrorSuccess) {
            return parentMade;
        }
    }
    const FileErrorCode made = CreateDirectoryPath(dirBytes);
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
    const FileErrorCode retried = CreateDirectoryPath(path);
    if (retried == FileErrorSuccess) {
        // The first attempt's failure is no longer the run's.
        ClearFailureReason();
    }
    return retried;
}

FileErrorCode InstallEngine::BackupFile(const WideString& destination) {
    return BackupFile(destination, WideToNarrow(destination));
}

FileErrorCode InstallEngine::BackupFile(const WideString& destination, const NarrowString& bytes) {
    InstallTransaction& current = Current();
    const WideString rel = WideString::Substr(destination, current.targetDir.Length(), WideString::npos);
    const WideString backup = ConcatWide(current.backupDir, rel);
    const NarrowString backupBytes = WideToNarrow(backup);
    // A kit may name one path twice: the copy saved first is the file that
    // was there before the run, and it must not be overwritten by the run's
    // own earlier copy.
    if (HasEntry(backupBytes)) {
        return FileErrorSuccess;
    }
    const uint64_t lastSlash = backup.FindLast(u'/');
    if (lastSlash != WideString::npos) {
        const FileErrorCode made = EnsureDirectory(WideString::Substr(backup, 0, lastSlash));
        if (made != FileErrorSuccess) {
            return made;
        }
    }
    // Where a rollback would put the file back: the directory it leaves.
    struct stat directory;
    const bool directoryKnown = stat(ParentOf(bytes).Data(), &directory) == 0;
    const FileErrorCode moved = MoveFilePath(bytes, backupBytes);
    if (moved != FileErrorSuccess) {
        if (HasEntry(bytes)) {
            // Across file systems a move copies first: a part-copy (a full
            // temporary directory), or a whole copy of a file it could not
            // then remove (a read-only target), must not stay, nor ever be
            // taken for a saved file.
            unlink(backupBytes.Data());
            return moved;
        }
        if (!HasEntry(backupBytes)) {
            return moved;
        }
        // The file left its place and its copy is whole: saved after all,
        // and the move's reason is no longer the run's.
        ClearFailureReason();
    }
    struct stat copy;
    if (lstat(backupBytes.Data(), &copy) != 0) {
        return MapErrnoToFileError(errno);
    }
    current.savedFiles.push_back({destination, backup, FileIdentity::Of(copy),
                                  directoryKnown ? static_cast<uint64_t>(directory.st_dev) : 0,
                                  directoryKnown ? static_cast<uint64_t>(directory.st_ino) : 0});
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
    // One start's wait in all for every utility that the rollback starts:
    // under a process limit that lasts, each move back would otherwise wait
    // its own ten seconds while the error is on screen. A file that cannot be
    // moved back once it is used up stays in the backup directory, which is
    // named below.
    const UtilityStartAllowance startWait(kUtilityStartRetryTime);
    const InstallTransaction& current = Current();
    // The run's own files go first: their room may be what the saved files
    // need to come back (a run that filled the disk). A path that no longer
    // leads to a file of this run (another program's, or a user's file moved
    // there) is left as it is.
    for (const InstallTransaction::WrittenFile& file : current.writtenFiles) {
        DeleteIfWrittenByThisRun(WideToNarrow(file.path));
    }
    for (const InstallTransaction::SavedFile& saved : current.savedFiles) {
        RestoreSavedFile(saved);
    }
    // A file left in the backup directory may be the only copy of a user's
    // file: then the directory stays (although it is among the created ones).
    if (!current.backupDir.IsEmpty()) {
        if (!HoldsAnyFile(current.backupDir)) {
            RemoveTree(current.backupDir);
        } else {
            WriteErrorLine(std::string("Files that could not be put back are kept in ") +
                           WideToNarrow(current.backupDir).Data());
        }
    }
    // Deepest first, and only what is empty now: anything that another
    // program put into a directory of this run stays, and so does the
    // directory.
    for (auto dir = current.createdDirs.rbegin(); dir != current.createdDirs.rend(); ++dir) {
        rmdir(WideToNarrow(*dir).Data());
    }
    return code;
}

void InstallEngine::RestoreSavedFile(const InstallTransaction::SavedFile& saved) {
    const NarrowString original = WideToNarrow(saved.original);
    const NarrowString copy = WideToNarrow(saved.copy);
    // What stands at the user's path by now (an editor's save) stays, and so
    // does the copy.
    if (HasEntry(original) || !MayGoBackTo(saved, original)) {
        return;
    }
    // Whether it went back shows at the copy, not in the result.
    static_cast<void>(MoveFilePath(copy, original, ExistingDestination::Keep));
    struct stat kept;
    if (lstat(copy.Data(), &kept) != 0 || !saved.identity.Matches(kept)) {
        return;
    }
    // It did not go back. A move from the backup directory's file system to
    // another one copies, and a copy cut short (a full disk) leaves the start
    // of the file at the user's path: that part goes, but nothing else that
    // may have come there meanwhile.
    struct stat left;
    if (kept.st_dev != static_cast<dev_t>(saved.directoryDevice) && lstat(original.Data(), &left) == 0 &&
        S_ISREG(left.st_mode) && left.st_size < kept.st_size && IsStartOf(original, copy)) {
        unlink(original.Data());
    }
}

bool InstallEngine::MayGoBackTo(const InstallTransaction::SavedFile& saved, const NarrowString& original) const {
    const std::string path = original.Data();
    const size_t lastSlash = path.rfind('/');
    struct stat directory;
    if (lastSlash == std::string::npos || stat(path.substr(0, lastSlash).c_str(), &directory) != 0 ||
        !S_ISDIR(directory.st_mode)) {
        return false;
    }
    if (static_cast<uint64_t>(directory.st_dev) == saved.directoryDevice &&
        static_cast<uint64_t>(directory.st_ino) == saved.directoryInode) {
        return true;
    }
    // Another directory stands there now (the run made the target again
    // after it was renamed, say). It is taken only while no link leads to
    // it from the target down: a link that took the place of a directory of
    // the target leads elsewhere.
    const std::string target = WithoutFinalSlash(WideToNarrow(transactions_.back().targetDir).Data());
    if (path.compare(0, target.size(), target) != 0) {
        return false;
    }
    const std::string below = lastSlash > target.size() ? path.substr(target.size(), lastSlash - target.size()) : "";
    const int reached = OpenDirectoryWithoutLinks(target, below);
    if (reached < 0) {
        return false;
    }
    close(reached);
    return true;
}

void InstallEngine::RecordCreatedDir(const WideString& path) { Current().createdDirs.push_back(path); }

bool FileIsOlderThan(const WideString& path, FileTime time) {
    struct stat file;
    // A file whose time cannot be read cannot be shown to be newer.
    return stat(WideToNarrow(path).Data(), &file) != 0 || IsOlderThan(file, time);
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
