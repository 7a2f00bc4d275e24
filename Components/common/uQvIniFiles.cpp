/*
 * Parses INI text in one pass into sections that hold key and value pairs in file order, then
 * answers lookups by linear search. The queries go through Find, so a missing section reads like
 * an empty one.
 */
#include "Components/common/uQvIniFiles.h"

#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"

#include <fstream>
#include <iterator>

namespace qv {

TQvIniFile::TQvIniFile(std::string_view AFileName) {
  std::ifstream In{std::string(AFileName), std::ios::binary};
  if (!In) return;
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  Parse(Text);
}

TQvIniFile TQvIniFile::FromText(std::string_view AText) {
  TQvIniFile F;
  F.Parse(AText);
  return F;
}

void TQvIniFile::Parse(std::string_view AText) {
  // With the UTF-8 mark left in place, a header on the first line would not start with "[" and its
  // section would be lost.
  if (AText.starts_with("\xEF\xBB\xBF")) AText.remove_prefix(3);
  TSection* Current = nullptr;
  while (!AText.empty()) {
    const std::size_t E = AText.find('\n');
    const std::string_view Line = TrimLine(AText.substr(0, E));
    // The last line may lack a line feed; npos + 1 would wrap to 0 and the loop would never end.
    AText.remove_prefix(E == std::string_view::npos ? AText.size() : E + 1);
    if (Line.empty() || Line.front() == ';' || Line.front() == '#') continue;
    if (Line.front() == '[') {
      const std::size_t Close = Line.find(']');
      const std::string_view Name = TrimLine(Line.substr(1, Close == std::string_view::npos ? Line.size() - 1 : Close - 1));
      // A repeated header reopens the existing section, so its keys join the earlier ones. Current
      // is set anew whenever FSections grows, so it does not dangle after a reallocation.
      Current = const_cast<TSection*>(Find(Name));
      if (!Current) Current = &FSections.emplace_back(TSection{std::string(Name), {}});
      continue;
    }
    if (!Current) continue;  // values before the first section belong to none
    // The first "=" splits the line: "A=b=c" gives key "A" and value "b=c".
    const std::size_t Eq = Line.find('=');
    const std::string_view Key = TrimLine(Line.substr(0, Eq));
    if (Key.empty()) continue;
    const std::string_view Value = Eq == std::string_view::npos ? std::string_view() : TrimLine(Line.substr(Eq + 1));
    bool Known = false;
    for (const auto& [K, V] : Current->Values) Known = Known || AsciiSameText(K, Key);
    if (!Known) Current->Values.emplace_back(std::string(Key), std::string(Value));
  }
}

const TQvIniFile::TSection* TQvIniFile::Find(std::string_view ASection) const {
  for (const TSection& S : FSections)
    if (AsciiSameText(S.Name, ASection)) return &S;
  return nullptr;
}

bool TQvIniFile::SectionExists(std::string_view ASection) const { return Find(ASection) != nullptr; }

bool TQvIniFile::ValueExists(std::string_view ASection, std::string_view AKey) const {
  if (const TSection* S = Find(ASection))
    for (const auto& [K, V] : S->Values)
      if (AsciiSameText(K, AKey)) return true;
  return false;
}

std::string TQvIniFile::ReadString(std::string_view ASection, std::string_view AKey, std::string_view ADefault) const {
  if (const TSection* S = Find(ASection))
    for (const auto& [K, V] : S->Values)
      if (AsciiSameText(K, AKey)) return V;
  return std::string(ADefault);
}

std::vector<std::string> TQvIniFile::ReadSection(std::string_view ASection) const {
  std::vector<std::string> Keys;
  if (const TSection* S = Find(ASection))
    for (const auto& [K, V] : S->Values) Keys.push_back(K);
  return Keys;
}

}  // namespace qv
