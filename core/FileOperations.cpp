#include "core/FileOperations.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/FailureReport.h"
#include "core/ProcessSignals.h"
#include "core/Sleep.h"
#include "core/TextConversion.h"

extern char** environ;

namespace {

// Where a utility's error output goes: to the installer's own, nowhere, or
// into a pipe from which its last line is read as the reason of a failure.
enum class ErrorOutput { Keep, Discard, Reason };

// What `system` would return for a finished child: -1 when it could not be
// started, else its wait status.
constexpr int NotStarted = -1;

// Set by start-up before the worker exists; read afterwards.
char* const* g_utilityEnvironment = nullptr;
// posix_spawnp, or a test's stand-in; set before any thread starts utilities.
UtilitySpawn g_utilitySpawn = posix_spawnp;

// SleepMilliseconds, or a test's stand-in; set before any thread starts
// utilities.
UtilityStartPause g_startPause = SleepMilliseconds;
// What is left of the UtilityStartAllowance in force on this thread; null
// while none is.
thread_local uint32_t* t_startAllowance = nullptr;

// The pauses between the starts of a utility that the system refuses for
// want of processes, in milliseconds: doubling from the first to the longest,
// for kUtilityStartRetryTime in all before the start counts as failed.
constexpr uint32_t kFirstStartPause = 10;
constexpr uint32_t kLongestStartPause = 1000;

// The last bytes of a utility's error output that are kept: more than one
// message line.
constexpr size_t kKeptErrorBytes = 4096;

// Reads the pipe to its end and keeps its last kKeptErrorBytes bytes.
std::string ReadToEnd(int descriptor) {
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kKeptErrorBytes) {
            text.erase(0, text.size() - kKeptErrorBytes);
        }
    }
}

// Starts a utility, found through PATH, directly with the given argument list
// (no shell, so no character of an argument is reinterpreted) and waits for
// it. Returns its wait status, or NotStarted (a start refused for want of
// processes only once the tries have waited about ten seconds, or have used
// up the thread's UtilityStartAllowance). With ErrorOutput::Reason,
// `errorText` receives the end of what it wrote to its error output.
int RunUtility(std::vector<NarrowString> arguments, ErrorOutput errors, std::string* errorText = nullptr) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (NarrowString& argument : arguments) {
        argv.push_back(argument.MutableData());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return NotStarted;
    }
    // No utility may ever wait for an answer: with no terminal as input, mv
    // never asks before it replaces a file, and a utility in its own process
    // group is never stopped for reading the terminal.
    if (posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return NotStarted;
    }
    if (errors == ErrorOutput::Discard &&
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return NotStarted;
    }
    // Both ends are close-on-exec; the utility gets the writing end as its
    // error output only.
    int errorPipe[2] = {-1, -1};
    const auto closePipe = [&errorPipe] {
        for (int& end : errorPipe) {
            if (end >= 0) close(end);
            end = -1;
        }
    };
    if (errors == ErrorOutput::Reason &&
        (pipe2(errorPipe, O_CLOEXEC) != 0 ||
         posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO) != 0)) {
        closePipe();
        posix_spawn_file_actions_destroy(&actions);
        return NotStarted;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        closePipe();
        posix_spawn_file_actions_destroy(&actions);
        return NotStarted;
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    // The worker thread blocks the signals that end the installer, and the
    // installer ignores some of its own accord: the utility inherits neither
    // the mask nor those ignores. A signal that the installer's caller
    // ignored keeps the installer's disposition: still ignored, but for
    // SIGCHLD, which start-up puts back to its default (no ignore can be set
    // here, only defaults).
    sigset_t toDefault;
    sigfillset(&toDefault);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (WasIgnoredAtStart(signalNumber)) {
            sigdelset(&toDefault, signalNumber);
        }
    }
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (posix_spawnattr_setflags(&attributes, flags) != 0 ||
        posix_spawnattr_setpgroup(&attributes, 0) != 0 || posix_spawnattr_setsigmask(&attributes, &noSignals) != 0 ||
        posix_spawnattr_setsigdefault(&attributes, &toDefault) != 0) {
        posix_spawnattr_destroy(&attributes);
        closePipe();
        posix_spawn_file_actions_destroy(&actions);
        return NotStarted;
    }
    pid_t child = 0;
    int spawned = g_utilitySpawn(&child, argv[0], &actions, &attributes, argv.data(), UtilityEnvironment());
    // A start refused for want of processes (the user's or the system's
    // limit reached) is tried again: such a moment passes, and a rollback
    // whose move back cannot start leaves a user's file in the backup
    // directory. The pause grows, and a signal does not shorten it: a stop
    // request does not cut the tries short, since the rollback that follows
    // needs the same utilities. Under an allowance (a rollback's, which all
    // its starts share) the pauses draw on it in place of the start's own
    // time; once it is used up, a refused start is not tried again.
    uint32_t ownTime = kUtilityStartRetryTime;
    uint32_t& left = t_startAllowance != nullptr ? *t_startAllowance : ownTime;
    for (uint32_t pause = kFirstStartPause; spawned == EAGAIN && left > 0;
         pause = std::min(pause * 2, kLongestStartPause)) {
        const uint32_t step = std::min(pause, left);
        g_startPause(step);
        left -= step;
        spawned = g_utilitySpawn(&child, argv[0], &actions, &attributes, argv.data(), UtilityEnvironment());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        closePipe();
        return NotStarted;
    }
    if (errorPipe[0] >= 0) {
        // The output ends when the utility (and whatever it started) has
        // closed it; the pipe never fills, as it is read meanwhile.
        close(errorPipe[1]);
        errorPipe[1] = -1;
        const std::string text = ReadToEnd(errorPipe[0]);
        if (errorText != nullptr) {
            *errorText = text;
        }
        closePipe();
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return NotStarted;
        }
    }
    // A utility killed by a signal did not finish its work: report it as
    // failed with exit status 1, never as a success.
    return WIFSIGNALED(status) ? 1 << 8 : status;
}

