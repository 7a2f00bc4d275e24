/*
 * Colours XML by walking a small state machine one character at a time. FParseInfo says where the
 * scanner stands and gives an ordinary character its kind, while delimiters move it on. For <a
 * b="c"> the states run element, attribute at the blank, value at the first quote, attribute again
 * at the second, and data after ">". FLineKind overrides this while a comment is split over lines,
 * and is therefore tested first in each step.
 */
#include "Components/codeeditor/uQvCodeXmlParser.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

namespace qv {

using X = TQvXmlToken;
using S = TParseInfo;

namespace uQvCodeXmlParser {
// One mutable table for all XML tokenizers. The line break, unknown, invalid and end-of-file kinds
// belong to no row.
std::array<TQvXmlTokenInfo, 8> DrawInfo = {{
    {"WhiteSpace", clWindowText, clWindow, {}, {}},
    {"AttributeName", clMaroon, clWindow, {X::vtAttrName}, {}},
    {"AttributeValue", clBlack, clWindow, {X::vtAttrValue}, {fsBold}},
    {"ElementName", clMaroon, clWindow, {X::vtElmName}, {}},
    {"ElemenValue", clBlack, clWindow, {X::vtElmCharacters}, {fsBold}},
    {"XMLChar", clBlue, clWindow,
     {X::vtAttrEqual, X::vtAttrQuote, X::vtElmStart, X::vtElmEnd, X::vtElmEndSlash, X::vtCDATAStart,
      X::vtCDATAEnd, X::vtProlog, X::vtProcessing},
     {}},
    {"CDATA", clBlack, clWindow, {X::vtCDATACharacters}, {}},
    {"Comment", clGreen, clYellow, {X::vtComment}, {}},
}};
}  // namespace uQvCodeXmlParser

std::string_view QvTokenName(TQvXmlToken Kind) noexcept {
  // The position in this list is the enum value, so both must be changed together.
  static constexpr std::string_view cNames[] = {
      "vtLineBreak", "vtUnknown", "vtInvalid", "vtEndOfFile", "vtAttrName", "vtAttrEqual", "vtAttrQuote",
      "vtAttrValue", "vtElmName", "vtElmStart", "vtElmEnd", "vtElmEndSlash", "vtElmCharacters",
      "vtCDATAStart", "vtCDATAEnd", "vtCDATACharacters", "vtComment", "vtProlog", "vtProcessing"};
  const auto I = static_cast<std::size_t>(Kind);
  return I < std::size(cNames) ? cNames[I] : std::string_view("?");
}

TQvCodeXMLParser::TQvCodeXMLParser(TComponent* AOwner) : TQvLangParser(AOwner) {}

void TQvCodeXMLParser::Reset() {
  TQvLangParser::Reset();
  FParseInfo = S::pNone;
}

std::string TQvCodeXMLParser::ReadString(int Count) {
  std::string R;
  for (int I = 0; I < Count; ++I) {
    const Char C = ReadChar();
    if (C == 0) {
      // The end mark goes back so that the next read meets it again; the caller gets a shorter
      // string.
      PushChar(C);
      break;
    }
    detail::Append(R, C);
  }
  return R;
}

std::string TQvCodeXMLParser::PeekString(int Count) {
  std::string R = ReadString(Count);
  PushStr(R);
  return R;
}

// The rest of a comment: characters up to the one that starts "-->", then the second
// "-"; the ">" is left for the tag end. With EndLines it stops before a line end and
// keeps LineKind 1, so each line of the comment is a token of its own.
TQvXmlToken TQvCodeXMLParser::ReadComment(std::string& AToken) {
  FLineKind = 0;
  for (;;) {
    const Char C = ReadChar();
    if (C == 0) break;
    if ((C == 13 || C == 10) && FEndLines) {
      PushChar(C);
      FLineKind = 1;
      return X::vtComment;
    }
    detail::Append(AToken, C);
    // At "a-->" the first dash is appended and "->" is only peeked at. The read below takes the
    // second dash, giving "a--", and the ">" then closes the tag through the element state set
    // here.
    if (C == '-' && PeekString(2) == "->") break;
  }
  const Char D = ReadChar();
  if (D == 0)
    PushChar(D);
  else
    detail::Append(AToken, D);
  FParseInfo = S::pElement;
  return X::vtComment;
}

TQvXmlToken TQvCodeXMLParser::InternalGetNextToken(std::string& AToken) {
  AToken.clear();
  // The previous call stopped a comment before a line end. A CR is reported as a break while
  // FLineKind stays 1, so blank lines inside the comment each give their own break; any other
  // character but LF is put back and the comment goes on.
  if (FLineKind == 1) {
    const Char C = ReadChar();
    if (C == 13) {
      if (PeekChar() == 10) ReadChar();
      AToken = "~~";
      return X::vtLineBreak;
    }
    if (C != 10) PushChar(C);
    return ReadComment(AToken);
  }
  const Char C = ReadChar();
  if (C == 0) return X::vtEndOfFile;
  detail::Append(AToken, C);
  X K;
  // The kind for a character with no special meaning in the current state; the cases below return
  // it whenever their delimiter does not apply, as for "/" in character data.
  switch (FParseInfo) {
    case S::pNone: K = X::vtElmStart; break;
    case S::pData: K = X::vtElmCharacters; break;
    case S::pElement: K = X::vtElmName; break;
    case S::pAttribute: K = X::vtAttrName; break;
    case S::pAttrValue: K = X::vtAttrValue; break;
    default: K = X::vtCDATACharacters; break;
  }
  const bool InTag = FParseInfo == S::pElement || FParseInfo == S::pAttribute;
  switch (C) {
    case '<':
      // Outside CDATA a "<" opens a tag from whatever state, even inside an attribute value, so a
      // missing quote spoils the colouring no further than the next tag.
      if (FParseInfo != S::pCDATA) {
        FParseInfo = S::pElement;
        return X::vtElmStart;
      }
      return K;
    case '>':
      if (InTag) {
        FParseInfo = S::pData;
        return X::vtElmEnd;
      }
      return K;
    case '/': return InTag ? X::vtElmEndSlash : K;
    case ' ':
      if (InTag) {
        FParseInfo = S::pAttribute;
        return X::vtAttrName;
      }
      return K;
    case '=': return FParseInfo == S::pAttribute ? X::vtAttrEqual : K;
    case '"':
      if (FParseInfo == S::pAttribute) {
        FParseInfo = S::pAttrValue;
        return X::vtAttrQuote;
      }
      if (FParseInfo == S::pAttrValue) {
        FParseInfo = S::pAttribute;
        return X::vtAttrQuote;
      }
      return K;
    case '?':
      if (FParseInfo != S::pElement) return K;
      // Takes everything up to the second "?" as one token. The state stays at element, so the ">"
      // that follows is reported as the tag end.
      for (;;) {
        const Char N = ReadChar();
        if (N == 0) {
          PushChar(N);
          break;
        }
        detail::Append(AToken, N);
        if (N == '?') break;
      }
      return X::vtProcessing;
    case '!': {
      if (FParseInfo != S::pElement) return K;
      // Two more characters decide for a comment; five more make the eight of "![CDATA[". For
      // "!DOCTYPE" neither fits, so the seven characters after "!" are pushed back and scanned
      // singly. Near the end of the text fewer are read, and just those are returned.
      AToken += ReadString(2);
      if (AToken == "!--") return ReadComment(AToken);
      AToken += ReadString(5);
      if (SameText(AToken, "![CDATA[")) {
        FParseInfo = S::pCDATA;
        return X::vtCDATAStart;
      }
      PushStr(std::string_view(AToken).substr(1));
      AToken = "!";
      return X::vtAttrName;
    }
    case ']':
      // The peek leaves the characters in place, so in "]]]>" the first bracket is still plain
      // data and the second starts the delimiter.
      if (FParseInfo == S::pCDATA && PeekString(2) == "]>") {
        ReadString(2);
        AToken = "]]>";
        FParseInfo = S::pData;
        return X::vtCDATAEnd;
      }
      return K;
    case 13:
      if (PeekChar() == 10) ReadChar();
      // The token text is a fixed filler, not the characters read, so callers must go by the kind.
      // The state is kept, and a tag or CDATA section continues on the next line.
      AToken = "~~";
      return X::vtLineBreak;
    default:
      if (C < 32) AToken.clear();
      return K;
  }
}

bool TQvCodeXMLParser::GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor,
                                    TFontStyles& FontStyle, bool& LineBreak) {
  const TQvXmlToken K = InternalGetNextToken(AToken);
  detail::ApplyStyle(uQvCodeXmlParser::DrawInfo, K, BackGround, TextColor, FontStyle);
  LineBreak = K == X::vtLineBreak;
  return K != X::vtEndOfFile;
}

}  // namespace qv
