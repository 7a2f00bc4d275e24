/*
 * Looks languages up in a fixed table by a linear scan over language and region. The order of the
 * table carries meaning: the first row of a language is the fallback for its unknown regions, and
 * row 0 also backs LANGID_ENGLISH_US. Results point into this static table, so they stay valid for
 * the whole run and are not freed.
 */
#include "Components/common/uQvLanguages.h"

#include "Platform/rtl/AsciiCase.h"

namespace qv {

namespace {
// The first entry of a language is its main one.
const TQvLanguageIdent cLanguages[] = {
    {0x0409, "en", "US", "English (United States)"}, {0x0809, "en", "GB", "English (United Kingdom)"},
    {0x0C09, "en", "AU", "English (Australia)"},     {0x1009, "en", "CA", "English (Canada)"},
    {0x1809, "en", "IE", "English (Ireland)"},       {0x1409, "en", "NZ", "English (New Zealand)"},
    {0x0407, "de", "DE", "German (Germany)"},        {0x0C07, "de", "AT", "German (Austria)"},
    {0x0807, "de", "CH", "German (Switzerland)"},    {0x040C, "fr", "FR", "French (France)"},
    {0x080C, "fr", "BE", "French (Belgium)"},        {0x0C0C, "fr", "CA", "French (Canada)"},
    {0x100C, "fr", "CH", "French (Switzerland)"},    {0x0C0A, "es", "ES", "Spanish (Spain)"},
    {0x080A, "es", "MX", "Spanish (Mexico)"},        {0x0410, "it", "IT", "Italian (Italy)"},
    {0x0810, "it", "CH", "Italian (Switzerland)"},   {0x0413, "nl", "NL", "Dutch (Netherlands)"},
    {0x0813, "nl", "BE", "Dutch (Belgium)"},         {0x0816, "pt", "PT", "Portuguese (Portugal)"},
    {0x0416, "pt", "BR", "Portuguese (Brazil)"},     {0x0406, "da", "DK", "Danish (Denmark)"},
    {0x041D, "sv", "SE", "Swedish (Sweden)"},        {0x0414, "nb", "NO", "Norwegian Bokmal (Norway)"},
    {0x040B, "fi", "FI", "Finnish (Finland)"},       {0x0415, "pl", "PL", "Polish (Poland)"},
    {0x0405, "cs", "CZ", "Czech (Czech Republic)"},  {0x041B, "sk", "SK", "Slovak (Slovakia)"},
    {0x040E, "hu", "HU", "Hungarian (Hungary)"},     {0x0419, "ru", "RU", "Russian (Russia)"},
    {0x0422, "uk", "UA", "Ukrainian (Ukraine)"},     {0x041F, "tr", "TR", "Turkish (Turkey)"},
    {0x0408, "el", "GR", "Greek (Greece)"},          {0x0411, "ja", "JP", "Japanese (Japan)"},
    {0x0412, "ko", "KR", "Korean (Korea)"},          {0x0804, "zh", "CN", "Chinese (PRC)"},
    {0x0404, "zh", "TW", "Chinese (Taiwan)"},        {0x0401, "ar", "SA", "Arabic (Saudi Arabia)"},
    {0x040D, "he", "IL", "Hebrew (Israel)"},         {0x0418, "ro", "RO", "Romanian (Romania)"},
    {0x0402, "bg", "BG", "Bulgarian (Bulgaria)"},    {0x041A, "hr", "HR", "Croatian (Croatia)"},
    {0x0424, "sl", "SI", "Slovenian (Slovenia)"},    {0x0425, "et", "EE", "Estonian (Estonia)"},
    {0x0426, "lv", "LV", "Latvian (Latvia)"},        {0x0427, "lt", "LT", "Lithuanian (Lithuania)"},
    {0x041E, "th", "TH", "Thai (Thailand)"},         {0x042A, "vi", "VN", "Vietnamese (Vietnam)"},
    {0x0421, "id", "ID", "Indonesian (Indonesia)"},  {0x0439, "hi", "IN", "Hindi (India)"},
};

bool Same(std::string_view A, const char* B) { return AsciiSameText(A, B); }
}  // namespace

// Tied to row 0, so a row inserted before it would change this constant. QvGetLanguage("en", "US",
// true) returns the same pointer.
const PQvLanguageIdent LANGID_ENGLISH_US = &cLanguages[0];

// For "de" and "CH" the scan passes the DE and AT rows and returns 0x0807. For "de" and "LU" no
// row matches, so the result is 0x0407, or nullptr with AExact.
PQvLanguageIdent QvGetLanguage(std::string_view ALanguage, std::string_view ASublanguage, bool AExact) {
  PQvLanguageIdent Main = nullptr;
  for (const auto& L : cLanguages) {
    if (!Same(ALanguage, L.Language)) continue;
    // Remembers just the first row of the language; the scan goes on because an exact region may
    // follow.
    if (!Main) Main = &L;
    if (Same(ASublanguage, L.Sublanguage)) return &L;
  }
  // Main is still nullptr here when the language itself is unknown, so both cases of AExact then
  // give nullptr.
  return AExact ? nullptr : Main;
}

}  // namespace qv