// The exit status in bits 8 to 15 of a wait status.
int ExitStatus(int waitStatus) { return (waitStatus >> 8) & 0xFF; }

// Notes why the utility `name` failed: the system's reason as its last
// message line gives it ("mv: cannot move 'a' to 'b': Permission denied"
// gives "Permission denied"), else its exit status.
void NoteUtilityFailure(const char* name, int waitStatus, const std::string& errorText) {
    if (waitStatus == NotStarted) {
        NoteFailureReason(std::string(name) + " could not be started");
        return;
    }
    std::string line = errorText;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    const size_t lastBreak = line.rfind('\n');
    if (lastBreak != std::string::npos) {
        line.erase(0, lastBreak + 1);
    }
    const size_t colon = line.rfind(": ");
    if (colon != std::string::npos && colon + 2 < line.size()) {
        NoteFailureReason(line.substr(colon + 2));
        return;
    }
    NoteFailureReason(std::string(name) + " exited with status " + std::to_string(ExitStatus(waitStatus)));
}

NarrowString Narrow(const char* text) { return MakeNarrowString(text); }

// Random bytes for temporary names; falls back to a mix of the clock, the
// process id and a counter when the kernel's generator is not available.
uint64_t RandomBits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                 (static_cast<uint64_t>(getpid()) << 40) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
    // splitmix64 finaliser
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Eight letters and digits: never a "/", about 2^47 names per prefix.
WideString RandomSuffix() {
    static const char16_t alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr uint64_t alphabetSize = sizeof alphabet / sizeof alphabet[0] - 1;
    uint64_t bits = RandomBits();
    char16_t suffix[8];
    for (char16_t& unit : suffix) {
        unit = alphabet[bits % alphabetSize];
        bits /= alphabetSize;
    }
    WideString result;
    result.Assign(suffix, sizeof suffix / sizeof suffix[0]);
    return result;
}

// The error contract's mapping of an errno value, which leaves LastFileError
// alone.
FileErrorCode CodeOfErrno(int errnoValue) {
    NoteSystemFailure(errnoValue);
    return errnoValue == EEXIST ? FileErrorAlreadyExists
                                : errnoValue == ENOENT ? FileErrorNotFound : FileErrorInvalidParameter;
}

// The errno values by which a file system says that it does not do a kind
// of call at all (rather than that this call failed).
bool IsRenameFlagRefused(int errnoValue) {
    return errnoValue == EINVAL || errnoValue == ENOSYS || errnoValue == EOPNOTSUPP;
}
bool IsLinkRefused(int errnoValue) {
    return errnoValue == EPERM || errnoValue == ENOSYS || errnoValue == EOPNOTSUPP;
}

// Enough fresh names that only a directory that refuses every name fails;
// bounded so that the call always ends.
constexpr int TempNameAttempts = 100;

// The count, or 4294967295 when it is that large or larger.
uint32_t SaturateTo32(uint64_t count) {
    constexpr uint64_t Most = 0xFFFFFFFFu;
    return static_cast<uint32_t>(count < Most ? count : Most);
}

}  // namespace

void SetUtilityStartPause(UtilityStartPause pause) { g_startPause = pause != nullptr ? pause : SleepMilliseconds; }

UtilityStartAllowance::UtilityStartAllowance(uint32_t milliseconds)
    : left_(milliseconds), previous_(t_startAllowance) {
    t_startAllowance = &left_;
}

