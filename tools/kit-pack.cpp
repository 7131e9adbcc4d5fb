// kit-pack: packs the files below a directory, with description texts, into
// a distribution kit file, for demos and end-to-end tests.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FileOperations.h"
#include "core/TextConversion.h"
#include "kit/KitWriter.h"

namespace {

namespace fs = std::filesystem;

// Printed by -h/--help. The exit statuses it lists come from UsageError (1) and from the failure
// paths in main (2).
const char kUsage[] =
    "Usage: kit-pack [OPTIONS] DIRECTORY KIT\n"
    "\n"
    "Packs every regular file below DIRECTORY into the distribution kit file KIT\n"
    "(one raw deflate stream). Members are named by their path relative to\n"
    "DIRECTORY with \"\\\" separators, in byte order of those paths; symbolic links\n"
    "and other special files are skipped with a note on standard error. File\n"
    "names must be UTF-8, and no file or directory name may hold \"\\\", which\n"
    "separates the parts of a member name.\n"
    "\n"
    "Options:\n"
    "  --description LANG PRODUCT VENDOR FILE\n"
    "                   adds a description: a two-letter language code, the\n"
    "                   product and vendor names shown on the welcome page, and\n"
    "                   the description document's path relative to the template\n"
    "                   directory (may be empty: \"\"). Repeat for each language,\n"
    "                   in the order the kit should hold them. Texts are UTF-8.\n"
    "  --short-form     writes the short container form: no description table,\n"
    "                   only the product, vendor and file of the first\n"
    "                   --description, which the installer takes as English.\n"
    "  --time SECONDS   gives every member this last-write time (Unix seconds);\n"
    "                   by default each file's own modification time.\n"
    "  --level N        deflate level, 0 (stored) to 9; default 9.\n"
    "  -h, --help       shows this text.\n"
    "\n"
    "Example:\n"
    "  kit-pack --description en \"Templates\" \"Example Ltd\" docs/readme.html \\\n"
    "           --description de \"Vorlagen\" \"Beispiel GmbH\" docs/liesmich.html \\\n"
    "           templates/ osmerv8.oxd\n"
    "\n"
    "Exit status: 0 when the kit was written, 1 on a usage error, 2 when a file\n"
    "cannot be read, a file name is not UTF-8 or holds \"\\\", or the kit cannot be\n"
    "written.\n";

// Filled by ParseOptions. When fixedTime is set, time replaces each file's own modification time.
// Level is checked to lie in 0..9 before Pack sees it.
struct Options {
    std::vector<KitFixtureDescription> descriptions;
    bool shortForm = false;
    bool fixedTime = false;
    int64_t time = 0;
    int level = 9;
    std::string directory;
    std::string kitPath;
};

// Ends the process with status 1, so callers need no return path after a bad argument.
[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "kit-pack: %s\nTry 'kit-pack --help'.\n", message.c_str());
    std::exit(1);
}

// Reads base 10 and accepts only a whole argument. For "12x", end stops at 'x' and the run ends.
// An empty text leaves end at text, and an out-of-range value sets errno; both end the run the
// same way.
int64_t ParseInteger(const char* text, const char* option) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') UsageError(std::string("bad number for ") + option + ": " + text);
    return value;
}

// The kit's form of a description text given on the command line.
std::u16string DescriptionText(const char* text) {
    // An empty optional means the text is not UTF-8, which is a usage error (status 1), not a
    // packing error.
    const std::optional<std::u16string> units = KitTextFromUtf8(text);
    if (!units) UsageError(std::string("not a UTF-8 text: ") + text);
    return *units;
}

