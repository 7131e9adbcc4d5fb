// Opening a large kit: KitArchive::Open (mapped 32 KiB windows) against a
// plain zlib inflate that reads the kit with read() into 32 KiB and writes
// 32 KiB outputs, side by side on one generated kit of about 200 MB of mixed
// template-like files, and the peak resident memory that the open adds.
// Then the same on a kit whose tables hold one million member records, where
// reading the tables, not inflating, is what could cost time and memory.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/KitArchive.h"
#include "kit/KitWriter.h"
#include "tests/support/KitMembers.h"
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::Description;
using testing_support::Member;

constexpr uint64_t kTargetBytes = 200ull << 20;
constexpr size_t kBufferSize = 32768;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

// A small deterministic generator, so that every run measures the same kit.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Template-like text: key=value lines with words and numbers (compresses
// well), or random bytes (does not compress at all).
void AppendContent(std::string& out, size_t size, bool text, Random& random) {
    static const char* const words[] = {"Template", "Catalog", "Document", "Register", "Report", "Form",
                                        "Constant", "Account", "Period", "Value", "Common", "Attribute"};
    out.clear();
    while (out.size() < size) {
        if (text) {
            const uint64_t r = random.Next();
            out += words[r % 12];
            out += '.';
            out += words[(r >> 8) % 12];
            out += '=';
            out += std::to_string((r >> 16) % 100000);
            out += (r >> 40) % 3 == 0 ? "\r\n" : ";";
        } else {
            const uint64_t r = random.Next();
            out.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
    }
    out.resize(size);
}

struct GeneratedKit {
    std::string path;
    uint64_t kitBytes = 0;
    uint64_t contentBytes = 0;
    size_t members = 0;
};

GeneratedKit GenerateKit(const std::string& dir) {
    Random random;
    KitFixture kit;
    kit.descriptions = {Description(u"en", u"Benchmark templates", u"Bench", u"docs\\readme.html")};
    std::vector<bool> isText;
    uint64_t total = 0;
    for (size_t i = 0; total < kTargetBytes; ++i) {
        const bool text = i % 5 != 4;  // one member in five is an incompressible blob
        const uint32_t size = static_cast<uint32_t>(text ? 4096 + random.Next() % (2u << 20)
                                                         : 65536 + random.Next() % (4u << 20));
        KitFixtureMember member = Member(u"templates\\t" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                             KitTextFromUtf8(std::to_string(i) + (text ? ".cfg" : ".bin")).value(),
                                         "");
        member.size = size;
        kit.members.push_back(member);
        isText.push_back(text);
        total += size;
    }
    GeneratedKit result;
    result.path = dir + "/osmerv8.oxd";
    result.contentBytes = total;
    result.members = kit.members.size();
    RawDeflateFile file(result.path, 1);
    const std::string tables = BuildKitTables(kit);
    file.Write(tables);
    result.contentBytes += tables.size();
    std::string content;
    for (size_t i = 0; i < kit.members.size(); ++i) {
        AppendContent(content, *kit.members[i].size, isText[i], random);
        file.Write(content);
    }
    file.Finish();
    struct stat st {};
    stat(result.path.c_str(), &st);
    result.kitBytes = static_cast<uint64_t>(st.st_size);
    return result;
}

// The plain way: read() 32 KiB at a time, inflate into 32 KiB, write() it.
bool PlainInflate(const std::string& source, const std::string& destination) {
    const int in = open(source.c_str(), O_RDONLY);
    const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) return false;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    inflateInit2(&stream, -15);
    std::vector<unsigned char> input(kBufferSize), output(kBufferSize);
    int status = Z_OK;
    bool ok = true;
    ssize_t got = 0;
    while (ok && status == Z_OK && (got = read(in, input.data(), input.size())) > 0) {
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = output.data();
            stream.avail_out = kBufferSize;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR && stream.avail_in == 0) status = Z_OK;
            const size_t produced = kBufferSize - stream.avail_out;
            if (produced != 0 && write(out, output.data(), produced) != static_cast<ssize_t>(produced)) ok = false;
        } while (ok && stream.avail_out == 0 && status == Z_OK);
    }
    inflateEnd(&stream);
    close(in);
    close(out);
    return ok && status == Z_STREAM_END;
}

// VmRSS or VmHWM of this process in KiB, from /proc/self/status.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

using testing_support::Wide;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

constexpr uint32_t kManyMembers = 1000000;

// A kit of kManyMembers empty members with names of about 20 units, long
// enough to need a heap block each. Returns the tables' size in bytes.
uint64_t GenerateManyMembersKit(const std::string& path) {
    Random random;
    KitFixture kit;
    kit.descriptions = {Description(u"en", u"Benchmark templates", u"", u"")};
    kit.members.reserve(kManyMembers);
    for (uint32_t i = 0; i < kManyMembers; ++i) {
        // Named like the members of the large kit above.
        KitFixtureMember member =
            Member(u"templates\\t" + std::u16string(1, static_cast<char16_t>(u'a' + random.Next() % 26)) +
                       KitTextFromUtf8(std::to_string(i) + ".cfg").value(),
                   "");
        kit.members.push_back(std::move(member));
    }
    const std::string tables = BuildKitTables(kit);
    RawDeflateFile file(path, 6);
    file.Write(tables);
    file.Finish();
    return tables.size();
}

