#pragma once
// The raw language tables (generated into LanguageTables.cpp by scripts/generate-language-tables.py).
#include <cstddef>

namespace tavren::languagetables {

struct LanguageRow {
    const char* code;         // three-letter code
    const char* englishName;
    const char* nativeName;   // nullptr when the row has none
};

struct CodePair {
    const char* key;
    const char* value;
};

extern const LanguageRow kLanguageRows[528];
extern const CodePair kBibliographicCodes[20];
extern const CodePair kTwoLetterCodes[184];
extern const CodePair kCountryCodes[10];

}  // namespace tavren::languagetables
