// The Pascal tokenizer: 68 token kinds, 32 keywords in any letter case, strings,
// numbers, the three comment forms, and comments continued over line ends through
// LineKind (1 inside "(*", 2 inside "{", 3 inside "//" on input only).
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"

#include <array>
#include <string>
#include <string_view>

namespace qv {

// Scoped: the language units share member names (ptVar is also a TQvParamType).
enum class TPascalToken : std::uint8_t {
  ptUnknown, ptLineBreak, ptTry, ptExcept, ptFinally, ptInherited, ptSpace, ptAs, ptInvalid, ptEndOfFile,
  ptFunction, ptProcedure, ptConstructor, ptDestructor, ptUnit, ptImplementation, ptProgram, ptUses, ptBegin,
  ptEnd, ptType, ptIf, ptThen, ptElse, ptRepeat, ptUntil, ptDo, ptClass, ptPrivate, ptProtected, ptPublic,
  ptPublished, ptProperty, ptinterface, ptKeyword, ptIdentifier, ptString, ptHexNumber, ptNumber, ptFloat,
  ptComment, ptSoapComment, ptVar, ptConst, ptOut, ptComma, ptSemicolon, ptColon, ptPeriod, ptRange,
  ptEquals, ptNotEquals, ptLess, ptLessEqual, ptGreater, ptGreaterEqual, ptAssign, ptOpenParen,
  ptCloseParen, ptOpenBracket, ptCloseBracket, ptCaret, ptHash, ptAddress, ptPlus, ptMinus, ptMultiply,
  ptDivide
};
using TPascalTokens = TQvKindSet<TPascalToken>;

inline constexpr TPascalTokens ptSoapMethods{TPascalToken::ptFunction, TPascalToken::ptProcedure};
inline constexpr TPascalTokens ptComments{TPascalToken::ptComment, TPascalToken::ptSoapComment};

struct TQvPascalInfo {
  std::string Name;
  TColor TextColor;
  TColor BckColor;
  TPascalTokens Tokens;
  TFontStyles Style;
};

namespace uQvCodePascalParser {
/// The style table shared by every Pascal tokenizer; entry 0 is the default.
extern std::array<TQvPascalInfo, 8> DrawInfo;
}  // namespace uQvCodePascalParser

/// The kind's name as declared ("ptBegin").
[[nodiscard]] std::string_view QvTokenName(TPascalToken Kind) noexcept;

class TQvCodePascalParser : public TQvLangParser {
public:
  explicit TQvCodePascalParser(TComponent* AOwner);
  bool GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                    bool& LineBreak) override;
  [[nodiscard]] std::string GetLanguage() override { return "Pascal"; }
  /// One scanner step: the next token and its kind.
  TPascalToken InternalGetNextToken(std::string& AToken);

  [[nodiscard]] int GetDelphiVersion() const noexcept { return FDelphiVersion; }
  /// Stores the version; when that IDE is installed, reloads every named entry of the
  /// shared DrawInfo from its highlight settings.
  void SetDelphiVersion(int Value);
  [[nodiscard]] int GetSoapCommentLineStart() const noexcept { return FSoapCommentLineStart; }
  void SetSoapCommentLineStart(int V) noexcept { FSoapCommentLineStart = V; }
  [[nodiscard]] int GetSoapCommentPosStart() const noexcept { return FSoapCommentPosStart; }
  void SetSoapCommentPosStart(int V) noexcept { FSoapCommentPosStart = V; }
  [[nodiscard]] int GetSoapCommentLineEnd() const noexcept { return FSoapCommentLineEnd; }
  void SetSoapCommentLineEnd(int V) noexcept { FSoapCommentLineEnd = V; }
  [[nodiscard]] int GetSoapCommentPosEnd() const noexcept { return FSoapCommentPosEnd; }
  void SetSoapCommentPosEnd(int V) noexcept { FSoapCommentPosEnd = V; }
  [[nodiscard]] const std::string& GetSoapComment() const noexcept { return FSoapComment; }
  void SetSoapComment(std::string_view V) { FSoapComment = std::string(V); }

private:
  void ReadComment(std::string& AToken, std::string_view E);
  void ReadString(std::string& AToken);
  TPascalToken ReadNumber(std::string& AToken);
  int FSoapCommentLineEnd = -1;
  int FSoapCommentPosEnd = -1;
  int FSoapCommentLineStart = -1;
  int FSoapCommentPosStart = -1;
  std::string FSoapComment;
  int FDelphiVersion = 0;
};

/// The class under its older name, so forms that stored it still load.
class TqvCodePasParser : public TQvCodePascalParser {
public:
  using TQvCodePascalParser::TQvCodePascalParser;
};

}  // namespace qv
