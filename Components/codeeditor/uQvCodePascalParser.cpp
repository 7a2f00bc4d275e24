/*
 * Splits Pascal source into tokens and gives them colours and font styles. GetNextToken takes one
 * token from InternalGetNextToken and looks its kind up in DrawInfo, a global table, so a style
 * changed through one instance shows in the others too. The scanner reads with ReadChar and hands
 * lookahead back with PushChar. Words go through KeywordKind, while strings and numbers have
 * readers that continue from an opening character already placed in AToken. A comment still open
 * from earlier input is resumed through FLineKind and FRemarkEnd, which are tested before normal
 * scanning starts.
 */
#include "Components/codeeditor/uQvCodePascalParser.h"

#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

using P = TPascalToken;

namespace uQvCodePascalParser {
// A token kind finds its style through the token sets, so a new TPascalToken member must be added
// to one of them to get a style of its own. In each row the text colour comes before the
// background.
std::array<TQvPascalInfo, 8> DrawInfo = {{
    {"WhiteSpace", clWindowText, clWindow, {}, {}},
    {"Reserved word", clWindowText, clWindow,
     {P::ptTry, P::ptExcept, P::ptFinally, P::ptInherited, P::ptAs, P::ptFunction, P::ptProcedure,
      P::ptConstructor, P::ptDestructor, P::ptUnit, P::ptImplementation, P::ptProgram, P::ptUses, P::ptBegin,
      P::ptEnd, P::ptType, P::ptIf, P::ptThen, P::ptElse, P::ptRepeat, P::ptUntil, P::ptDo, P::ptClass,
      P::ptPrivate, P::ptProtected, P::ptPublic, P::ptPublished, P::ptProperty, P::ptinterface, P::ptKeyword,
      P::ptVar, P::ptConst, P::ptOut},
     {fsBold}},
    {"string", clWindowText, clYellow, {P::ptString}, {}},
    {"Comment", clHighlightText, clHighlight, {P::ptComment}, {}},
    {"Identifier", clRed, clWhite, {P::ptIdentifier}, {}},
    {"Character", clBlue, clWhite, {P::ptHash}, {fsItalic}},
    {"Number", clBlue, clGreen, {P::ptNumber}, {}},
    {"Symbol", clBlue, clRed,
     {P::ptComma, P::ptSemicolon, P::ptColon, P::ptPeriod, P::ptRange, P::ptEquals, P::ptNotEquals, P::ptLess,
      P::ptLessEqual, P::ptGreater, P::ptGreaterEqual, P::ptAssign, P::ptOpenParen, P::ptCloseParen,
      P::ptOpenBracket, P::ptCloseBracket, P::ptCaret, P::ptAddress, P::ptPlus, P::ptMinus, P::ptMultiply,
      P::ptDivide},
     {}},
}};
}  // namespace uQvCodePascalParser

using uQvCodePascalParser::DrawInfo;

std::string_view QvTokenName(TPascalToken Kind) noexcept {
  // Indexed by the enumerator's numeric value, so the order must match TPascalToken exactly; a
  // member inserted in one place but not the other shifts the names after it.
  static constexpr std::string_view cNames[] = {
      "ptUnknown", "ptLineBreak", "ptTry", "ptExcept", "ptFinally", "ptInherited", "ptSpace", "ptAs",
      "ptInvalid", "ptEndOfFile", "ptFunction", "ptProcedure", "ptConstructor", "ptDestructor", "ptUnit",
      "ptImplementation", "ptProgram", "ptUses", "ptBegin", "ptEnd", "ptType", "ptIf", "ptThen", "ptElse",
      "ptRepeat", "ptUntil", "ptDo", "ptClass", "ptPrivate", "ptProtected", "ptPublic", "ptPublished",
      "ptProperty", "ptinterface", "ptKeyword", "ptIdentifier", "ptString", "ptHexNumber", "ptNumber",
      "ptFloat", "ptComment", "ptSoapComment", "ptVar", "ptConst", "ptOut", "ptComma", "ptSemicolon",
      "ptColon", "ptPeriod", "ptRange", "ptEquals", "ptNotEquals", "ptLess", "ptLessEqual", "ptGreater",
      "ptGreaterEqual", "ptAssign", "ptOpenParen", "ptCloseParen", "ptOpenBracket", "ptCloseBracket",
      "ptCaret", "ptHash", "ptAddress", "ptPlus", "ptMinus", "ptMultiply", "ptDivide"};
  const auto I = static_cast<std::size_t>(Kind);
  // A value cast from outside the enumeration, such as 200, gives "?" instead of reading past the
  // array.
  return I < std::size(cNames) ? cNames[I] : std::string_view("?");
}

