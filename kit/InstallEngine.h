// InstallEngine: installs the members of the opened kit into the target
// directory as one transaction with backup and full rollback; with
// InstallTransaction, FileIsOlderThan and RunInstallOnce.
//
// Codes (core/FileError.h): FileErrorSuccess; FileErrorCancelled for a run
// that was cancelled or asked to end by a signal; FileErrorSharingViolation
// when another run holds the target; FileErrorAlreadyExists when something
// stands at a member's path by the time the member is put there;
// FileErrorPathNotFound for an empty target or a parent that cannot exist
// (such as "c:"); FileErrorNotFound and FileErrorInvalidParameter when a
// utility fails or cannot be started, or a system call fails; otherwise the
// code of the failed extraction. Nothing is raised.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/FileError.h"
#include "core/FileHandle.h"
#include "core/FileIdentity.h"
#include "core/StringCollections.h"
#include "core/WideString.h"

class InstallStatus;
class KitArchive;
struct stat;

// The one record of what a run did: a rollback and the discard of the backup
// use nothing else.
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

    // A file that the run put in place, in the order of writing: the path it
    // used and what the file is, taken once it was in place, so that a
    // rollback deletes it only while that path still leads to it unchanged.
    struct WrittenFile {
        WideString path;
        FileIdentity identity;
    };
    std::vector<WrittenFile> writtenFiles;

    // An older file that is in the backup directory: where it came from, its
    // copy, what the copy is (by which a rollback tells that the copy is
    // still whole and has not gone back), and the directory it was moved out
    // of (device and inode, links followed). Only a move that succeeded is
    // recorded.
    struct SavedFile {
        WideString original;
        WideString copy;
        FileIdentity identity;
        uint64_t directoryDevice = 0;
        uint64_t directoryInode = 0;
    };
    std::vector<SavedFile> savedFiles;
};

// Runs on the worker thread only, one fresh engine per job. It reaches the
// user interface only through the InstallStatus, and reads the job's kit
// without a lock (the user interface leaves the kit alone while it runs).
//
// The promise, also while other programs use the target: a file that the
// run did not write is never replaced, moved or deleted, except by the backup
// step that saves it; a rollback puts a saved file back only where nothing
// stands at that moment. Whether a path still leads to a file of the run is
// told by its FileIdentity, taken once the file was in place.
//
// Every failure of a run is posted with the text of "IDS_INSTALL_ERROR" and
// named in one line on standard error, written before the post: the path it
// failed on (a member's destination, the target or the temporary directory)
// and the reason, the system's where it gave one ("/t/a.cfg: No space left on
// device"). A cancel writes none. It is then rolled back: the run's files
// that nothing has changed since are deleted, the saved files go back into
// the directory they came from (or one reached from the target without a
// link), and the created directories go once they are empty. Unless another
// program changed the target meanwhile, every file that existed before the
// run is then back at its path, byte for byte with its time. A saved file
// that does not go back stays in the backup directory, which then stays too,
// and standard error names it. The clean-up steps (RemoveTree, DiscardBackup,
// the steps of Rollback) ignore their own failures.
//
// A destination never holds part of a member: each member is written to a
// new file (".ovpart" and eight letters or digits) beside it, which takes the
// destination's name once it is complete. Such files left by a killed run are
// deleted once a later run that wrote a member into their directory has
// succeeded, except those that a writer holds locked; a directory that lies
// outside the target (reached through a link) is never swept. A kit's member
// may have a name of that form too: the files at the run's members' paths
// when it ends (written or kept up to date) and the files that it wrote are
// never taken for part files, whatever name the sweep meets them under: it
// tells them by device and inode. Only a regular file (or a link to one) at
// a member's path can be up to date or replaced; anything else there fails the
// run. Its age is the time that stat gives, so a file that the user may not
// read is judged like any other. A file that this run wrote, under whatever
// name it is reached again, is never backed up: while it is unchanged, a
// later member of the same path replaces it.
//
// The cancel request is looked at before each member and once more before
// the run counts as finished: a request that comes before the last member has
// been handled undoes the run, whatever members are left.
//
// For the whole run the engine holds an exclusive advisory lock (flock) on
// the target directory, taken as soon as the directory exists; a second run
// that finds it taken fails before it changes anything.
//
// Every operation but Run and BeginTransaction works on the current (last)
// transaction, which must exist. Destroying the engine touches nothing on
// disk.
class InstallEngine {
public:
    // The whole job held in `status` (its kit must be open): opens the
    // transaction, installs each member that is missing or older at its
    // destination (posting the destination and the percent done before
    // each), then drops the backup and the part files that a killed run
    // left, posts (0, text of "IDS_INSTALL_FINISH", 100) and pauses one
    // second. A failure, an older file that cannot be
    // moved into the backup directory, or a cancel request ends the run
    // through Fail and returns its code. An empty target fails before
    // anything is touched.
    // Member names lose their "." components and repeated separators.
    [[nodiscard]] FileErrorCode Run(InstallStatus* status);

    // Unless code is FileErrorCancelled, writes the line that names the
    // failure; posts (code, text of "IDS_INSTALL_ERROR", percent), then rolls
    // the current transaction back; returns code.
    FileErrorCode Fail(FileErrorCode code, int32_t percent);

    // Opens a new current transaction for `target` and, unless the target is
    // empty, makes its backup directory: the first "ovtmp<N>" in the
    // temporary directory that can be created exclusively, with mode 0700
    // (a name at which anything exists, a dangling link included, is passed
    // over).
    [[nodiscard]] FileErrorCode BeginTransaction(const WideString& target);

    // Makes a directory and its missing parents (top down), recording each
    // one it creates. A final "/" is ignored; "/" and an existing entry
    // succeed and record nothing.
    [[nodiscard]] FileErrorCode CreateDirectoryRecorded(const WideString& path);

