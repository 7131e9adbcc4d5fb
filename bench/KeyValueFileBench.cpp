// Loading and saving a launcher configuration file of 100,000 lines: once
// with as many distinct keys, once with one key holding every line as a value
// (a long template-location list), under a UTF-8 locale; then reading that
// list as the start-up checks do. The goal is under one second for each
// load, each save and the list, and a save that gives the file back
// unchanged.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchGoal.h"
#include "core/KeyValueFile.h"
#include "core/TextConversion.h"
#include "launcher/LauncherConfig.h"
#include "tests/support/ScratchDirectory.h"

namespace {

constexpr int kLines = 100000;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* WithinASecond(double seconds) {
    return bench::Verdict(seconds < 1.0);
}

void Measure(const char* name, const std::string& bytes, const std::string& path) {
    testing_support::WriteFileBytes(path, bytes);
    const WideString widePath = NarrowToWide(MakeNarrowString(path.c_str()));
    MultiValueMap map;
    const Clock::time_point loadStart = Clock::now();
    LoadKeyValueFile(widePath, map);
    const double load = SecondsSince(loadStart);
    const Clock::time_point saveStart = Clock::now();
    SaveKeyValueFile(widePath, map);
    const double save = SecondsSince(saveStart);
    const bool same = testing_support::ReadFileBytes(path) == bytes;
    std::printf("%-28s %8zu bytes  load %.3f s %s  save %.3f s %s  %s (goal: under 1 s each, unchanged)\n", name,
                bytes.size(), load, WithinASecond(load), save, WithinASecond(save),
                same ? "written back unchanged" : "CHANGED ON SAVE");
    bench::Verdict(same);
}

}  // namespace

int main() {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "the C.UTF-8 locale is not available\n");
        return 1;
    }
    testing_support::ScratchDirectory scratch;
    const std::string path = scratch / "osmboot.cfg";

    std::string distinctKeys;
    std::string oneKey;
    for (int i = 0; i < kLines; ++i) {
        const std::string n = std::to_string(i);
        distinctKeys += "Setting" + n + "=/home/u/\xD0\xA8\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B/" + n + "\n";
        oneKey += "ConfigurationTemplatesLocation=/home/u/templates/" + n + "\n";
    }
    Measure("100,000 distinct keys", distinctKeys, path);
    Measure("one key, 100,000 values", oneKey, path);

    setenv("HOME", scratch.Path().c_str(), 1);
    testing_support::WriteFileBytes(scratch / ".Osmer/osmboot/osmboot.cfg", oneKey);
    WideStringList list;
    const Clock::time_point readStart = Clock::now();
    ReadTemplateLocations(list, 1, false);
    const double read = SecondsSince(readStart);
    std::printf("%-28s %8zu entries  read %.3f s %s\n", "template-location list", list.size(), read,
                WithinASecond(read));
    // The save reads the file again and puts its locations after the list,
    // so every location is compared twice over.
    list.insert(list.begin(), MakeWideString(u"/home/u/new"));
    const Clock::time_point storeStart = Clock::now();
    SaveTemplateLocations(list, false);
    const double store = SecondsSince(storeStart);
    std::printf("%-28s %8zu entries  save %.3f s %s\n", "template-location list", list.size(), store,
                WithinASecond(store));
    return bench::ExitStatus();
}