namespace {

struct TKeyword {
  std::string_view Word;
  TPascalToken Kind;
};
// By first letter; the word is compared upper-cased. REPEAT is not a keyword here.
constexpr TKeyword cKeywords[] = {
    {"AS", P::ptAs}, {"BEGIN", P::ptBegin}, {"CLASS", P::ptClass}, {"CONST", P::ptConst},
    {"CONSTRUCTOR", P::ptConstructor}, {"DESTRUCTOR", P::ptDestructor}, {"DO", P::ptDo}, {"ELSE", P::ptElse},
    {"END", P::ptEnd}, {"EXCEPT", P::ptExcept}, {"FINALLY", P::ptFinally}, {"FUNCTION", P::ptFunction},
    {"IF", P::ptIf}, {"IMPLEMENTATION", P::ptImplementation}, {"INHERITED", P::ptInherited},
    {"INTERFACE", P::ptinterface}, {"OBJECT", P::ptClass}, {"OUT", P::ptOut}, {"PRIVATE", P::ptPrivate},
    {"PROCEDURE", P::ptProcedure}, {"PROGRAM", P::ptProgram}, {"PROPERTY", P::ptProperty},
    {"PROTECTED", P::ptProtected}, {"PUBLIC", P::ptPublic}, {"PUBLISHED", P::ptPublished}, {"THEN", P::ptThen},
    {"TRY", P::ptTry}, {"TYPE", P::ptType}, {"UNIT", P::ptUnit}, {"UNTIL", P::ptUntil}, {"USES", P::ptUses},
    {"VAR", P::ptVar},
};
// Adding a keyword means raising this count; one longer than 14 letters also needs the length
// limit in KeywordKind raised.
static_assert(std::size(cKeywords) == 32);

TPascalToken KeywordKind(std::string_view Word) noexcept {
  // The shortest keywords, such as AS, have 2 letters and the longest, IMPLEMENTATION, has 14. The
  // test also keeps the copy inside Up and guarantees that U[0] exists.
  if (Word.size() < 2 || Word.size() > 14) return P::ptIdentifier;
  char Up[16];
  for (std::size_t I = 0; I < Word.size(); ++I) Up[I] = AsciiUpper(Word[I]);
  const std::string_view U(Up, Word.size());
  // The first-letter test skips most full comparisons. "Begin" becomes "BEGIN" and yields ptBegin;
  // "Beginning" matches no whole word and stays an identifier.
  for (const auto& K : cKeywords)
    if (K.Word[0] == U[0] && K.Word == U) return K.Kind;
  return P::ptIdentifier;
}

}  // namespace

TQvCodePascalParser::TQvCodePascalParser(TComponent* AOwner) : TQvLangParser(AOwner) {}

void TQvCodePascalParser::SetDelphiVersion(int Value) {
  // Stored before the check, so GetDelphiVersion returns the requested value even when the colours
  // are left alone.
  FDelphiVersion = Value;
  if (!DelphiKnown(Value)) return;
  // The call takes the background before the text colour, the reverse of the field order in
  // TQvPascalInfo.
  for (auto It = DrawInfo.rbegin(); It != DrawInfo.rend(); ++It)
    if (!It->Name.empty()) GetPaintInfoFromDelphi(Value, It->Name, It->BckColor, It->TextColor, It->Style);
}