// Options and operands may be mixed in any order. Each option consumes its arguments by advancing
// i, so those arguments are never seen as operands. A later --time or --level overrides an earlier
// one, while each --description appends.
Options ParseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Checks that count more entries follow position i. With argc 4 and "--time" at i 2,
        // needs(1) tests 3 >= 4 and passes; at i 3 it would fail.
        auto needs = [&](int count) {
            if (i + count >= argc) UsageError(arg + " needs " + std::to_string(count) + " argument(s)");
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--description") {
            // Language, product, vendor and file are taken in that fixed order, and each is
            // converted separately, so any non-UTF-8 one stops the run.
            needs(4);
            KitFixtureDescription d;
            d.language = DescriptionText(argv[++i]);
            d.product = DescriptionText(argv[++i]);
            d.vendor = DescriptionText(argv[++i]);
            d.descriptionFile = DescriptionText(argv[++i]);
            options.descriptions.push_back(d);
        } else if (arg == "--short-form") {
            options.shortForm = true;
        } else if (arg == "--time") {
            needs(1);
            options.fixedTime = true;
            options.time = ParseInteger(argv[++i], "--time");
        } else if (arg == "--level") {
            needs(1);
            options.level = static_cast<int>(ParseInteger(argv[++i], "--level"));
            if (options.level < 0 || options.level > 9) UsageError("--level must be 0 to 9");
        } else if (arg.size() > 1 && arg[0] == '-') {
            UsageError("unknown option " + arg);
        } else {
            operands.push_back(arg);
        }
    }
    // Exactly two operands are required: the first is the directory and the second is the kit
    // path.
    if (operands.size() != 2) UsageError("expected DIRECTORY and KIT");
    options.directory = operands[0];
    options.kitPath = operands[1];
    return options;
}

// Size fits 32 bits because ListFiles stops once the running total reaches 4 GiB. Mtime is in Unix
// seconds, as lstat reports it.
struct SourceFile {
    std::string relative;  // "/" separators
    fs::path path;
    uint32_t size;
    int64_t mtime;
};

// Walks the tree with lstat, so a symbolic link is reported as itself and then skipped as not
// regular. Bad names are counted rather than thrown at once, so one run shows all of them. The
// result is sorted only after the walk.
std::vector<SourceFile> ListFiles(const std::string& directory) {
    std::vector<SourceFile> files;
    uint64_t total = 0;
    size_t backslashNames = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0) throw std::runtime_error("cannot stat " + entry.path().string());
        const std::string relative = entry.path().lexically_relative(directory).generic_string();
        // Member names separate their components with "\": a file or
        // directory whose own name holds one would come out as another path,
        // or two files as one. Every such name is shown before the run ends.
        if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) &&
            entry.path().filename().string().find('\\') != std::string::npos) {
            // A directory with such a name is skipped as well, so its contents are not listed or
            // counted.
            std::fprintf(stderr, "kit-pack: %s: the name holds \"\\\", which separates the parts of a member name\n",
                         relative.c_str());
            ++backslashNames;
            continue;
        }
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "kit-pack: skipping %s (not a regular file)\n", relative.c_str());
            continue;
        }
        // Running sum of all regular files. The error comes as soon as the sum reaches 2^32, so
        // every single size and the whole kit stay within uint32_t.
        total += static_cast<uint64_t>(st.st_size);
        if (total >= (uint64_t{1} << 32)) throw std::runtime_error("the files add up to 4 GiB or more");
        files.push_back({relative, entry.path(), static_cast<uint32_t>(st.st_size), st.st_mtime});
    }
    if (backslashNames != 0) {
        throw std::runtime_error(std::to_string(backslashNames) + " name(s) hold \"\\\"; rename them to pack the kit");
    }
    // std::string compares bytes as unsigned values, so "B/x" (66) sorts before "a" (97). The
    // order is taken on the "/" form, before the separators are replaced.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.relative < b.relative; });
    return files;
}

