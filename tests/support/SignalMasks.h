// The signal masks that a started program reports in /proc/<pid>/status.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// The bits of signals 32 and 33, which the C library keeps for itself: its
// posix_spawn starts a program with them ignored, and a program of the C
// library sets them up again itself. Every other bit counts.
constexpr uint64_t kCLibrarySignalBits = uint64_t{3} << 31;

// The mask that follows `field` (such as "SigIgn:") in `text`, status lines
// as /proc/<pid>/status gives them; all bits set when the field is missing.
inline uint64_t StatusSignalMask(const std::string& text, const std::string& field) {
    const size_t at = text.find(field);
    if (at == std::string::npos) return ~uint64_t{0};
    size_t start = at + field.size();
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return std::stoull(text.substr(start, 16), nullptr, 16);
}

}  // namespace testing_support
