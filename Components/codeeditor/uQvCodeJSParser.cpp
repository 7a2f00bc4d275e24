/*
 * Binds the script scanner template to the JavaScript token kinds. Nearly every method forwards to
 * TScanner and hands over the parser itself, whose base class holds the character buffer and the
 * line count. Painting goes through GetNextToken, which also passes the style table DrawInfo.
 * Comments take another path: ReadRemark calls ReadCommentTo of the base, which keeps an
 * unfinished comment open between calls.
 */
#include "Components/codeeditor/uQvCodeJSParser.h"

#include "Components/codeeditor/uQvCodeScript_Impl.h"
#include "Components/codeeditor/uQvCodeVBParser.h"

namespace qv {

using TScanner = detail::TScriptScanner<TJSToken, TQvCodeJSParser, true>;

namespace uQvCodeJSParser {
std::array<TQvJSInfo, 7> DrawInfo = detail::ScriptDrawInfo<TJSToken, TQvJSInfo>();
}  // namespace uQvCodeJSParser

TQvCodeJSParser::TQvCodeJSParser(TComponent* AOwner) : TQvLangParser(AOwner) {}

TJSToken TQvCodeJSParser::InternalGetNextToken(std::string& AToken) { return TScanner::Step(*this, AToken); }

TJSToken TQvCodeJSParser::GetNextRealToken(std::string& AToken) { return TScanner::NextReal(*this, AToken); }

bool TQvCodeJSParser::GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                      bool& LineBreak) {
  return TScanner::Token(*this, uQvCodeJSParser::DrawInfo, AToken, BackGround, TextColor, FontStyle, LineBreak);
}

std::string TQvCodeJSParser::CreateMethod(TObject* AInstance, std::string_view APropName, std::string& AName) {
  return TScanner::Create(AInstance, APropName, AName);
}

std::string TQvCodeJSParser::GetSameMethods(TObject* AInstance, std::string_view APropName) {
  return TScanner::SameMethods(*this, AInstance, APropName);
}

int TQvCodeJSParser::MethodLineNr(std::string_view AMethodName) { return TScanner::LineNr(*this, AMethodName); }

void TQvCodeJSParser::ReadHexNumber(std::string& AToken) {
  TScanner::HexNumber(*this, AToken);
}

void TQvCodeJSParser::ReadString(std::string& AToken) {
  TScanner::String(*this, AToken);
}

bool TQvCodeJSParser::ReadNumber(std::string& AToken) {
  return TScanner::Number(*this, AToken);
}

void TQvCodeJSParser::ReadIdentifier(std::string& AToken) {
  TScanner::Identifier(*this, AToken);
}

void TQvCodeJSParser::ReadRemark(std::string& AToken, std::string_view E) {
  ReadCommentTo(AToken, E, E == "*/" ? 1 : 0);
}

std::string_view QvTokenName(TJSToken Kind) noexcept {
  const auto I = static_cast<unsigned>(Kind);
  if (Kind == TJSToken::vtBegin) return "vtBegin";
  // Every member after vtBegin has the Visual Basic name of the ordinal one lower.
  return QvTokenName(static_cast<TVBToken>(I > static_cast<unsigned>(TJSToken::vtBegin) ? I - 1 : I));
}

}  // namespace qv
