// The language registry and the text lookup: language ids and codes, the
// current language, and LoadResourceString. (The tables are in
// LanguageTable.h.)
#pragma once

#include <cstdint>
#include <map>

#include "core/WideString.h"
#include "localization/LanguageTable.h"

// Language ids: 0 means "no language" (a failed FindLanguageId), 1 to 23 are
// registered, 5 is English.
constexpr int32_t kNoLanguageId = 0;
constexpr int32_t kEnglishLanguageId = 5;

// One registry entry: a two-letter lower-case code and the entry's own copy of
// one language's table (copies share the heap blocks of the longer texts).
struct LanguageEntry {
    NarrowString code;
    LanguageTable texts;
};

// The process-wide registry, ordered by ascending id.
using LanguageRegistry = std::map<int32_t, LanguageEntry>;

// Builds the 23 tables in their fixed building order and then the registry,
// each with an exit handler, so that at exit the registry goes first and the
// tables follow in the reverse of their building order. Runs once, from a
// static initialiser, before main. Aborts the process on allocation failure.
void InitLocalization();

// Fills the registry from the finished tables. Called only by InitLocalization.
void BuildLanguageRegistry();

// The registry built before main; empty before InitLocalization and after the
// exit handlers. Read-only: safe to read from any thread.
const LanguageRegistry& GetLanguageRegistry();

// Makes `id` the current language, without any check: an id that no entry
// carries makes every lookup give the empty string. Called once by start-up,
// before any window or worker thread exists.
void SetCurrentLanguage(int32_t id);

// The id of the user-interface language; 5 (English) until SetCurrentLanguage.
int32_t CurrentLanguageId();

// The text of `key` in the current language, decoded from the table's UTF-8
// whatever the process locale is; empty when the current language is not
// registered or the key is not in its table (keys match byte for byte, no
// fall-back to another language). Every call looks up and converts anew.
// Safe from any thread.
WideString LoadResourceString(const NarrowString& key);
// The same for a NUL-terminated 8-bit key such as "IDS_WIZARD_NEXT".
WideString LoadResourceString(const char* key);

// The id of the entry whose code has exactly the bytes of `code` (case
// sensitive), or 0 when there is none. Safe from any thread.
int32_t FindLanguageId(const NarrowString& code);