void TQvCodePascalParser::ReadComment(std::string& AToken, std::string_view E) {
  // Positions of -1 and an empty text mean that no soap comment is recorded; resetting them here
  // keeps values set for an earlier comment from outliving it.
  FSoapCommentLineEnd = FSoapCommentPosEnd = FSoapCommentLineStart = FSoapCommentPosStart = -1;
  FSoapComment.clear();
  // The last argument is the line kind for a comment that runs on: 1 for "(*", 2 for "{", and 0
  // for "//", which ends with its line.
  ReadCommentTo(AToken, E, E == "*)" ? 1 : E == "}" ? 2 : 0);
}

// Continues after the opening quote, which the caller has put in AToken. The token keeps its
// source form: 'it''s' comes back with both outer quotes and the doubled inner one.
void TQvCodePascalParser::ReadString(std::string& AToken) {
  for (;;) {
    const Char C = ReadChar();
    // An unclosed string stops at the line end or end of input. The character is pushed back so
    // that the next scan reports the line break or the end itself.
    if (C == 0 || C == 13 || C == 10) {
      PushChar(C);
      return;
    }
    if (C == '\'') {
      // One quote may close the string or begin a doubled quote; only the character after it
      // decides.
      const Char N = ReadChar();
      if (N == '\'') {
        AToken += "''";
        continue;
      }
      PushChar(N);
      AToken += '\'';
      return;
    }
    detail::Append(AToken, C);
  }
}

// Continues after the first digit. "12.5" gives ptFloat, and "12" followed by a space gives
// ptNumber with the space left unread.
TPascalToken TQvCodePascalParser::ReadNumber(std::string& AToken) {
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
      // In "1..5" the dots belong to a range. The following dot was pushed back first and this one
      // second, so they are read again in source order: the results are "1", ".." and "5".
      if (N == '.' || Dot) {
        PushChar(C);
        return P::ptNumber;
      }
      Dot = true;
      AToken += '.';
      continue;
    }
    PushChar(C);
    return Dot ? P::ptFloat : P::ptNumber;
  }
}

