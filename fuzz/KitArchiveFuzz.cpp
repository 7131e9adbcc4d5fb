// libFuzzer target for the kit reader: each input is written as a kit file,
// opened, looked up and extracted member by member into a scratch directory.
// Besides the sanitizers' findings it traps when a kit leaves its decompressed
// copy behind or a failed open leaves anything filled in.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/KitArchive.h"
#include "tests/support/TextHelpers.h"

namespace {

// Extraction is bounded per input so that no input is slow only by design.
constexpr size_t kMaxExtractedMembers = 16;

struct Scratch {
    std::string root;
    std::string tempDir;
    std::string kitPath;
    std::string outputPath;

    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kit-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        tempDir = root + "/tmp";
        kitPath = root + "/osmerv8.oxd";
        outputPath = root + "/member";
        if (mkdir(tempDir.c_str(), 0700) != 0) std::abort();
        // The decompressed copies go to the scratch directory's own tmp.
        setenv("TMPDIR", tempDir.c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

using testing_support::Wide;

bool IsEmptyDirectory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    closedir(dir);
    return empty;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& scratch = TheScratch();
    FILE* file = std::fopen(scratch.kitPath.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    {
        KitArchive kit;
        const FileErrorCode code = kit.Open(Wide(scratch.kitPath));
        if (code != FileErrorSuccess) {
            Check(kit.Members().empty() && kit.Descriptions().empty() && kit.Handle() == InvalidFileHandle);
            Check(IsEmptyDirectory(scratch.tempDir));
        } else {
            WideString product, vendor;
            kit.GetProductInfo(Wide("en"), product, vendor);
            (void)kit.GetDescriptionFile(Wide("de"));
            for (size_t i = 0; i < kit.Members().size() && i < kMaxExtractedMembers; ++i) {
                (void)kit.ExtractMember(i, Wide(scratch.outputPath));
            }
        }
    }
    Check(IsEmptyDirectory(scratch.tempDir));
    return 0;
}
