// Languages by their tag parts ("de" + "DE") with the system's language ids.
#pragma once

#include "Platform/rtl/System.h"

#include <string_view>

namespace qv {

struct TQvLanguageIdent {
  Word LangId;              ///< the system's language id (primary | sublanguage << 10)
  const char* Language;     ///< ISO 639-1, lower case
  const char* Sublanguage;  ///< ISO 3166 region, upper case; empty for the neutral entry
  const char* Name;         ///< English name
};
using PQvLanguageIdent = const TQvLanguageIdent*;

/// The entry for a language and region (case ignored). Without AExact an unknown or
/// empty region gives the language's main entry; nullptr for an unknown language.
[[nodiscard]] PQvLanguageIdent QvGetLanguage(std::string_view ALanguage, std::string_view ASublanguage, bool AExact);
/// English (United States).
extern const PQvLanguageIdent LANGID_ENGLISH_US;

}  // namespace qv