UtilityStartAllowance::~UtilityStartAllowance() { t_startAllowance = previous_; }

void SetUtilityEnvironment(char* const* environment) { g_utilityEnvironment = environment; }

void SetUtilitySpawn(UtilitySpawn spawn) { g_utilitySpawn = spawn != nullptr ? spawn : posix_spawnp; }

char* const* UtilityEnvironment() { return g_utilityEnvironment != nullptr ? g_utilityEnvironment : environ; }

FileErrorCode GetTempDirectory(WideString& directory) {
    const char* value = std::getenv("TMPDIR");
    struct stat status;
    const bool usable = value != nullptr && stat(value, &status) == 0 && S_ISDIR(status.st_mode);
    WideString text = NarrowToWide(MakeNarrowString(usable ? value : "/tmp"));
    if (!text.IsEmpty() && text[text.Length() - 1] != u'/') {
        text.Append(u"/", 1);
    }
    directory = text;
    return FileErrorSuccess;
}

FileErrorCode CreateTempFile(const WideString& directory, const WideString& prefix, WideString& name) {
    int descriptor = -1;
    const FileErrorCode code = OpenNewFile(directory, prefix, 0600, name, descriptor);
    if (descriptor >= 0) {
        close(descriptor);
    }
    return code;
}

FileErrorCode OpenNewFile(const WideString& directory, const WideString& prefix, uint32_t mode, WideString& name,
                          int& descriptor) {
    descriptor = -1;
    uint64_t kept = directory.Length();
    while (kept > 0 && directory[kept - 1] == u'/') {
        --kept;
    }
    WideString base = WideString::Substr(directory, 0, kept);
    base.Append(u"/", 1);
    base.Append(prefix.Data(), prefix.Length());

    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        name = ConcatWide(base, RandomSuffix());
        // An empty directory names none: it must not turn into the root.
        if (directory.IsEmpty()) {
            NoteSystemFailure(ENOENT);
            return FileErrorTempFileNotCreated;
        }
        // A name that cannot be converted is empty, which open refuses.
        const NarrowString narrow = WideToNarrow(name);
        const int fd = open(narrow.Data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) {
            descriptor = fd;
            return FileErrorSuccess;
        }
        if (errno != EEXIST) {
            NoteSystemFailure(errno);
            return FileErrorTempFileNotCreated;
        }
    }
    NoteSystemFailure(EEXIST);
    return FileErrorTempFileNotCreated;
}

FileErrorCode PlaceNewFile(const NarrowString& source, const NarrowString& destination, PlaceMethod first) {
    if (first == PlaceMethod::NoReplaceRename) {
        if (renameat2(AT_FDCWD, source.Data(), AT_FDCWD, destination.Data(), RENAME_NOREPLACE) == 0) {
            return FileErrorSuccess;
        }
        if (!IsRenameFlagRefused(errno)) {
            return CodeOfErrno(errno);
        }
        first = PlaceMethod::LinkThenUnlink;
    }
    if (first == PlaceMethod::LinkThenUnlink) {
        if (link(source.Data(), destination.Data()) == 0) {
            // The file is in place under its new name; should the old name
            // stay, it is one more name of that file, not a second file.
            unlink(source.Data());
            return FileErrorSuccess;
        }
        if (!IsLinkRefused(errno)) {
            return CodeOfErrno(errno);
        }
    }
    struct stat entry;
    if (lstat(destination.Data(), &entry) == 0) {
        return CodeOfErrno(EEXIST);
    }
    if (errno != ENOENT) {
        return CodeOfErrno(errno);
    }
    return rename(source.Data(), destination.Data()) == 0 ? FileErrorSuccess : CodeOfErrno(errno);
}

FileErrorCode CreateDirectoryPath(const WideString& directory) { return CreateDirectoryPath(WideToNarrow(directory)); }

FileErrorCode CreateDirectoryPath(const NarrowString& directory) {
    std::string errors;
    const int status = RunUtility({Narrow("mkdir"), Narrow("-p"), Narrow("--"), directory}, ErrorOutput::Reason, &errors);
    if (status == NotStarted) {
        NoteUtilityFailure("mkdir", status, errors);
        return FileErrorInvalidParameter;
    }
    if (ExitStatus(status) == 0) {
        return FileErrorSuccess;
    }
    // Where something that is no directory stands at the path, mkdir says
    // "File exists"; for whoever wanted a directory there, the reason is that
    // it is not one.
    struct stat entry;
    if (stat(directory.Data(), &entry) == 0 && !S_ISDIR(entry.st_mode)) {
        NoteSystemFailure(ENOTDIR);
    } else {
        NoteUtilityFailure("mkdir", status, errors);
    }
    return FileErrorNotFound;
}

