// The SQL tokenizer: keywords by a character trie built per instance from QvSqlKeyWords,
// quoted values, numbers, "@" parameters, "--" line comments and "/*" block comments
// that may run over several lines. Whether a word, number or parameter may start
// depends on the character that ended the previous token.
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class TQvSqlToken : std::uint8_t {
  vtLineBreak, vtUnknown, vtInvalid, vtEndOfFile, vtKeyWord, vtFieldName, vtQuotedValue, vtNumber,
  vtParameter, vtComment
};
using TQvSqlTokens = TQvKindSet<TQvSqlToken>;

struct TQvSqlTokenInfo {
  std::string Name;
  TColor TextColor;
  TColor BckColor;
  TQvSqlTokens Tokens;
  TFontStyles Style;
};

namespace uQvCodeSqlParser {
extern std::array<TQvSqlTokenInfo, 8> DrawInfo;
}  // namespace uQvCodeSqlParser

/// The keyword table a tokenizer builds its trie from (176 entries, one empty); a host
/// may change it before creating a tokenizer.
extern std::vector<std::string> QvSqlKeyWords;

[[nodiscard]] std::string_view QvTokenName(TQvSqlToken Kind) noexcept;

class TQvCodeSqlParser : public TQvLangParser {
public:
  /// Builds the trie; raises Exception "Invalid Character "<c>" in keyword "<word>" "
  /// for a keyword character outside "A" to "_".
  explicit TQvCodeSqlParser(TComponent* AOwner);
  bool GetNextToken(std::string& Token, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                    bool& LineBreak) override;
  [[nodiscard]] std::string GetLanguage() override { return "Sql"; }
  virtual TQvSqlToken InternalGetNextToken(std::string& Token);
  /// Reads Count characters, pushes them back and answers them.
  std::string PeekString(int Count);
  [[nodiscard]] bool GetInComment() const noexcept { return FInComment; }

protected:
  void Reset() override;

private:
  using TNode = std::array<int, 32>;  // child indexes into FKeywordArrayList, 0 = none
  void ReadBlockComment(std::string& Token, Char Last);
  bool FInComment = false;
  int FKeywordArray = 0;               // the root node
  std::vector<TNode> FKeywordArrayList;  // every node of the trie
  Char FLastChar = ' ';
};

}  // namespace qv
