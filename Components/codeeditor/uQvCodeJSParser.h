// The JavaScript tokenizer: the Visual Basic rules and keyword table, plus "{" and "}"
// and the two comment forms, with block comments continued over line ends through
// LineKind (1 inside "/*").
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"

#include <array>
#include <string>
#include <string_view>

namespace qv {

enum class TJSToken : std::uint8_t {
  vtLineBreak, vtUnknown, vtInvalid, vtEndOfFile, vtIdentifier, vtFunction, vtSub, vtEnd, vtBegin, vtClass,
  vtPublic, vtPrivate, vtConst, vtDim, vtDo, vtWhile, vtUnitil, vtLoop, vtExit, vtErase, vtExecute,
  vtExecuteGlobal, vtEach, vtIn, vtFor, vtTo, vtNext, vtDefault, vtByVal, vtByRef, vtIf, vtThen, vtElse,
  vtElseIf, vtOn, vtError, vtResume, vtGoto, vtOption, vtExplicit, vtProperty, vtGet, vtSet, vtLet,
  vtRandomize, vtReDim, vtPreserve, vtRem, vtSelect, vtCase, vtWend, vtWith, vtUntil, vtConcat, vtString,
  vtHexNumber, vtNumber, vtFloat, vtComment, vtComma, vtSemicolon, vtColon, vtPeriod, vtRange, vtEquals,
  vtNotEquals, vtLess, vtLessEqual, vtGreater, vtGreaterEqual, vtOpenParen, vtCloseParen, vtOpenBracket,
  vtCloseBracket, vtPlus, vtMinus, vtMultiply, vtDivide, vtDivideInt
};
using TJSTokens = TQvKindSet<TJSToken>;

struct TQvJSInfo {
  std::string Name;
  TColor TextColor;
  TColor BckColor;
  TJSTokens Tokens;
  TFontStyles Style;
};

namespace uQvCodeJSParser {
extern std::array<TQvJSInfo, 7> DrawInfo;
}  // namespace uQvCodeJSParser

[[nodiscard]] std::string_view QvTokenName(TJSToken Kind) noexcept;

class TQvCodeJSParser : public TQvLangParser {
public:
  explicit TQvCodeJSParser(TComponent* AOwner);
  bool GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                    bool& LineBreak) override;
  [[nodiscard]] std::string GetLanguage() override { return "JavaScript"; }
  /// "function <name>(<params>)", "{  ", "} // <name>".
  std::string CreateMethod(TObject* AInstance, std::string_view APropName, std::string& AName) override;
  std::string GetSameMethods(TObject* AInstance, std::string_view APropName) override;
  int MethodLineNr(std::string_view AMethodName) override;

  TJSToken InternalGetNextToken(std::string& AToken);
  TJSToken GetNextRealToken(std::string& AToken);

protected:
  friend struct detail::TScriptScanner<TJSToken, TQvCodeJSParser, true>;
  virtual void ReadHexNumber(std::string& AToken);
  virtual void ReadString(std::string& AToken);
  /// Reads a comment on up to its closing text E; with EndLines it stops at a line end
  /// and keeps the open state (LineKind, RemarkEnd) for the next call.
  virtual void ReadRemark(std::string& AToken, std::string_view E);
  virtual bool ReadNumber(std::string& AToken);
  virtual void ReadIdentifier(std::string& AToken);
};

}  // namespace qv
