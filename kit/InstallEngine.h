// InstallEngine: installs the members of the opened kit into the target
// directory as one transaction with backup and full rollback; with
// InstallTransaction, FileIsOlderThan and RunInstallOnce.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/FileError.h"
#include "core/FileHandle.h"
#include "core/StringCollections.h"
#include "core/WideString.h"

class InstallStatus;
class KitArchive;
struct stat;

// What one run did, so that a rollback can undo exactly that.
struct InstallTransaction {
    // The job's target directory, ending in "/" (empty only for an empty
    // target, whose members are then relative to the current directory).
    WideString targetDir;
    // The temporary directory, "ovtmp", a number and "/": the private
    // directory that older files are moved into. Empty for an empty target.
    WideString backupDir;
    // Every directory the run created, a parent before its children, each
    // without a final "/". Never a directory that existed before the run.
    WideStringList createdDirs;
    // Every destination the run wrote where nothing existed before, in the
    // order of writing. Never a path that existed before the run.
    WideStringList createdFiles;

    // An older file that is in the backup directory: where it came from and
    // its copy. Only a move that succeeded is recorded.
    struct SavedFile {
        WideString original;
        WideString copy;
    };
    std::vector<SavedFile> savedFiles;

    // A file that the run put in place, by the path it used and by what the
    // file is (device and inode): one file may be reached under two names.
    struct WrittenFile {
        WideString path;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    std::vector<WrittenFile> writtenFiles;
};

// Runs on the worker thread only, one fresh engine per job. It reaches the
// user interface only through the InstallStatus, and reads the job's kit
// without a lock (the user interface leaves the kit alone while it runs).
//
// Error contract: results are FileErrorCode values, 0 for success, 1223 for a
// cancelled run, 32 when another run holds the target; nothing is raised.
// Every failure of a run is posted with the text of "IDS_INSTALL_ERROR" and
// rolled back, and the rollback deletes nothing that existed before the run
// and no file that the run did not write. The clean-up steps (RemoveTree,
// DiscardBackup, the steps of Rollback) ignore their own failures.
//
// A destination never holds part of a member: each member is written to a
// new file beside it and renamed over it once it is complete. Only a regular
// file (or a link to one) at a member's path can be up to date or replaced;
// anything else there fails the run. A file that this run wrote, under
// whatever name it is reached again, is overwritten and never backed up.
//
// For the whole run the engine holds an exclusive advisory lock (flock) on
// the target directory, taken as soon as the directory exists; a second run
// that finds it taken fails with 32 before it changes anything.
//
// Every operation but Run and BeginTransaction works on the current (last)
// transaction, which must exist. Destroying the engine touches nothing on
// disk.
class InstallEngine {
public:
    // The whole job held in `status` (its kit must be open): opens the
    // transaction, installs each member that is missing or older at its
    // destination (posting the destination and the percent done before
    // each), then drops the backup, posts (0, text of "IDS_INSTALL_FINISH",
    // 100) and pauses one second; returns 0. A failure, an older file that
    // cannot be moved into the backup directory, or a cancel request seen
    // after a copied member ends the run through Fail and returns its code.
    // An empty target fails with 3 before anything is touched. Member names
    // lose their "." components and repeated separators.
    [[nodiscard]] FileErrorCode Run(InstallStatus* status);

    // Posts (code, text of "IDS_INSTALL_ERROR", percent), then rolls the
    // current transaction back; returns code.
    FileErrorCode Fail(FileErrorCode code, int32_t percent);

    // Opens a new current transaction for `target` and, unless the target is
    // empty, makes its backup directory: the first "ovtmp<N>" in the
    // temporary directory that can be created exclusively, with mode 0700
    // (a name at which anything exists, a dangling link included, is passed
    // over). 0, or 2 or 87 when the temporary or backup directory cannot be
    // made.
    [[nodiscard]] FileErrorCode BeginTransaction(const WideString& target);

    // Makes a directory and its missing parents (top down), recording each
    // one it creates. A final "/" is ignored; "/" and an existing entry give 0
    // and record nothing. 0; 3 for an empty path or a parent like "c:"; 2 or
    // 87 when a directory cannot be made.
    [[nodiscard]] FileErrorCode CreateDirectoryRecorded(const WideString& path);

