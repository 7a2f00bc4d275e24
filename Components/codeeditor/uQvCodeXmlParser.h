// The XML tokenizer: a character-level state machine (character data, tag name,
// attribute, attribute value, CDATA). Nearly every character is a token of its own; tag
// delimiters, quotes, "=", comments, CDATA delimiters, processing instructions and line
// breaks switch the state. It does not check well-formedness. With EndLines a comment
// that runs over a line end is split there and continued by the next call (LineKind 1).
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"

#include <array>
#include <string>
#include <string_view>

namespace qv {

enum class TQvXmlToken : std::uint8_t {
  vtLineBreak, vtUnknown, vtInvalid, vtEndOfFile, vtAttrName, vtAttrEqual, vtAttrQuote, vtAttrValue,
  vtElmName, vtElmStart, vtElmEnd, vtElmEndSlash, vtElmCharacters, vtCDATAStart, vtCDATAEnd,
  vtCDATACharacters, vtComment, vtProlog, vtProcessing
};
using TQvXmlTokens = TQvKindSet<TQvXmlToken>;

/// Where the scanner stands.
enum class TParseInfo : std::uint8_t { pNone, pData, pElement, pAttribute, pAttrValue, pCDATA };

struct TQvXmlTokenInfo {
  std::string Name;
  TColor TextColor;
  TColor BckColor;
  TQvXmlTokens Tokens;
  TFontStyles Style;
};

namespace uQvCodeXmlParser {
extern std::array<TQvXmlTokenInfo, 8> DrawInfo;
}  // namespace uQvCodeXmlParser

[[nodiscard]] std::string_view QvTokenName(TQvXmlToken Kind) noexcept;

class TQvCodeXMLParser : public TQvLangParser {
public:
  explicit TQvCodeXMLParser(TComponent* AOwner);
  bool GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor, TFontStyles& FontStyle,
                    bool& LineBreak) override;
  [[nodiscard]] std::string GetLanguage() override { return "XML"; }
  TQvXmlToken InternalGetNextToken(std::string& AToken);
  /// Reads up to Count characters (fewer at the end of the text) and answers them.
  std::string ReadString(int Count);
  /// ReadString, then pushes the characters back.
  std::string PeekString(int Count);
  [[nodiscard]] TParseInfo GetParseInfo() const noexcept { return FParseInfo; }

protected:
  void Reset() override;

private:
  TQvXmlToken ReadComment(std::string& AToken);
  TParseInfo FParseInfo = TParseInfo::pNone;
};

}  // namespace qv
