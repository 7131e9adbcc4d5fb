// The members and descriptions of the small kits that tests write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/FileHandle.h"
#include "kit/KitWriter.h"

namespace testing_support {

// A member `name` ("\" separators) holding `content`, last written at
// `seconds` (Unix seconds).
inline KitFixtureMember Member(const std::u16string& name, const std::string& content,
                               int64_t seconds = 1700000000) {
    KitFixtureMember member;
    member.name = name;
    member.content = content;
    member.lastWrite = UnixSecondsToFileTime(seconds);
    return member;
}

inline KitFixtureDescription Description(const std::u16string& language, const std::u16string& product,
                                         const std::u16string& vendor, const std::u16string& file) {
    KitFixtureDescription description;
    description.language = language;
    description.product = product;
    description.vendor = vendor;
    description.descriptionFile = file;
    return description;
}

// `size` pseudo-random bytes, which deflate cannot shrink: a kit of them is
// about as long compressed as decompressed, so a cut at some share of the
// kit falls at about that share of its data.
inline std::string IncompressibleBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

}  // namespace testing_support