TPascalToken TQvCodePascalParser::InternalGetNextToken(std::string& AToken) {
  // A non-zero line kind restores the terminator of the comment that the input begins in; other
  // values leave FRemarkEnd as it is.
  switch (FLineKind) {
    case 1: FRemarkEnd = "*)"; break;
    case 2: FRemarkEnd = "}"; break;
    case 3: FRemarkEnd = "\r"; break;
    default: break;
  }
  AToken.clear();
  if (!FRemarkEnd.empty()) {
    const Char C = ReadChar();
    // An empty line inside a comment still yields its line break, and FRemarkEnd stays set so the
    // comment resumes on the next call.
    if (C == 13) {
      AToken = "\r";
      return P::ptLineBreak;
    }
    // A line feed left from the previous CR LF pair is dropped; any other character belongs to the
    // comment and goes back.
    if (C != 10) PushChar(C);
    // ReadComment takes a view, so a local copy keeps that text valid even if FRemarkEnd is
    // reassigned during the read.
    const std::string E = FRemarkEnd;
    ReadComment(AToken, E);
    return P::ptComment;
  }
  for (;;) {
    const Char C = ReadChar();
    AToken.clear();
    switch (C) {
      case 0: return P::ptEndOfFile;
      case 13: AToken = "\r"; return P::ptLineBreak;
      // Skipping the line feed makes a CR LF pair count as one ptLineBreak.
      case 10: continue;
      // A run of spaces becomes a single token, with its length preserved in the text.
      case ' ': {
        AToken = " ";
        Char N;
        while ((N = ReadChar()) == ' ') AToken += ' ';
        PushChar(N);
        return P::ptSpace;
      }
      case 8: AToken = "    "; return P::ptSpace;
      // Only the sign is taken, so #13 arrives as ptHash followed by ptNumber "13".
      case '#': AToken = "#"; return P::ptHash;
      case '@': AToken = "@"; return P::ptAddress;
      case '^': AToken = "^"; return P::ptCaret;
      case '=': AToken = "="; return P::ptEquals;
      case ';': AToken = ";"; return P::ptSemicolon;
      case ',': AToken = ","; return P::ptComma;
      case ')': AToken = ")"; return P::ptCloseParen;
      case '[': AToken = "["; return P::ptOpenBracket;
      case ']': AToken = "]"; return P::ptCloseBracket;
      case '+': AToken = "+"; return P::ptPlus;
      case '-': AToken = "-"; return P::ptMinus;
      case '*': AToken = "*"; return P::ptMultiply;
      // Hexadecimal literals are reported as ptNumber, which gives $FF the same style as a decimal
      // number.
      case '$': {
        AToken = "$";
        Char N;
        while (detail::IsHexDigit(N = ReadChar())) AToken += static_cast<char>(N);
        PushChar(N);
        return P::ptNumber;
      }
      case '\'': AToken = "'"; ReadString(AToken); return P::ptString;
      case '(': {
        const Char N = ReadChar();
        if (N == '*') {
          AToken = "(*";
          ReadComment(AToken, "*)");
          return P::ptComment;
        }
        PushChar(N);
        AToken = "(";
        return P::ptOpenParen;
      }
      case '{': AToken = "{"; ReadComment(AToken, "}"); return P::ptComment;
      case '/': {
        const Char N = ReadChar();
        if (N == '/') {
          AToken = "//";
          ReadComment(AToken, "\r");
          return P::ptComment;
        }
        PushChar(N);
        AToken = "/";
        return P::ptDivide;
      }
      case '.': {
        const Char N = ReadChar();
        if (N == '.') {
          AToken = "..";
          return P::ptRange;
        }
        PushChar(N);
        AToken = ".";
        return P::ptPeriod;
      }
      case ':': {
        const Char N = ReadChar();
        if (N == '=') {
          AToken = ":=";
          return P::ptAssign;
        }
        PushChar(N);
        AToken = ":";
        return P::ptColon;
      }
      case '<': {
        const Char N = ReadChar();
        if (N == '=') { AToken = "<="; return P::ptLessEqual; }
        if (N == '>') { AToken = "<>"; return P::ptNotEquals; }
        PushChar(N);
        AToken = "<";
        return P::ptLess;
      }
      case '>': {
        const Char N = ReadChar();
        if (N == '=') { AToken = ">="; return P::ptGreaterEqual; }
        PushChar(N);
        AToken = ">";
        return P::ptGreater;
      }
      default: break;
    }
    if (detail::IsDigit(C)) {
      AToken = static_cast<char>(C);
      return ReadNumber(AToken);
    }
    if (detail::IsLetter(C) || C == '_') {
      AToken = static_cast<char>(C);
      Char N;
      while (detail::IsIdentChar(N = ReadChar())) AToken += static_cast<char>(N);
      PushChar(N);
      // The whole word is collected before the lookup, and AToken keeps the letter case of the
      // source.
      return KeywordKind(AToken);
    }
    // A character without a rule of its own becomes a one-character token, so scanning moves
    // forward.
    detail::Append(AToken, C);
    return P::ptUnknown;
  }
}

bool TQvCodePascalParser::GetNextToken(std::string& AToken, TColor& BackGround, TColor& TextColor,
                                       TFontStyles& FontStyle, bool& LineBreak) {
  const TPascalToken K = InternalGetNextToken(AToken);
  detail::ApplyStyle(DrawInfo, K, BackGround, TextColor, FontStyle);
  LineBreak = K == P::ptLineBreak;
  // At the end of input the result is false and AToken is empty, so a caller's loop should stop
  // without using the token.
  return K != P::ptEndOfFile;
}

}  // namespace qv
