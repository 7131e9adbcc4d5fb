// Installs generated kits with the install engine on its worker thread, side
// by side with tar -xzf of the same files at the same compression level, and
// prints the times, their ratio, the utilities started and the peak memory.
#include <dirent.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/TextConversion.h"
#include "kit/InstallStatus.h"
#include "kit/KitArchive.h"
#include "kit/KitWriter.h"
#include "kit/WorkerThread.h"
#include "tests/support/KitMembers.h"

namespace {

using testing_support::Member;

using Clock = std::chrono::steady_clock;

// The utilities that the file layer starts, counted with the time from each
// start to the end of its wait: the time spent in started processes.
std::atomic<int64_t> startedProcesses{0};
std::atomic<int64_t> processNanoseconds{0};
thread_local Clock::time_point spawnedAt;

int64_t NanosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

}  // namespace

// The file layer calls these through the program's own definitions, which
// pass on to the C library's.
extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                          char* const[], char* const[]);
    static const auto real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawnp"));
    spawnedAt = Clock::now();
    startedProcesses.fetch_add(1, std::memory_order_relaxed);
    return real(pid, file, actions, attributes, argv, envp);
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
    using Wait = pid_t (*)(pid_t, int*, int);
    static const auto real = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "waitpid"));
    const pid_t result = real(pid, status, options);
    if (result > 0) {
        processNanoseconds.fetch_add(NanosecondsSince(spawnedAt), std::memory_order_relaxed);
    }
    return result;
}

namespace {

constexpr int64_t kMemberSeconds = 1700000000;

struct KitShape {
    const char* label;
    int files;
    int directories;  // below the target, each holding files
    uint64_t bytes;   // about, in all
};

struct GeneratedFile {
    std::string path;  // relative, "/" separators
    uint32_t size;
};

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Text-like content that compresses about as well as configuration files.
std::string Content(uint32_t seed, uint32_t size) {
    static const char* const words[] = {"key", "value", "template", "=", "setting", "section", "true",
                                        "false", "path", "\n", "name", " ", "0", "1024", "module"};
    std::string text;
    text.reserve(size + 16);
    uint32_t state = seed * 2654435761u + 1;
    while (text.size() < size) {
        state = state * 1664525u + 1013904223u;
        text += words[(state >> 16) % (sizeof words / sizeof words[0])];
        if ((state & 7) == 0) {
            text += std::to_string(state % 100000);
        }
    }
    text.resize(size);
    return text;
}

std::vector<GeneratedFile> Layout(const KitShape& shape) {
    // Two levels: a few top directories, the rest below them.
    const int top = shape.directories / 20 > 0 ? shape.directories / 20 : 1;
    std::vector<std::string> dirs;
    for (int t = 0; t < top; ++t) {
        dirs.push_back("group" + std::to_string(t));
    }
    for (int d = top; d < shape.directories; ++d) {
        dirs.push_back(dirs[d % top] + "/part" + std::to_string(d));
    }
    std::vector<GeneratedFile> files;
    const uint64_t average = shape.bytes / shape.files;
    for (int i = 0; i < shape.files; ++i) {
        // Sizes from a quarter to seven quarters of the average.
        const uint64_t size = average / 4 + (average * 3 / 2) * ((i * 37) % 101) / 100;
        files.push_back({dirs[i % dirs.size()] + "/file" + std::to_string(i) + ".cfg", static_cast<uint32_t>(size)});
    }
    return files;
}

void MakeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

// Writes the files into source/ and the kit of the same files, then the
// tar.gz of source/ at the kit's compression level.
void Generate(const std::string& root, const std::vector<GeneratedFile>& files) {
    KitFixture fixture;
    uint32_t offset = 0;
    for (const GeneratedFile& file : files) {
        std::u16string name;
        for (const char c : file.path) {
            name += c == '/' ? u'\\' : static_cast<char16_t>(c);
        }
        KitFixtureMember member = Member(name, "", kMemberSeconds);
        member.size = file.size;
        member.offset = offset;
        offset += file.size;
        fixture.members.push_back(member);
    }
    RawDeflateFile kit(root + "/kit.oxd", 6);
    kit.Write(BuildKitTables(fixture));
    uint32_t seed = 0;
    for (const GeneratedFile& file : files) {
        const std::string content = Content(++seed, file.size);
        kit.Write(content);
        const std::string path = root + "/source/" + file.path;
        MakeParents(path);
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        const timeval times[2] = {{kMemberSeconds, 0}, {kMemberSeconds, 0}};
        utimes(path.c_str(), times);
    }
    kit.Finish();
    Run("tar -C '" + root + "/source' -cf - . | gzip -6 > '" + root + "/kit.tar.gz'");
}

// Makes every file below dir one second older than the kit's members.
void AgeFiles(const std::string& dir) {
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat status {};
        lstat(path.c_str(), &status);
        if (S_ISDIR(status.st_mode)) {
            AgeFiles(path);
        } else {
            const timeval times[2] = {{kMemberSeconds - 1, 0}, {kMemberSeconds - 1, 0}};
            utimes(path.c_str(), times);
        }
    }
    closedir(stream);
}