FileErrorCode RemoveDirectoryTree(const WideString& path) {
    // Whatever rm reports, the caller learns nothing: a path that stays is
    // left for the user.
    (void)RunUtility({Narrow("rm"), Narrow("-rf"), Narrow("--"), WideToNarrow(path)}, ErrorOutput::Discard);
    return FileErrorSuccess;
}

FileErrorCode MoveFilePath(const WideString& source, const WideString& destination, ExistingDestination existing) {
    return MoveFilePath(WideToNarrow(source), WideToNarrow(destination), existing);
}

FileErrorCode MoveFilePath(const NarrowString& source, const NarrowString& destination, ExistingDestination existing) {
    std::vector<NarrowString> arguments = {Narrow("mv")};
    if (existing == ExistingDestination::Keep) {
        arguments.push_back(Narrow("-n"));
    }
    arguments.insert(arguments.end(), {Narrow("--"), source, destination});
    std::string errors;
    const int status = RunUtility(arguments, ErrorOutput::Reason, &errors);
    // 1 is mv's one failure status.
    if (status != NotStarted && ExitStatus(status) != 1) {
        return FileErrorSuccess;
    }
    NoteUtilityFailure("mv", status, errors);
    return status == NotStarted ? FileErrorInvalidParameter : FileErrorNotFound;
}

FileErrorCode DeleteFilePath(const WideString& path) {
    // Its messages go to the process's standard error; the result is not used.
    (void)RunUtility({Narrow("rm"), Narrow("-f"), Narrow("--"), WideToNarrow(path)}, ErrorOutput::Keep);
    return FileErrorSuccess;
}

uint32_t GetFileSizeByPath64(const WideString& path, uint64_t* size) {
    if (size == nullptr) {
        return 1;
    }
    struct stat status;
    if (stat(WideToNarrow(path).Data(), &status) != 0) {
        return 1;
    }
    *size = static_cast<uint64_t>(status.st_size);
    return 0;
}

uint32_t GetFileSizeByPath(const WideString& path, uint32_t* size) {
    if (size == nullptr) {
        return 1;
    }
    uint64_t whole = 0;
    if (GetFileSizeByPath64(path, &whole) != 0) {
        return 1;
    }
    *size = static_cast<uint32_t>(whole);
    return 0;
}

uint64_t FreeBytes64(uint64_t fragmentSize, uint64_t freeBlocks) {
    constexpr uint64_t Saturated = ~uint64_t{0};
    if (fragmentSize != 0 && freeBlocks > Saturated / fragmentSize) {
        return Saturated;
    }
    return fragmentSize * freeBlocks;
}

uint32_t SaturatedFreeBytes(uint64_t fragmentSize, uint64_t freeBlocks) {
    return SaturateTo32(FreeBytes64(fragmentSize, freeBlocks));
}

FileErrorCode GetTempFreeSpace64(uint64_t* freeBytes) {
    if (freeBytes == nullptr) {
        return FileErrorInvalidParameter;
    }
    *freeBytes = 0;
    WideString directory;
    (void)GetTempDirectory(directory);  // never fails
    struct statvfs fileSystem;
    if (statvfs(WideToNarrow(directory).Data(), &fileSystem) != 0) {
        NoteSystemFailure(errno);
        return FileErrorSuccess;
    }
    *freeBytes = FreeBytes64(fileSystem.f_frsize, fileSystem.f_bfree);
    return FileErrorSuccess;
}

FileErrorCode GetTempFreeSpace(uint32_t* freeBytes) {
    if (freeBytes == nullptr) {
        return FileErrorInvalidParameter;
    }
    uint64_t whole = 0;
    (void)GetTempFreeSpace64(&whole);  // a success: the place is given
    *freeBytes = SaturateTo32(whole);
    return FileErrorSuccess;
}

bool IsRootPath(const WideString& path) { return path.Length() == 1 && path[0] == u'/'; }

bool EndsWithSeparator(const WideString& text) {
    return !text.IsEmpty() && (text[text.Length() - 1] == u'/' || text[text.Length() - 1] == u'\\');
}

int RunShellCommand(const NarrowString& commandLine) { return std::system(commandLine.Data()); }

WideString ReadCommandOutputLine(const WideString& commandLine) {
    FILE* output = popen(WideToNarrow(commandLine).Data(), "r");
    if (output == nullptr) {
        return WideString();
    }
    char line[255];
    NarrowString text;
    if (std::fgets(line, sizeof line, output) != nullptr) {
        size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') {
            --length;
        }
        text.Assign(line, length);
    }
    pclose(output);
    return NarrowToWide(text);
}