// Open against the plain inflate on the kit of many members: time and the
// memory that Open adds (its lists included) against the tables' size.
bool BenchManyMembers(const std::string& dir) {
    const std::string path = dir + "/many.oxd";
    std::printf("generating a kit of %u member records ...\n", kManyMembers);
    const uint64_t tableBytes = GenerateManyMembersKit(path);
    std::printf("tables: %.1f MB decompressed\n", tableBytes / 1e6);
    double bestPlain = 1e30, bestOpen = 1e30;
    long peakOpenKiB = -1;
    bool failed = false;
    const std::string plainOutput = dir + "/plain-many.out";
    for (int round = 0; round < kRounds && !failed; ++round) {
        const Clock::time_point plainStart = Clock::now();
        failed |= !PlainInflate(path, plainOutput);
        bestPlain = std::min(bestPlain, Seconds(Clock::now() - plainStart));
        unlink(plainOutput.c_str());

        // As in a fresh installer: the heap holds nothing freed by the round
        // before, neither to sort out during the open nor to hide its growth.
        malloc_trim(0);
        const long baselineKiB = StatusKiB("VmRSS");
        const bool peakReset = ResetPeakResident();
        {
            KitArchive archive;
            const Clock::time_point openStart = Clock::now();
            failed |= archive.Open(Wide(path)) != 0 || archive.Members().size() != kManyMembers;
            bestOpen = std::min(bestOpen, Seconds(Clock::now() - openStart));
            if (peakReset) peakOpenKiB = std::max(peakOpenKiB, StatusKiB("VmHWM") - baselineKiB);
        }
    }
    unlink(path.c_str());
    if (failed) {
        std::fprintf(stderr, "KitOpenBench: the kit of many members did not open\n");
        return false;
    }
    const double timeRatio = bestOpen / bestPlain;
    std::printf("plain read() inflate : %8.3f s (best of %d)\n", bestPlain, kRounds);
    std::printf("KitArchive::Open     : %8.3f s (best of %d)\n", bestOpen, kRounds);
    std::printf("time Open / plain    : %8.2f (goal: at most 2) %s\n", timeRatio, timeRatio <= 2.0 ? "met" : "MISSED");
    if (peakOpenKiB >= 0) {
        const double memoryRatio = peakOpenKiB * 1024.0 / static_cast<double>(tableBytes);
        std::printf("peak memory added by Open: %ld KiB, %.2f times the tables (goal: at most 3) %s\n", peakOpenKiB,
                    memoryRatio, memoryRatio <= 3.0 ? "met" : "MISSED");
    } else {
        std::printf("peak memory added by Open: not measurable (no /proc/self/clear_refs)\n");
    }
    return true;
}

}  // namespace

int main() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kit-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    // The decompressed copies of Open go to the benchmark's own directory.
    setenv("TMPDIR", dir.c_str(), 1);

    std::printf("generating the kit in %s ...\n", dir.c_str());
    const GeneratedKit kit = GenerateKit(dir);
    std::printf("kit: %zu members, %.1f MB decompressed, %.1f MB compressed\n", kit.members,
                kit.contentBytes / 1e6, kit.kitBytes / 1e6);

    double bestPlain = 1e30, bestOpen = 1e30;
    long peakOpenKiB = -1;
    bool failed = false;
    const std::string plainOutput = dir + "/plain.out";
    for (int round = 0; round < kRounds && !failed; ++round) {
        const Clock::time_point plainStart = Clock::now();
        failed |= !PlainInflate(kit.path, plainOutput);
        bestPlain = std::min(bestPlain, Seconds(Clock::now() - plainStart));
        unlink(plainOutput.c_str());

        KitArchive archive;
        const long baselineKiB = StatusKiB("VmRSS");
        const bool peakReset = ResetPeakResident();
        const Clock::time_point openStart = Clock::now();
        failed |= archive.Open(Wide(kit.path)) != 0 || archive.Members().size() != kit.members;
        bestOpen = std::min(bestOpen, Seconds(Clock::now() - openStart));
        if (peakReset) peakOpenKiB = std::max(peakOpenKiB, StatusKiB("VmHWM") - baselineKiB);
    }
    if (failed) {
        std::filesystem::remove_all(dir);
        std::fprintf(stderr, "KitOpenBench: a decompression failed\n");
        return 1;
    }

    const double plainRate = kit.contentBytes / bestPlain / 1e6;
    const double openRate = kit.contentBytes / bestOpen / 1e6;
    const double ratio = openRate / plainRate;
    std::printf("plain read() inflate : %8.1f MB/s decompressed (best of %d, %.3f s)\n", plainRate, kRounds, bestPlain);
    std::printf("KitArchive::Open     : %8.1f MB/s decompressed (best of %d, %.3f s)\n", openRate, kRounds, bestOpen);
    std::printf("ratio Open / plain   : %8.2f (goal: at least 0.90) %s\n", ratio, ratio >= 0.9 ? "met" : "MISSED");
    if (peakOpenKiB >= 0) {
        std::printf("peak resident memory added by Open: %ld KiB (goal: about 2048 KiB at most) %s\n", peakOpenKiB,
                    peakOpenKiB <= 2048 ? "met" : "MISSED");
    } else {
        std::printf("peak resident memory added by Open: not measurable (no /proc/self/clear_refs)\n");
    }
    unlink(kit.path.c_str());
    const bool many = BenchManyMembers(dir);
    std::filesystem::remove_all(dir);
    return many ? 0 : 1;
}