// Resident memory in KiB from /proc/self/status: "VmRSS" now, "VmHWM" peak.
int64_t MemoryKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atoll(line.c_str() + std::string(field).size() + 1);
        }
    }
    return -1;
}

// Starts the peak anew at the current resident size; false when the kernel
// does not offer it.
bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

struct Measured {
    double seconds;
    double processSeconds;
    int64_t processes;
    int64_t peakAboveBaselineKiB;
    int32_t code;
};

// From WorkerThread::Start until the status shows its end, so the engine's
// one-second pause after 100 percent is not counted.
Measured InstallWithEngine(KitArchive& kit, const std::string& target) {
    InstallStatus status;
    status.StartJob(&kit, NarrowToWide(MakeNarrowString(target.c_str())));
    WorkerThread worker;
    const bool peakReset = ResetPeakMemory();
    const int64_t baseline = MemoryKiB("VmRSS:");
    startedProcesses = 0;
    processNanoseconds = 0;
    const Clock::time_point start = Clock::now();
    worker.Start(&status);
    int32_t code = 0;
    int32_t percent = 0;
    WideString message;
    // Polls as the dialog's pump does, about once a millisecond.
    while (code == 0 && percent < 100) {
        usleep(1000);
        status.GetProgress(code, message, percent);
    }
    const double seconds = static_cast<double>(NanosecondsSince(start)) / 1e9;
    const Measured measured{seconds, static_cast<double>(processNanoseconds.load()) / 1e9, startedProcesses.load(),
                            peakReset ? MemoryKiB("VmHWM:") - baseline : -1, code};
    worker.Join();
    return measured;
}

double InstallWithTar(const std::string& archive, const std::string& target) {
    const Clock::time_point start = Clock::now();
    Run("tar -xzf '" + archive + "' -C '" + target + "'");
    return static_cast<double>(NanosecondsSince(start)) / 1e9;
}

void Report(const char* label, const char* run, const Measured& engine, double tar, int createdDirectories) {
    const double outside = engine.seconds - engine.processSeconds;
    std::printf("%-34s %-8s engine %7.3f s (outside processes %7.3f s), tar %7.3f s, ratio %5.2f (outside %5.2f)\n",
                label, run, engine.seconds, outside, tar, engine.seconds / tar, outside / tar);
    std::printf("%-34s %-8s utilities started %lld (directories created %d), peak memory above baseline %lld KiB%s\n",
                "", "", static_cast<long long>(engine.processes), createdDirectories,
                static_cast<long long>(engine.peakAboveBaselineKiB), engine.code != 0 ? ", RUN FAILED" : "");
}

}  // namespace

int main() {
    char pattern[] = "/tmp/install-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    // The decompressed kit and the backup directory go to the scratch place.
    Run("mkdir '" + root + "/tmp'");
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);

    const KitShape shapes[] = {
        {"300 files / 5 MB", 300, 20, 5u << 20},
        {"5000 files in 400 directories / 80 MB", 5000, 400, 80u << 20},
    };
    for (const KitShape& shape : shapes) {
        Run("rm -rf '" + root + "/source' '" + root + "/engine' '" + root + "/tar' && mkdir '" + root +
            "/engine' '" + root + "/tar'");
        const std::vector<GeneratedFile> files = Layout(shape);
        Generate(root, files);
        KitArchive kit;
        if (kit.Open(NarrowToWide(MakeNarrowString((root + "/kit.oxd").c_str()))) != 0) {
            std::fprintf(stderr, "the generated kit does not open\n");
            return 1;
        }

        const Measured fresh = InstallWithEngine(kit, root + "/engine");
        const double tarFresh = InstallWithTar(root + "/kit.tar.gz", root + "/tar");
        // The top directories and those below them.
        Report(shape.label, "fresh", fresh, tarFresh, shape.directories);

        AgeFiles(root + "/engine");
        AgeFiles(root + "/tar");
        const Measured replaced = InstallWithEngine(kit, root + "/engine");
        const double tarReplaced = InstallWithTar(root + "/kit.tar.gz", root + "/tar");
        Report(shape.label, "replace", replaced, tarReplaced, 0);
    }
    Run("rm -rf '" + root + "'");
    return 0;
}