// Copies in 1 MiB chunks. The tables are already written with the size from the listing, so the
// byte count is checked against file.size.
void AppendFile(RawDeflateFile& kit, const SourceFile& file) {
    FILE* in = std::fopen(file.path.c_str(), "rb");
    if (in == nullptr) throw std::runtime_error("cannot read " + file.path.string() + ": " + std::strerror(errno));
    std::vector<char> chunk(1 << 20);
    uint64_t copied = 0;
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) != 0) {
        kit.Write(chunk.data(), n);
        copied += n;
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    // Both a read error and any growth or shrinking since ListFiles end the run, because the
    // declared member size would no longer match the stream.
    if (failed || copied != file.size) throw std::runtime_error(file.path.string() + " changed while it was packed");
}

// Writes the kit to `partPath`, which the caller puts in place, and gives the
// number of members.
size_t Pack(const Options& options, const std::string& partPath) {
    // Member entries are built in the same sorted order in which AppendFile later streams the
    // contents, so the tables and data line up by position.
    const std::vector<SourceFile> files = ListFiles(options.directory);
    KitFixture fixture;
    // 0 selects the short container form and 1 the full form with its description table.
    fixture.formatFlag = options.shortForm ? 0 : 1;
    fixture.descriptions = options.descriptions;
    for (const SourceFile& file : files) {
        KitFixtureMember member;
        std::string name = file.relative;
        std::replace(name.begin(), name.end(), '/', '\\');
        // A name that is not UTF-8 has no member name that gives its bytes
        // back: the installer would write another file than the one packed.
        const std::optional<std::u16string> units = KitTextFromUtf8(name);
        if (!units) throw std::runtime_error(file.relative + ": the file name is not valid UTF-8");
        member.name = *units;
        member.size = file.size;  // the contents are streamed after the tables
        member.lastWrite = UnixSecondsToFileTime(options.fixedTime ? options.time : file.mtime);
        fixture.members.push_back(member);
    }
    // The tables go first, then each file's bytes, then Finish. Writing in any other order would
    // not match the layout the tables describe.
    RawDeflateFile kit(partPath, options.level);
    kit.Write(BuildKitTables(fixture));
    for (const SourceFile& file : files) AppendFile(kit, file);
    kit.Finish();
    return files.size();
}

}  // namespace

// Exit status is 0 on success, 1 from a usage error inside ParseOptions, and 2 when the part file
// cannot be created or when packing or renaming fails.
int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    // The kit is written under a new name beside its place and renamed over
    // it only once it is whole, so a failed run leaves a kit that was already
    // there as it was.
    const std::filesystem::path kitPath(options.kitPath);
    // A bare kit name such as "x.oxd" has no parent path, so the part file goes in ".".
    const std::string directory = kitPath.has_parent_path() ? kitPath.parent_path().string() : ".";
    WideString partName;
    int part = -1;
    // Creates a new file in that directory whose name starts with "<kit file name>.", and returns
    // its name and descriptor.
    if (OpenNewFile(NarrowToWide(MakeNarrowString(directory.c_str())),
                    NarrowToWide(MakeNarrowString((kitPath.filename().string() + ".").c_str())), 0666, partName,
                    part) != FileErrorSuccess) {
        std::fprintf(stderr, "kit-pack: cannot create a file beside %s: %s\n", options.kitPath.c_str(),
                     std::strerror(errno));
        return 2;
    }
    // Only the name is needed, since Pack opens the file again by path through RawDeflateFile.
    close(part);
    const std::string partPath = WideToNarrow(partName).Data();
    size_t members = 0;
    try {
        members = Pack(options, partPath);
        // The part file sits in the kit's own directory, so rename replaces any existing kit in
        // one step.
        if (std::rename(partPath.c_str(), options.kitPath.c_str()) != 0) {
            throw std::runtime_error("cannot put the kit at " + options.kitPath + ": " + std::strerror(errno));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kit-pack: %s\n", error.what());
        // Runs after any failure, including a failed rename, so no partly written file is left
        // behind.
        std::remove(partPath.c_str());
        return 2;
    }
    std::printf("kit-pack: wrote %s with %zu member(s) and %zu description(s)\n", options.kitPath.c_str(),
                members, options.descriptions.size());
    return 0;
}