    // Makes a directory and its missing parents without recording them (used
    // inside the backup directory). 0 (also when it exists); 3 when no parent
    // can be found; 2 or 87 when it cannot be made.
    [[nodiscard]] FileErrorCode EnsureDirectory(const WideString& path);

    // Moves the existing destination into the backup directory under the
    // same relative path and records it as saved. 0 when moved, and also
    // when the backup directory already holds a file of that path (the copy
    // taken first is the one that existed before the run, and it is kept); 2
    // when the move fails; 87 when it cannot be run; the code of
    // EnsureDirectory when the backup's directory cannot be made. A failed
    // move leaves nothing of itself in the backup directory (a part-copy, or
    // a whole copy of a file that could not be removed, is deleted).
    [[nodiscard]] FileErrorCode BackupFile(const WideString& destination);

    // Deletes a directory tree entry by entry, then the directory; always 0.
    // Links are deleted, never followed. An empty path deletes nothing.
    FileErrorCode RemoveTree(const WideString& path);
    // Deletes the current backup directory with one "rm -rf" (links are not
    // followed); always 0.
    FileErrorCode DiscardBackup();

    // Undoes the current transaction, each step whatever the others did:
    // deletes the created files and the files that the run put where saved
    // ones were (only while they are still the run's own, so that the room
    // they took is free again), moves the saved files back, removes the
    // backup directory unless a file is left in it (its only copy then stays
    // there), and removes the created directories. Returns code.
    FileErrorCode Rollback(FileErrorCode code);

    void RecordCreatedFile(const WideString& path);
    // Removes the first entry equal to `path` (exactly) from the created
    // files, keeping the order of the others.
    void ForgetCreatedFile(const WideString& path);
    void RecordCreatedDir(const WideString& path);

    // Every transaction opened so far, the current one last; for tests.
    const std::vector<InstallTransaction>& Transactions() const { return transactions_; }

    // Releases the target's lock, if held.
    ~InstallEngine();
    InstallEngine() = default;
    InstallEngine(const InstallEngine&) = delete;
    InstallEngine& operator=(const InstallEngine&) = delete;

private:
    InstallTransaction& Current() { return transactions_.back(); }
    // The member loop of Run, with the lock taken inside it.
    FileErrorCode RunMembers(KitArchive* kit, const WideString& target);
    // Takes the exclusive lock on the existing target directory, once. 0; 32
    // when another run holds it; the code of a failed open.
    FileErrorCode LockTarget();
    void ReleaseLock();
    // After a failed lock on a target this run has just made: the other run
    // now uses that directory, so it, its new parents and what was made
    // below it are no longer ours to remove.
    void ForgetTargetDirs();
    // Writes member `index` to a new file in the destination's directory,
    // gives it the member's time and renames it over the destination; the
    // new file is deleted on failure. 0, or the code of the failed creation,
    // extraction or rename (2 or 87 for a creation or a rename).
    FileErrorCode WriteMember(KitArchive* kit, uint64_t index, const WideString& destination,
                              const NarrowString& narrowDestination);
    // True when what is at `path` (not following a final link) is a file
    // that the current transaction wrote.
    bool IsWrittenByThisRun(const WideString& path) const;
    // The same for what lstat found.
    bool IsWrittenByThisRun(const struct stat& entry) const;

    std::vector<InstallTransaction> transactions_;
    InstallStatus* status_ = nullptr;
    int lockDescriptor_ = -1;
    // (device, inode) of every file in the current transaction's
    // writtenFiles, for a quick look-up.
    std::set<std::pair<uint64_t, uint64_t>> writtenIdentities_;
};

// True when `path` cannot be opened for reading, when its last-write time
// cannot be read, or when that time is earlier than `time`: the test by which
// a run decides that a destination is to be replaced.
bool FileIsOlderThan(const WideString& path, FileTime time);

// `name` with each "\" turned into "/", without empty and "." components:
// one spelling for each path below the target.
WideString NormalizeMemberName(const WideString& name);

// Runs a fresh InstallEngine once on `status` and returns its code: what the
// worker thread does.
[[nodiscard]] FileErrorCode RunInstallOnce(InstallStatus* status);
