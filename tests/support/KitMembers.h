// The members and descriptions of the small kits that tests write.
#pragma once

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

}  // namespace testing_support
