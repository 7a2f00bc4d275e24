/*
 * Binds the shared script scanner to Visual Basic. The public methods forward to TScanner, in most
 * cases with this parser as the source of characters, and the virtual Read methods supply the
 * forms of single tokens. The scanner is a friend, which gives it access to those protected
 * methods. ReadRemark is the one written out here rather than forwarded.
 */
#include "Components/codeeditor/uQvCodeVBParser.h"

#include "Components/codeeditor/uQvCodeScript_Impl.h"

namespace qv {

using TScanner = detail::TScriptScanner<TVBToken, TQvCodeVBParser, false>;

namespace uQvCodeVBParser {
// Filled once by the shared template and mutable afterwards, so a changed colour applies to all
// Visual Basic tokenizers.
std::array<TQvVBInfo, 7> DrawInfo = detail::ScriptDrawInfo<TVBToken, TQvVBInfo>();
}  // namespace uQvCodeVBParser

TQvCodeVBParser::TQvCodeVBParser(TComponent* AOwner) : TQvLangParser(AOwner) {}

TVBToken TQvCodeVBParser::InternalGetNextToken(std::string& AToken) { return TScanner::Step(*this, AToken); }

TVBToken TQvCodeVBParser::GetNextRealToken(std::string& AToken) { return TScanner::NextReal(*this, AToken); }

bool TQvCodeVBParser::GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                      bool& LineBreak) {
  return TScanner::Token(*this, uQvCodeVBParser::DrawInfo, AToken, BackGround, TextColor, FontStyle, LineBreak);
}

// Unlike the two lookups below, this one passes no parser, so the result does not depend on the
// text being scanned.
std::string TQvCodeVBParser::CreateMethod(TObject* AInstance, std::string_view APropName, std::string& AName) {
  return TScanner::Create(AInstance, APropName, AName);
}

std::string TQvCodeVBParser::GetSameMethods(TObject* AInstance, std::string_view APropName) {
  return TScanner::SameMethods(*this, AInstance, APropName);
}

int TQvCodeVBParser::MethodLineNr(std::string_view AMethodName) { return TScanner::LineNr(*this, AMethodName); }

void TQvCodeVBParser::ReadHexNumber(std::string& AToken) {
  TScanner::HexNumber(*this, AToken);
}

void TQvCodeVBParser::ReadString(std::string& AToken) {
  TScanner::String(*this, AToken);
}

bool TQvCodeVBParser::ReadNumber(std::string& AToken) {
  return TScanner::Number(*this, AToken);
}

void TQvCodeVBParser::ReadIdentifier(std::string& AToken) {
  TScanner::Identifier(*this, AToken);
}

// Visual Basic comments run to the carriage return, which stays unread (also at the
// end of the text), so the line break follows; they never continue over a line end.
void TQvCodeVBParser::ReadRemark(std::string& AToken, std::string_view E) {
  // Only the first byte of E counts, and an empty E means a carriage return. The cast to unsigned
  // char keeps a byte above 127 from turning negative before it is widened to Char.
  const Char End = static_cast<unsigned char>(E.empty() ? '\r' : E[0]);
  for (;;) {
    const Char C = ReadChar();
    if (C == End || C == 0) break;
    detail::Append(AToken, C);
  }
  // Pushes End rather than the character read. When the text runs out, C is 0, yet the next read
  // still delivers the terminator, so a remark on an unterminated last line is followed by a line
  // break like the others.
  PushChar(End);
}

std::string_view QvTokenName(TVBToken Kind) noexcept {
  // Indexed by the enum's value, so the order must match it exactly. vtUnitil and vtUntil are
  // separate kinds with an entry each; removing either would shift the names after it.
  static constexpr std::string_view cNames[] = {
      "vtLineBreak", "vtUnknown", "vtInvalid", "vtEndOfFile", "vtIdentifier", "vtFunction", "vtSub", "vtEnd",
      "vtClass", "vtPublic", "vtPrivate", "vtConst", "vtDim", "vtDo", "vtWhile", "vtUnitil", "vtLoop", "vtExit",
      "vtErase", "vtExecute", "vtExecuteGlobal", "vtEach", "vtIn", "vtFor", "vtTo", "vtNext", "vtDefault",
      "vtByVal", "vtByRef", "vtIf", "vtThen", "vtElse", "vtElseIf", "vtOn", "vtError", "vtResume", "vtGoto",
      "vtOption", "vtExplicit", "vtProperty", "vtGet", "vtSet", "vtLet", "vtRandomize", "vtReDim",
      "vtPreserve", "vtRem", "vtSelect", "vtCase", "vtWend", "vtWith", "vtUntil", "vtConcat", "vtString",
      "vtHexNumber", "vtNumber", "vtFloat", "vtComment", "vtComma", "vtSemicolon", "vtColon", "vtPeriod",
      "vtRange", "vtEquals", "vtNotEquals", "vtLess", "vtLessEqual", "vtGreater", "vtGreaterEqual",
      "vtOpenParen", "vtCloseParen", "vtOpenBracket", "vtCloseBracket", "vtPlus", "vtMinus", "vtMultiply",
      "vtDivide", "vtDivideInt"};
  const auto I = static_cast<std::size_t>(Kind);
  return I < std::size(cNames) ? cNames[I] : std::string_view("?");
}

}  // namespace qv
