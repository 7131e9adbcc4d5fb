// Path-based file operations: the temporary directory, new temporary files,
// making and removing directories, moving and deleting files, sizes, free
// space, and the two calls that run a command line through the shell.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstdint>

#include "core/FileError.h"
#include "core/WideString.h"

// Error contract: nothing raises, and nothing reads or writes LastFileError.
// The functions that return a FileErrorCode give these codes, each function
// saying which of them it can give:
//   FileErrorSuccess             done;
//   FileErrorAlreadyExists       something stands where a file was to go;
//   FileErrorTempFileNotCreated  no new file could be created;
//   FileErrorNotFound            a utility ran and reported a failure;
//   FileErrorInvalidParameter    a utility could not be started, or an output
//                                the function needs is missing.
// A failure also notes its reason for this thread (core/FailureReport.h):
// the system's text for the errno value, or, for a utility, the reason that
// its last message line ends with ("...: Permission denied"), else its exit
// status.
// Paths use "/" separators and are converted with WideToNarrow; a path that
// cannot be converted (one holding a zero unit among them) becomes the empty
// text, on which the operations fail.
//
// CreateDirectoryPath, RemoveDirectoryTree, MoveFilePath and DeleteFilePath
// start the standard utilities (mkdir -p, rm -rf, mv, rm -f) directly, without
// a shell: each path is exactly one argument after "--", whatever characters
// it holds. A start that the system refuses for want of processes (EAGAIN,
// the process limit reached for a moment) is tried again after a pause that
// doubles from 10 ms up to 1 s, for about ten seconds in all (the starts of
// a rollback share one such wait: see UtilityStartAllowance); neither a signal
// nor a stop request cuts that short, so that a rollback still finds its
// utilities. A utility that cannot be started counts as status -1. Each runs
// in a process group of its own with no signal blocked, so that a Ctrl-C or
// a hang-up meant for the installer cannot stop a move half-way (the
// installer decides itself how to end). Every signal is at its default
// action but those ignored when the process started (core/ProcessSignals.h),
// which stay ignored; the installer's own ignores are not passed on. SIGCHLD
// is the exception: a utility gets it at its default even when it was
// ignored at start, since the installer puts it back to its default for
// itself and posix_spawn can put a signal to its default but cannot ignore
// it. The error output of mkdir and mv is read for the reason of a failure;
// that of rm is discarded (rm -rf) or goes to the installer's own (rm -f).

// How long, in milliseconds, one start of a utility that the system refuses
// for want of processes waits in all before it counts as failed: the pauses
// between its tries add up to about this.
constexpr uint32_t kUtilityStartRetryTime = 10000;

// The environment of every utility started from here on: `environment`, a
// null-terminated array of "NAME=value" texts that stays unchanged for the
// rest of the process, in place of the process's own (null gives that back).
// Call it before any thread that starts utilities exists.
void SetUtilityEnvironment(char* const* environment);
// The environment that started programs get: the one given above, else the
// process's own.
char* const* UtilityEnvironment();

// The pause between the tries of a refused start: SleepMilliseconds, unless
// a test puts a stand-in in its place (one that only counts, so that nothing
// waits); null gives it back. Call it before any thread that starts
// utilities exists.
using UtilityStartPause = void (*)(uint32_t milliseconds);
void SetUtilityStartPause(UtilityStartPause pause);

// While it exists, the refused starts of the utilities that this thread
// starts share one allowance of waiting, `milliseconds` in all, in place of
// each start's own ten seconds: a sequence of starts that must end in
// bounded time (a rollback with many files to move back, under a process
// limit that lasts) waits about that long in all, however many starts it
// makes. Only the pauses between tries count against it, not the work of
// the utilities that run. Once it is used up, a start is still tried once,
// and fails at once if that is refused. One made while another is in force
// on the thread takes its place until it is destroyed; the other is then in
// force again, with what it had left. Destroy them in the reverse order of
// their making, as scopes do.
class UtilityStartAllowance {
public:
    explicit UtilityStartAllowance(uint32_t milliseconds);
    ~UtilityStartAllowance();
    UtilityStartAllowance(const UtilityStartAllowance&) = delete;
    UtilityStartAllowance& operator=(const UtilityStartAllowance&) = delete;

private:
    // The milliseconds of waiting still allowed.
    uint32_t left_;
    // The allowance that was in force on the thread before this one.
    uint32_t* previous_;
};

