// A small reader of INI files: "[Section]" lines, "Key=Value" lines, ";" and "#" comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// The sections and values of one INI text, read once. Section and key names compare
/// without regard to ASCII letter case; the first of repeated keys wins.
class TQvIniFile {
public:
  /// Reads AFileName; a file that cannot be read gives an empty file.
  explicit TQvIniFile(std::string_view AFileName);
  /// Parses AText.
  [[nodiscard]] static TQvIniFile FromText(std::string_view AText);

  [[nodiscard]] bool SectionExists(std::string_view ASection) const;
  [[nodiscard]] bool ValueExists(std::string_view ASection, std::string_view AKey) const;
  [[nodiscard]] std::string ReadString(std::string_view ASection, std::string_view AKey,
                                       std::string_view ADefault) const;
  /// The keys of ASection in file order (a line without "=" is a key with an empty value).
  [[nodiscard]] std::vector<std::string> ReadSection(std::string_view ASection) const;

private:
  TQvIniFile() = default;
  void Parse(std::string_view AText);
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
  };
  [[nodiscard]] const TSection* Find(std::string_view ASection) const;
  std::vector<TSection> FSections;
};

}  // namespace qv
