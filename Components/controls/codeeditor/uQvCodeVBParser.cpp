/*
 * Splits Visual Basic script text into tokens for painting and for finding or creating event
 * methods. The scanning shared with other script languages sits in the TScriptScanner template,
 * which gets this parser as an argument; the Read methods here hold the rules of the language for
 * numbers, strings, names and remarks. They append to the token they are given and put back what
 * they read too far, so the next read starts at the right character.
 */
#include "Components/controls/codeeditor/uQvCodeVBParser.h"

#include "Components/controls/codeeditor/uQvCodeScript_Impl.h"

namespace qv {

using TScanner = detail::TScriptScanner<TVBToken, TQvCodeVBParser, false>;

namespace uQvCodeVBParser {
// One table for all parser instances, and not constant: a changed entry shows in the next token
// that any of them paints.
std::array<TQvVBInfo, 7> DrawInfo = detail::ScriptDrawInfo<TVBToken, TQvVBInfo>();
}  // namespace uQvCodeVBParser

TQvCodeVBParser::TQvCodeVBParser(TComponent* AOwner) : TQvLangParser(AOwner) {}

TVBToken TQvCodeVBParser::InternalGetNextToken(std::string& AToken) { return TScanner::Step(*this, AToken); }

TVBToken TQvCodeVBParser::GetNextRealToken(std::string& AToken) { return TScanner::NextReal(*this, AToken); }

// The table's style is applied first, so GetPaintInfo receives the token's own colours and font
// style. At the end of the text the result is false, though the output arguments have been written
// by then.
bool TQvCodeVBParser::GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                      bool& LineBreak) {
  const TVBToken K = InternalGetNextToken(AToken);
  detail::ApplyStyle(uQvCodeVBParser::DrawInfo, K, BackGround, TextColor, FontStyle);
  GetPaintInfo(AToken, BackGround, TextColor, FontStyle);
  LineBreak = K == TVBToken::vtLineBreak;
  return K != TVBToken::vtEndOfFile;
}

std::string TQvCodeVBParser::CreateMethod(TObject* AInstance, std::string_view APropName, std::string& AName) {
  return TScanner::Create(AInstance, APropName, AName);
}

std::string TQvCodeVBParser::GetSameMethods(TObject* AInstance, std::string_view APropName) {
  return TScanner::SameMethods(*this, AInstance, APropName);
}

int TQvCodeVBParser::MethodLineNr(std::string_view AMethodName) { return TScanner::LineNr(*this, AMethodName); }

void TQvCodeVBParser::ReadHexNumber(std::string& AToken) {
  Char N;
  while (detail::IsHexDigit(N = ReadChar())) AToken += static_cast<char>(N);
  PushChar(N);
}

// Reads up to and including the closing quote. A doubled quote does not end the string and both
// characters stay in the token: from a""b" the whole of a""b" is appended. An unclosed string
// stops before the line end or the end of the text, which is put back for the next token.
void TQvCodeVBParser::ReadString(std::string& AToken) {
  for (;;) {
    const Char C = ReadChar();
    if (C == 0 || C == 13 || C == 10) {
      PushChar(C);
      return;
    }
    detail::Append(AToken, C);
    if (C == '"') {
      const Char N = ReadChar();
      if (N == '"') {
        AToken += '"';
        continue;
      }
      PushChar(N);
      return;
    }
  }
}

bool TQvCodeVBParser::ReadNumber(std::string& AToken) {
  bool Dot = false;
  for (;;) {
    const Char C = ReadChar();
    if (detail::IsDigit(C)) {
      AToken += static_cast<char>(C);
      continue;
    }
    if (C == '.') {
      const Char N = ReadChar();
      PushChar(N);
      // One character of lookahead tells a fraction from a range. In 1..5 the token stays 1 and
      // both dots go back, the second one first, so that they are read again in their order; 1.5
      // is taken whole and answers true, as a float.
      if (N == '.' || Dot) {
        PushChar(C);
        return false;
      }
      Dot = true;
      AToken += '.';
      continue;
    }
    PushChar(C);
    return Dot;
  }
}

void TQvCodeVBParser::ReadIdentifier(std::string& AToken) {
  Char N;
  while (detail::IsIdentChar(N = ReadChar())) AToken += static_cast<char>(N);
  PushChar(N);
}

// Visual Basic comments run to the carriage return, which stays unread (also at the
// end of the text), so the line break follows; they never continue over a line end.
void TQvCodeVBParser::ReadRemark(std::string& AToken, std::string_view E) {
  // Only the first character of E counts as the end mark.
  const Char End = static_cast<unsigned char>(E.empty() ? '\r' : E[0]);
  for (;;) {
    const Char C = ReadChar();
    if (C == End || C == 0) break;
    detail::Append(AToken, C);
  }
  PushChar(End);
}

std::string_view QvTokenName(TVBToken Kind) noexcept {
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
  // The names are found by ordinal, so their order has to follow the enumeration. A negative kind
  // turns into a huge index and gets the question mark too.
  const auto I = static_cast<std::size_t>(Kind);
  return I < std::size(cNames) ? cNames[I] : std::string_view("?");
}

}  // namespace qv