// The call that starts every utility: posix_spawnp, unless a test puts a
// stand-in of the same form in its place (one that refuses some starts, say);
// null gives posix_spawnp back. Call it before any thread that starts
// utilities exists.
using UtilitySpawn = int (*)(pid_t* child, const char* file, const posix_spawn_file_actions_t* actions,
                             const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
void SetUtilitySpawn(UtilitySpawn spawn);

// Stores the temporary directory, ending in "/": the value of TMPDIR when it
// names an existing directory (links followed), else "/tmp". Always a
// success; reads the environment on every call.
FileErrorCode GetTempDirectory(WideString& directory);

// Creates a new empty file (mode 0600, created exclusively) in `directory`
// itself: the directory without its trailing "/" characters, "/", `prefix`
// and a random suffix, chosen again while the name is taken. Fails with
// FileErrorTempFileNotCreated when the file cannot be created (a missing or
// unwritable or empty directory). `name` receives the name chosen in both
// cases.
[[nodiscard]] FileErrorCode CreateTempFile(const WideString& directory, const WideString& prefix, WideString& name);

// As CreateTempFile, but the new file gets `mode` (less the process's umask)
// and stays open: `descriptor` receives it for writing (close-on-exec), or -1
// on failure. Fails as CreateTempFile does; `name` receives the name chosen
// in both cases.
[[nodiscard]] FileErrorCode OpenNewFile(const WideString& directory, const WideString& prefix, uint32_t mode,
                                        WideString& name, int& descriptor);

// The ways in which PlaceNewFile puts a file at a new name without ever
// replacing what stands there, in the order in which they are tried: each
// next one only where the file system refuses the one before it.
enum class PlaceMethod {
    // renameat2 with RENAME_NOREPLACE: one step, which fails when the name
    // is taken.
    NoReplaceRename,
    // link to the new name, which fails when it is taken, then unlink of
    // the old name.
    LinkThenUnlink,
    // rename right after lstat finds nothing at the new name: the one way
    // that leaves a moment in which another program's new file would be
    // replaced, for file systems that refuse the other two.
    CheckedRename,
};

// Gives the file `source` the name `destination` on the same file system
// (both already in bytes), unless anything at all stands at `destination`
// (a file, a directory, a link that leads nowhere): then
// FileErrorAlreadyExists, and both stay as they are. FileErrorNotFound when
// `source` or the destination's directory is missing, FileErrorInvalidParameter
// for every other failure. `first` is the method tried first; tests name a
// later one to try it on a file system that supports the earlier ones.
[[nodiscard]] FileErrorCode PlaceNewFile(const NarrowString& source, const NarrowString& destination,
                                         PlaceMethod first = PlaceMethod::NoReplaceRename);

// mkdir -p: creates the directory and its missing parents. A success also
// when it exists already; FileErrorNotFound when the utility fails,
// FileErrorInvalidParameter when it cannot be started.
[[nodiscard]] FileErrorCode CreateDirectoryPath(const WideString& directory);
// The same for a path already converted to bytes.
[[nodiscard]] FileErrorCode CreateDirectoryPath(const NarrowString& directory);

// rm -rf on the path; always a success (the caller does not learn of a
// failure).
FileErrorCode RemoveDirectoryTree(const WideString& path);

// What a move does when something stands at its destination.
enum class ExistingDestination {
    // mv: it is replaced.
    Replace,
    // mv -n: it stays. On one file system the move is a rename that refuses
    // to replace; between file systems the copy is created exclusively. The
    // result is a success all the same: only a source that is still there
    // shows that the file did not move.
    Keep,
};

// mv source destination (mv -n with ExistingDestination::Keep):
// FileErrorNotFound when the utility exits with status 1,
// FileErrorInvalidParameter when it cannot be started, else a success.
[[nodiscard]] FileErrorCode MoveFilePath(const WideString& source, const WideString& destination,
                                         ExistingDestination existing = ExistingDestination::Replace);
// The same for paths already converted to bytes.
[[nodiscard]] FileErrorCode MoveFilePath(const NarrowString& source, const NarrowString& destination,
                                         ExistingDestination existing = ExistingDestination::Replace);

// rm -f on the path, its error output not redirected; always a success.
FileErrorCode DeleteFilePath(const WideString& path);

// Stores the low 32 bits of the file's size (links followed) and returns 0;
// returns 1 and leaves *size as it was when `size` is null or the status
// cannot be read.
[[nodiscard]] uint32_t GetFileSizeByPath(const WideString& path, uint32_t* size);
// The same with the whole size, for comparisons that must not wrap.
[[nodiscard]] uint32_t GetFileSizeByPath64(const WideString& path, uint64_t* size);

// Stores the free bytes of the temporary directory's file system, blocks
// reserved for the superuser included, saturated at 4294967295; 0 when the
// file system cannot be queried (the reason is then noted).
// FileErrorInvalidParameter when `freeBytes` is null, else a success.
[[nodiscard]] FileErrorCode GetTempFreeSpace(uint32_t* freeBytes);
// The same saturated at 2^64 - 1 instead, so that room beyond 4 GiB counts.
[[nodiscard]] FileErrorCode GetTempFreeSpace64(uint64_t* freeBytes);

// fragmentSize × freeBlocks, saturated at 4294967295 (also when the product
// would overflow 64 bits). The arithmetic of GetTempFreeSpace.
uint32_t SaturatedFreeBytes(uint64_t fragmentSize, uint64_t freeBlocks);
// fragmentSize × freeBlocks, saturated at 2^64 - 1. The arithmetic of
// GetTempFreeSpace64.
uint64_t FreeBytes64(uint64_t fragmentSize, uint64_t freeBlocks);

// True exactly when the path is "/".
bool IsRootPath(const WideString& path);

// True when the text is not empty and its last unit is "/" or "\".
bool EndsWithSeparator(const WideString& text);

// Runs a command line through the shell and returns what `system` returns:
// -1 when no shell can be started, else the wait status. Only for command
// lines that the program builds itself; file operations never use it.
int RunShellCommand(const NarrowString& commandLine);

// Runs a command line through the shell and returns the first line of its
// output (at most 254 bytes, without its line feed); empty when the command
// cannot be started or prints nothing. Only for command lines that the
// program builds itself.
WideString ReadCommandOutputLine(const WideString& commandLine);