    // Makes a directory and its missing parents without recording them (used
    // inside the backup directory); succeeds also when it exists.
    [[nodiscard]] FileErrorCode EnsureDirectory(const WideString& path);

    // Moves the existing destination into the backup directory under the
    // same relative path and records it as saved. Succeeds also when the
    // backup directory already holds a file of that path (the copy taken
    // first is the one that existed before the run, and it is kept). A
    // failed move leaves nothing of itself in the backup directory (a
    // part-copy, or a whole copy of a file that could not be removed, is
    // deleted).
    [[nodiscard]] FileErrorCode BackupFile(const WideString& destination);

    // Deletes a directory tree entry by entry, then the directory; always
    // succeeds. Links are deleted, never followed. An empty path deletes
    // nothing.
    FileErrorCode RemoveTree(const WideString& path);
    // Deletes the current backup directory with one "rm -rf" (links are not
    // followed); always succeeds.
    FileErrorCode DiscardBackup();

    // Undoes the current transaction, each step whatever the others did:
    // deletes the written files that are still the run's own (first, so
    // that the room they took is free again), moves the saved files back
    // where nothing stands, removes the backup directory unless a file is
    // left in it, and removes the created directories that are empty then,
    // deepest first. The utilities it starts share one wait of about ten
    // seconds in all for a process limit to pass: under a limit that lasts,
    // the rollback still ends then, however many files it has to move back,
    // and what could not go back stays in the backup directory. Returns code.
    FileErrorCode Rollback(FileErrorCode code);

    void RecordCreatedDir(const WideString& path);

    // Every transaction opened so far, the current one last; for tests.
    const std::vector<InstallTransaction>& Transactions() const { return transactions_; }

    // Releases the target's lock, if held.
    ~InstallEngine();
    InstallEngine() = default;
    InstallEngine(const InstallEngine&) = delete;
    InstallEngine& operator=(const InstallEngine&) = delete;

private:
    // One member's destination, converted to bytes once.
    struct Destination;

    InstallTransaction& Current() { return transactions_.back(); }
    // The member loop of Run, with the lock taken inside it.
    FileErrorCode RunMembers(KitArchive* kit, const WideString& target);
    // Decides what becomes of what is at the destination: `upToDate` when it
    // is the same age as the member or newer; else an older file is saved
    // in the backup directory unless this run wrote it. A code ends the run.
    FileErrorCode PrepareDestination(const Destination& destination, FileTime memberTime, bool& upToDate);
    // Makes the destination's directory, takes the lock of a target that
    // has just been made, notes the directory and writes the member.
    FileErrorCode PlaceMember(KitArchive* kit, uint64_t index, const Destination& destination);
    FileErrorCode CreateDirectoryRecorded(const WideString& path, const NarrowString& bytes);
    FileErrorCode BackupFile(const WideString& destination, const NarrowString& bytes);
    // After a success: deletes the part files that a killed run left in the
    // directories that the run wrote members into, each directory once and
    // only where it lies within the target. A part file that a running
    // writer holds locked stays, and so does every file of the run's members
    // (told by device and inode, under whatever name it is met).
    void RemoveLeftPartFiles();
    // Moves one saved file back where nothing stands; otherwise, and when
    // that fails, it stays in the backup directory.
    void RestoreSavedFile(const InstallTransaction::SavedFile& saved);
    // True when the directory of `original` is the one that `saved` was
    // moved out of, or one reached from the target without any link.
    bool MayGoBackTo(const InstallTransaction::SavedFile& saved, const NarrowString& original) const;
    // Takes the exclusive lock on the existing target directory, once.
    FileErrorCode LockTarget();
    void ReleaseLock();
    // After a failed lock on a target this run has just made: the other run
    // now uses that directory, so it, its new parents and what was made
    // below it are no longer ours to remove.
    void ForgetTargetDirs();
    // Writes member `index` to a new file in the destination's directory,
    // gives it the member's time and gives it the destination's name, which
    // it takes only while nothing stands there: a file that this run wrote
    // at that path is deleted first while it is unchanged, and anything else
    // there stays and fails the member with FileErrorAlreadyExists. The new
    // file is deleted on failure.
    FileErrorCode WriteMember(KitArchive* kit, uint64_t index, const Destination& destination);
    // True when what lstat found is a file that the current transaction
    // wrote, unchanged since.
    bool IsWrittenByThisRun(const struct stat& entry) const;
    // Deletes what `path` leads to while it is such a file; nothing else.
    void DeleteIfWrittenByThisRun(const NarrowString& path) const;

    std::vector<InstallTransaction> transactions_;
    InstallStatus* status_ = nullptr;
    // What the step under way works on, for the line of a failure: the
    // member's destination, the target directory or the temporary one.
    std::string failureSubject_;
    int lockDescriptor_ = -1;
    // The directories that this run has written members into, as it spelled
    // them, whose left part files go once the run has succeeded.
    std::set<std::string> memberDirectories_;
    // The destinations of the run's members that have a part file's name,
    // whether written or up to date: what they lead to when the run ends
    // stays after it.
    std::set<std::string> partNamedMembers_;
};

// True when the time of what `path` names (links followed) cannot be read,
// or when that time is earlier than `time`: the age test that a run applies
// to a destination, for a path.
bool FileIsOlderThan(const WideString& path, FileTime time);

// `name` with each "\" turned into "/", without empty and "." components:
// one spelling for each path below the target.
WideString NormalizeMemberName(const WideString& name);

// Runs a fresh InstallEngine once on `status` and returns its code: what the
// worker thread does.
[[nodiscard]] FileErrorCode RunInstallOnce(InstallStatus* status);
