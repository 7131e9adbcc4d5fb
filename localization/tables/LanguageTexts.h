// The (key, text) lists of the built-in language tables, one source file per
// language; each list holds the same keys in the same order.
#pragma once

#include "localization/LanguageTable.h"

// The texts are UTF-8 bytes written as plain literals, so the compiler must
// encode literals as UTF-8.
static_assert(sizeof("\u00C4") == 3, "string literals must be encoded as UTF-8");

extern const LanguageTextList kArmenianTexts;
extern const LanguageTextList kAzerbaijaniTexts;
extern const LanguageTextList kBulgarianTexts;
extern const LanguageTextList kChineseTexts;  // simplified
extern const LanguageTextList kEnglishTexts;
extern const LanguageTextList kFrenchTexts;
extern const LanguageTextList kGeorgianTexts;
extern const LanguageTextList kGermanTexts;
extern const LanguageTextList kGreekTexts;
extern const LanguageTextList kHungarianTexts;
extern const LanguageTextList kItalianTexts;
extern const LanguageTextList kKazakhTexts;
extern const LanguageTextList kLatvianTexts;
extern const LanguageTextList kLithuanianTexts;
extern const LanguageTextList kPolishTexts;
extern const LanguageTextList kRomanianTexts;
extern const LanguageTextList kRussianTexts;
extern const LanguageTextList kSpanishTexts;
extern const LanguageTextList kTurkishTexts;
extern const LanguageTextList kTurkmenTexts;
extern const LanguageTextList kUkrainianTexts;
extern const LanguageTextList kVietnameseTexts;
