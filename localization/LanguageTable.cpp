/*
 * Orders table keys byte by byte and fills a table from a fixed (key, text) list. Because emplace
 * keeps the text already stored, a repeated key keeps its first text.
 */
#include "localization/LanguageTable.h"

#include <algorithm>
#include <cstring>

bool NarrowBytesLess::operator()(const NarrowString& left, const NarrowString& right) const noexcept {
    const uint64_t common = std::min(left.Length(), right.Length());
    // memcmp compares as unsigned char, which is the order the keys need.
    const int order = common == 0 ? 0 : std::memcmp(left.Data(), right.Data(), common);
    // The common bytes decide first. If they match, length decides, so "IDS_A" (5 bytes) sorts
    // before "IDS_AB" (6 bytes).
    return order != 0 ? order < 0 : left.Length() < right.Length();
}

void BuildLanguageTable(LanguageTable& table, const LanguageTextList& texts) {
    for (const LanguageTextPair& pair : texts) {
        table.emplace(MakeNarrowString(pair.key), MakeNarrowString(pair.text));
    }
}
