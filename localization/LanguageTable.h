// The built-in language tables: the key-to-text map, the literal (key, text)
// lists that the files under localization/tables/ hold, and the one routine
// that builds a table from such a list.
#pragma once

#include <cstddef>
#include <map>

#include "core/WideString.h"

// Orders keys by their bytes as unsigned values over the common length; of two
// keys where one starts the other, the shorter comes first.
struct NarrowBytesLess {
    bool operator()(const NarrowString& left, const NarrowString& right) const noexcept;
};

// Key (an ASCII identifier such as "IDS_WIZARD_NEXT") to text (UTF-8 bytes).
using LanguageTable = std::map<NarrowString, NarrowString, NarrowBytesLess>;

// Every table holds the same keys, this many, in the same key order.
constexpr std::size_t kLanguageTextCount = 31;

// One (key, text) pair of a table file, both NUL-terminated 8-bit literals.
struct LanguageTextPair {
    const char* key;
    const char* text;
};
using LanguageTextList = LanguageTextPair[kLanguageTextCount];

// Inserts the pairs of `texts` into `table` in list order; a key that is
// already present keeps its first text. Raises std::bad_alloc when memory runs
// out (during static initialisation that ends the process).
void BuildLanguageTable(LanguageTable& table, const LanguageTextList& texts);
