#include "localization/LanguageRegistry.h"

#include <cstddef>
#include <cstdlib>

#include "core/Utf8Conversion.h"
#include "localization/tables/LanguageTexts.h"

namespace {

// The tables in their building order: by language code, with the Greek table
// ("el") between German and English. The "ar" table holds the English texts.
enum TableSlot : std::size_t {
    kTableAr, kTableAz, kTableBg, kTableDe, kTableEl, kTableEn, kTableEs, kTableFr,
    kTableHu, kTableHy, kTableIt, kTableKa, kTableKk, kTableLt, kTableLv, kTablePl,
    kTableRo, kTableRu, kTableTk, kTableTr, kTableUk, kTableVi, kTableZh,
    kTableCount
};

// Addresses of constant data only, so this list is complete before any
// dynamic initialisation runs, whatever order the table files are linked in.
const LanguageTextList* const kTableTexts[kTableCount] = {
    &kEnglishTexts,    &kAzerbaijaniTexts, &kBulgarianTexts, &kGermanTexts,
    &kGreekTexts,      &kEnglishTexts,     &kSpanishTexts,   &kFrenchTexts,
    &kHungarianTexts,  &kArmenianTexts,    &kItalianTexts,   &kGeorgianTexts,
    &kKazakhTexts,     &kLithuanianTexts,  &kLatvianTexts,   &kPolishTexts,
    &kRomanianTexts,   &kRussianTexts,     &kTurkmenTexts,   &kTurkishTexts,
    &kUkrainianTexts,  &kVietnameseTexts,  &kChineseTexts,
};

struct RegistryRow {
    int32_t id;
    const char* code;
    TableSlot table;
};

// Ids 1 to 21 follow the alphabetical order of the English language names
// (Greek, id 9, is registered under "el"); 22 and 23 come after them.
const RegistryRow kRegistryRows[] = {
    {1, "hy", kTableHy},  {2, "az", kTableAz},  {3, "bg", kTableBg},  {4, "zh", kTableZh},
    {5, "en", kTableEn},  {6, "fr", kTableFr},  {7, "ka", kTableKa},  {8, "de", kTableDe},
    {9, "el", kTableEl},  {10, "hu", kTableHu}, {11, "it", kTableIt}, {12, "kk", kTableKk},
    {13, "lv", kTableLv}, {14, "lt", kTableLt}, {15, "pl", kTablePl}, {16, "ro", kTableRo},
    {17, "ru", kTableRu}, {18, "es", kTableEs}, {19, "tr", kTableTr}, {20, "uk", kTableUk},
    {21, "vi", kTableVi}, {22, "ar", kTableAr}, {23, "tk", kTableTk},
};

LanguageTable* g_tables[kTableCount] = {};
std::size_t g_builtTables = 0;
LanguageRegistry* g_registry = nullptr;
// Written once by start-up before any worker thread exists, read afterwards.
int32_t g_currentLanguageId = kEnglishLanguageId;

// Registered once per table as it is built; exit handlers run in the reverse
// order of their registration, so each call destroys the newest table left.
void DestroyNewestTable() {
    --g_builtTables;
    delete g_tables[g_builtTables];
    g_tables[g_builtTables] = nullptr;
}

// Registered after every table handler, so the registry goes first at exit.
void DestroyRegistry() {
    delete g_registry;
    g_registry = nullptr;
}

// Builds everything before main through the one routine InitLocalization,
// so the tables never depend on the initialisation order of other files.
struct LocalizationInitializer {
    LocalizationInitializer() { InitLocalization(); }
} g_localizationInitializer;

}  // namespace

void InitLocalization() {
    if (g_registry != nullptr) {
        return;
    }
    for (std::size_t slot = 0; slot < kTableCount; ++slot) {
        g_tables[slot] = new LanguageTable();
        BuildLanguageTable(*g_tables[slot], *kTableTexts[slot]);
        g_builtTables = slot + 1;
        // Should registration fail, the table merely stays until the process is
        // gone.
        (void)std::atexit(DestroyNewestTable);
    }
    BuildLanguageRegistry();
}

void BuildLanguageRegistry() {
    auto* registry = new LanguageRegistry();
    for (const RegistryRow& row : kRegistryRows) {
        registry->emplace(row.id, LanguageEntry{MakeNarrowString(row.code), *g_tables[row.table]});
    }
    g_registry = registry;
    (void)std::atexit(DestroyRegistry);
}

const LanguageRegistry& GetLanguageRegistry() {
    // Never destroyed, so a late reader after the exit handlers still sees a
    // valid map.
    static const LanguageRegistry* const empty = new LanguageRegistry();
    return g_registry != nullptr ? *g_registry : *empty;
}

void SetCurrentLanguage(int32_t id) {
    g_currentLanguageId = id;
}

int32_t CurrentLanguageId() {
    return g_currentLanguageId;
}

WideString LoadResourceString(const NarrowString& key) {
    const LanguageRegistry& registry = GetLanguageRegistry();
    const auto entry = registry.find(g_currentLanguageId);
    if (entry == registry.end()) {
        return WideString();
    }
    const LanguageTable& texts = entry->second.texts;
    const auto text = texts.find(key);
    if (text == texts.end()) {
        return WideString();
    }
    // The tables hold UTF-8, whatever the locale's encoding is.
    return Utf8ToWide(text->second);
}

WideString LoadResourceString(const char* key) {
    return LoadResourceString(MakeNarrowString(key));
}

int32_t FindLanguageId(const NarrowString& code) {
    for (const auto& [id, entry] : GetLanguageRegistry()) {
        if (entry.code == code) {
            return id;
        }
    }
    return kNoLanguageId;
}
