// The Visual Basic tokenizer, and event-handler generation over the text: a new handler
// for an event, the handlers whose parameter count fits, the line of a handler.
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"

#include <array>
#include <string>
#include <string_view>

namespace qv {

enum class TVBToken : std::uint8_t {
  vtLineBreak, vtUnknown, vtInvalid, vtEndOfFile, vtIdentifier, vtFunction, vtSub, vtEnd, vtClass, vtPublic,
  vtPrivate, vtConst, vtDim, vtDo, vtWhile, vtUnitil, vtLoop, vtExit, vtErase, vtExecute, vtExecuteGlobal,
  vtEach, vtIn, vtFor, vtTo, vtNext, vtDefault, vtByVal, vtByRef, vtIf, vtThen, vtElse, vtElseIf, vtOn,
  vtError, vtResume, vtGoto, vtOption, vtExplicit, vtProperty, vtGet, vtSet, vtLet, vtRandomize, vtReDim,
  vtPreserve, vtRem, vtSelect, vtCase, vtWend, vtWith, vtUntil, vtConcat, vtString, vtHexNumber, vtNumber,
  vtFloat, vtComment, vtComma, vtSemicolon, vtColon, vtPeriod, vtRange, vtEquals, vtNotEquals, vtLess,
  vtLessEqual, vtGreater, vtGreaterEqual, vtOpenParen, vtCloseParen, vtOpenBracket, vtCloseBracket, vtPlus,
  vtMinus, vtMultiply, vtDivide, vtDivideInt
};
using TVBTokens = TQvKindSet<TVBToken>;

struct TQvVBInfo {
  std::string Name;
  TColor TextColor;
  TColor BckColor;
  TVBTokens Tokens;
  TFontStyles Style;
};

namespace uQvCodeVBParser {
extern std::array<TQvVBInfo, 7> DrawInfo;
}  // namespace uQvCodeVBParser

[[nodiscard]] std::string_view QvTokenName(TVBToken Kind) noexcept;

class TQvCodeVBParser : public TQvLangParser {
public:
  explicit TQvCodeVBParser(TComponent* AOwner);
  bool GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                    bool& LineBreak) override;
  [[nodiscard]] std::string GetLanguage() override { return "Visual Basic"; }
  /// "sub <name>(<params>)" (or "function" for a function event) with its end line.
  std::string CreateMethod(TObject* AInstance, std::string_view APropName, std::string& AName) override;
  /// The names of the handlers in the text that fit the event, each followed by CR LF.
  std::string GetSameMethods(TObject* AInstance, std::string_view APropName) override;
  /// The line (from 1) of the handler's name, -1 when there is none.
  int MethodLineNr(std::string_view AMethodName) override;

  /// One scanner step.
  TVBToken InternalGetNextToken(std::string& AToken);
  /// The next kind, skipping line breaks, unknown characters, ByVal, ByRef and comments.
  TVBToken GetNextRealToken(std::string& AToken);

protected:
  friend struct detail::TScriptScanner<TVBToken, TQvCodeVBParser, false>;
  virtual void ReadHexNumber(std::string& AToken);
  virtual void ReadString(std::string& AToken);
  virtual void ReadRemark(std::string& AToken, std::string_view E);
  /// Answers whether a "." was taken.
  virtual bool ReadNumber(std::string& AToken);
  virtual void ReadIdentifier(std::string& AToken);
};

}  // namespace qv
