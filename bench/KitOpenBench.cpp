// Opening a kit against its floor, measured in the same run: the floor is
// the inflate of the same stream, read with read() and written with write()
// into a new file in the same temporary directory, through buffers of the
// sizes that KitArchive::Open uses. Open has to do all of that and then read
// the tables, so the ratio of the two times shows what the reader adds. Two
// kits: one of about 200 MB of mixed template-like files in few members,
// where Open should cost hardly more than its floor, and one whose tables
// hold one million member records, where building the names is the extra
// work. For both, the peak resident memory that Open adds.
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

#include "bench/BenchGoal.h"
#include "kit/KitArchive.h"
#include "kit/KitWriter.h"
#include "tests/support/KitMembers.h"
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::Description;
using testing_support::Member;

constexpr uint64_t kTargetBytes = 200ull << 20;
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

// The floor: read() a piece of the kit, inflate it into an output buffer,
// write() each full buffer, with Open's sizes, into a new file.
bool FloorInflate(const std::string& source, const std::string& destination) {
    const int in = open(source.c_str(), O_RDONLY);
    const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (in < 0 || out < 0) return false;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    inflateInit2(&stream, -15);
    std::vector<unsigned char> input(KitArchive::inflateInputSize), output(KitArchive::inflateOutputSize);
    int status = Z_OK;
    bool ok = true;
    ssize_t got = 0;
    while (ok && status == Z_OK && (got = read(in, input.data(), input.size())) > 0) {
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR && stream.avail_in == 0) status = Z_OK;
            const size_t produced = output.size() - stream.avail_out;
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

// The best times of the floor and of Open over kRounds rounds, taken in
// turn so that both meet the same machine, and the largest peak of resident
// memory that an Open added.
struct Measured {
    bool ok = true;
    double floorSeconds = 1e30;
    double openSeconds = 1e30;
    long peakAddedKiB = -1;  // -1: not measurable
};

Measured Measure(const std::string& dir, const std::string& kitPath, size_t members) {
    Measured m;
    const std::string floorOutput = dir + "/floor.out";
    for (int round = 0; round < kRounds && m.ok; ++round) {
        const Clock::time_point floorStart = Clock::now();
        m.ok &= FloorInflate(kitPath, floorOutput);
        m.floorSeconds = std::min(m.floorSeconds, Seconds(Clock::now() - floorStart));
        unlink(floorOutput.c_str());

        // As in a fresh installer: the heap holds nothing freed by the round
        // before, neither to sort out during the open nor to hide its growth.
        malloc_trim(0);
        const long baselineKiB = StatusKiB("VmRSS");
        const bool peakReset = ResetPeakResident();
        {
            KitArchive archive;
            const Clock::time_point openStart = Clock::now();
            m.ok &= archive.Open(Wide(kitPath)) == FileErrorSuccess && archive.Members().size() == members;
            m.openSeconds = std::min(m.openSeconds, Seconds(Clock::now() - openStart));
            if (peakReset) m.peakAddedKiB = std::max(m.peakAddedKiB, StatusKiB("VmHWM") - baselineKiB);
        }
    }
    return m;
}

void PrintTimes(const Measured& m) {
    std::printf("floor (read, inflate, write): %8.3f s (best of %d)\n", m.floorSeconds, kRounds);
    std::printf("KitArchive::Open            : %8.3f s (best of %d)\n", m.openSeconds, kRounds);
}

bool BenchLargeKit(const std::string& dir) {
    std::printf("generating the large kit in %s ...\n", dir.c_str());
    const GeneratedKit kit = GenerateKit(dir);
    std::printf("large kit: %zu members, %.1f MB decompressed, %.1f MB compressed\n", kit.members,
                kit.contentBytes / 1e6, kit.kitBytes / 1e6);
    const Measured m = Measure(dir, kit.path, kit.members);
    unlink(kit.path.c_str());
    if (!m.ok) {
        std::fprintf(stderr, "KitOpenBench: the large kit did not open\n");
        return false;
    }
    PrintTimes(m);
    const double ratio = m.openSeconds / m.floorSeconds;
    std::printf("large kit: time Open / floor %.2f (goal: at most 1.10) %s\n", ratio, bench::Verdict(ratio <= 1.1));
    if (m.peakAddedKiB >= 0) {
        std::printf("large kit: peak memory added by Open %ld KiB (goal: at most 2048 KiB) %s\n", m.peakAddedKiB,
                    bench::Verdict(m.peakAddedKiB <= 2048));
    } else {
        std::printf("large kit: peak memory added by Open not measurable (no /proc/self/clear_refs)\n");
    }
    return true;
}

bool BenchManyMembers(const std::string& dir) {
    const std::string path = dir + "/many.oxd";
    std::printf("generating a kit of %u member records ...\n", kManyMembers);
    const uint64_t tableBytes = GenerateManyMembersKit(path);
    std::printf("many records: tables of %.1f MB decompressed\n", tableBytes / 1e6);
    const Measured m = Measure(dir, path, kManyMembers);
    unlink(path.c_str());
    if (!m.ok) {
        std::fprintf(stderr, "KitOpenBench: the kit of many members did not open\n");
        return false;
    }
    PrintTimes(m);
    const double ratio = m.openSeconds / m.floorSeconds;
    std::printf("many records: time Open / floor %.2f (goal: at most 2) %s\n", ratio, bench::Verdict(ratio <= 2.0));
    if (m.peakAddedKiB >= 0) {
        const double memoryRatio = m.peakAddedKiB * 1024.0 / static_cast<double>(tableBytes);
        std::printf("many records: peak memory added by Open %ld KiB, %.2f times the tables (goal: at most 3) %s\n",
                    m.peakAddedKiB, memoryRatio, bench::Verdict(memoryRatio <= 3.0));
    } else {
        std::printf("many records: peak memory added by Open not measurable (no /proc/self/clear_refs)\n");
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
    // The copies of Open and of the floor go to the benchmark's own directory.
    setenv("TMPDIR", dir.c_str(), 1);
    std::printf("buffers: %u bytes read from the kit, %u bytes written to the copy at a time\n",
                KitArchive::inflateInputSize, KitArchive::inflateOutputSize);
    const bool large = BenchLargeKit(dir);
    const bool many = large && BenchManyMembers(dir);
    std::filesystem::remove_all(dir);
    return many ? bench::ExitStatus() : 1;
}
