// The scanner and handler walks that the Visual Basic and JavaScript tokenizers share.
// Their token enumerations have the same member names (JavaScript adds vtBegin), so one
// template serves both; JS selects the JavaScript differences.
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"

#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>
#include <string>
#include <string_view>

namespace qv::detail {

template <class E>
struct TScriptKeyword {
  // Must be written in upper case, since ScriptKeyword converts the scanned word to upper case
  // before comparing.
  std::string_view Word;
  E Kind;
};

// A variable template, so each token enumeration gets its own table built from the same member
// names.
template <class E>
inline constexpr TScriptKeyword<E> cScriptKeywords[] = {
    {"BYVAL", E::vtByVal}, {"BYREF", E::vtByRef}, {"CASE", E::vtCase}, {"CLASS", E::vtClass},
    {"CONST", E::vtConst}, {"DEFAULT", E::vtDefault}, {"DIM", E::vtDim}, {"DO", E::vtDo}, {"EACH", E::vtEach},
    {"ELSE", E::vtElse}, {"ELSEIF", E::vtElseIf}, {"END", E::vtEnd}, {"ERASE", E::vtErase},
    {"ERROR", E::vtError}, {"EXECUTE", E::vtExecute}, {"EXECUTEGLOBAL", E::vtExecuteGlobal},
    {"EXIT", E::vtExit}, {"EXPLICIT", E::vtExplicit}, {"FOR", E::vtFor}, {"FUNCTION", E::vtFunction},
    {"GET", E::vtGet}, {"GOTO", E::vtGoto}, {"IF", E::vtIf}, {"IN", E::vtIn}, {"LET", E::vtLet},
    {"LOOP", E::vtLoop}, {"NEXT", E::vtNext}, {"ON", E::vtOn}, {"OPTION", E::vtOption},
    {"PRESERVE", E::vtPreserve}, {"PRIVATE", E::vtPrivate}, {"PROPERTY", E::vtProperty},
    {"PUBLIC", E::vtPublic}, {"RANDOMIZE", E::vtRandomize}, {"REDIM", E::vtReDim}, {"REM", E::vtRem},
    {"RESUME", E::vtResume}, {"SELECT", E::vtSelect}, {"SET", E::vtSet}, {"SUB", E::vtSub},
    {"THEN", E::vtThen}, {"TO", E::vtTo}, {"UNTIL", E::vtUntil}, {"WEND", E::vtWend}, {"WHILE", E::vtWhile},
    {"WITH", E::vtWith},
};

template <class E>
E ScriptKeyword(std::string_view Word) noexcept {
  // The limits follow the table, from DO with 2 letters to EXECUTEGLOBAL with 13. They keep the
  // copy within Up, so a longer keyword needs both checked.
  if (Word.size() < 2 || Word.size() > 13) return E::vtIdentifier;
  char Up[16];
  for (std::size_t I = 0; I < Word.size(); ++I) Up[I] = AsciiUpper(Word[I]);
  const std::string_view U(Up, Word.size());
  for (const auto& K : cScriptKeywords<E>)
    if (K.Word[0] == U[0] && K.Word == U) return K.Kind;
  return E::vtIdentifier;
}

// Builds a fresh table on each call, so a language that stores the result can change its styles
// without touching the other's.
template <class E, class TInfo>
std::array<TInfo, 7> ScriptDrawInfo() {
  using S = TQvKindSet<E>;
  // The ranges depend on enumerator order: a member declared between vtFunction and vtUntil is
  // styled as a reserved word, and one between vtComma and vtDivideInt as a symbol.
  return {{
      {"WhiteSpace", clWindowText, clWindow, {}, {}},
      {"Reserved word", clBlue, clWindow, S::Range(E::vtFunction, E::vtUntil), {fsBold}},
      {"string", clWindowText, clYellow, {E::vtString}, {}},
      {"Comment", clGreen, clWindow, {E::vtComment}, {}},
      {"Identifier", clWindowText, clWindow, {E::vtIdentifier}, {}},
      {"Symbol", clRed, clWindow, {E::vtHexNumber, E::vtNumber, E::vtFloat}, {}},
      {"Symbol", clBlue, clWindow,
       S{E::vtConcat, E::vtString, E::vtComment} + S::Range(E::vtComma, E::vtDivideInt), {}},
  }};
}

/// The scanner step and the handler walks over a tokenizer class T with token kind E.
template <class E, class T, bool JS>
struct TScriptScanner {
  // Reads one token through P's own reading methods, which T must make accessible here along with
  // FLineKind and FRemarkEnd.
  static E Step(T& P, std::string& AToken) {
    if constexpr (JS) {
      switch (P.FLineKind) {
        case 1: P.FRemarkEnd = "*/"; break;
        case 2: P.FRemarkEnd = "}"; break;
        case 3: P.FRemarkEnd = "\r"; break;
        default: break;
      }
      if (!P.FRemarkEnd.empty()) {
        AToken.clear();
        const Char C = P.ReadChar();
        // A line break inside an open comment is still reported as vtLineBreak; FRemarkEnd stays
        // set, so the next call carries on with the comment.
        if (C == 13) {
          AToken = "\r";
          return E::vtLineBreak;
        }
        // Drops a line feed left from a CR LF pair and returns anything else to the comment text.
        if (C != 10) P.PushChar(C);
        // A separate copy, so the terminator passed on does not change if FRemarkEnd is reassigned
        // while the remark is read.
        const std::string End = P.FRemarkEnd;
        P.ReadRemark(AToken, End);
        return E::vtComment;
      }
    }
    for (;;) {
      const Char C = P.ReadChar();
      AToken.clear();
      switch (C) {
        case 0: return E::vtEndOfFile;
        case 13: AToken = "\r"; return E::vtLineBreak;
        // CR LF therefore yields one vtLineBreak, produced by the carriage return.
        case 10: continue;
        case '"': AToken = "\""; P.ReadString(AToken); return E::vtString;
        case '\'':
          AToken = "'";
          if constexpr (JS) return E::vtUnknown;
          P.ReadRemark(AToken, "\r");
          return E::vtComment;
        // Hexadecimal digits after the sign are collected, but the kind is vtNumber, as for
        // decimal numbers.
        case '$': AToken = "$"; P.ReadHexNumber(AToken); return E::vtNumber;
        case '&': AToken = "&"; return E::vtConcat;
        case '(': AToken = "("; return E::vtOpenParen;
        case ')': AToken = ")"; return E::vtCloseParen;
        case '*': AToken = "*"; return E::vtMultiply;
        case '+': AToken = "+"; return E::vtPlus;
        case ',': AToken = ","; return E::vtComma;
        case '-': AToken = "-"; return E::vtMinus;
        case '\\': AToken = "\\"; return E::vtDivideInt;
        case ';': AToken = ";"; return E::vtSemicolon;
        case '=': AToken = "="; return E::vtEquals;
        case '[': AToken = "["; return E::vtOpenBracket;
        case ']': AToken = "]"; return E::vtCloseBracket;
        case '/': {
          AToken = "/";
          if constexpr (JS) {
            const Char N = P.ReadChar();
            if (N == '*') {
              AToken = "/*";
              P.ReadRemark(AToken, "*/");
              return E::vtComment;
            }
            if (N == '/') {
              AToken = "//";
              P.ReadRemark(AToken, "\r");
              return E::vtComment;
            }
            P.PushChar(N);
          }
          return E::vtDivide;
        }
        case '.': {
          const Char N = P.ReadChar();
          if (N == '.') {
            AToken = "..";
            return E::vtRange;
          }
          P.PushChar(N);
          AToken = ".";
          return E::vtPeriod;
        }
        case '<': {
          const Char N = P.ReadChar();
          if (N == '=') { AToken = "<="; return E::vtLessEqual; }
          if (N == '>') { AToken = "<>"; return E::vtNotEquals; }
          P.PushChar(N);
          AToken = "<";
          return E::vtLess;
        }
        case '>': {
          const Char N = P.ReadChar();
          if (N == '=') { AToken = ">="; return E::vtGreaterEqual; }
          P.PushChar(N);
          AToken = ">";
          return E::vtGreater;
        }
        default: break;
      }
      // The compile-time test is needed because the Visual Basic enumeration has no vtBegin. A
      // closing brace shares vtEnd with the word "end", which Walk later tells apart by the token
      // text.
      if constexpr (JS) {
        if (C == '{') { AToken = "{"; return E::vtBegin; }
        if (C == '}') { AToken = "}"; return E::vtEnd; }
      }
      if (IsDigit(C)) {
        AToken = static_cast<char>(C);
        return P.ReadNumber(AToken) ? E::vtFloat : E::vtNumber;
      }
      if (IsLetter(C) || C == '_') {
        AToken = static_cast<char>(C);
        P.ReadIdentifier(AToken);
        const E K = ScriptKeyword<E>(AToken);
        // The remark is appended to the word already in AToken and the whole is returned as
        // vtComment, so vtRem itself never leaves this function.
        if (K == E::vtRem) {
          P.ReadRemark(AToken, "\r");
          return E::vtComment;
        }
        return K;
      }
      // Blanks also end up here, as there is no case for a space; NextReal relies on this by
      // skipping vtUnknown.
      Append(AToken, C);
      return E::vtUnknown;
    }
  }

  // The reading operations of both languages.
  static void HexNumber(T& P, std::string& AToken) {
    Char N;
    while (IsHexDigit(N = P.ReadChar())) AToken += static_cast<char>(N);
    P.PushChar(N);
  }
  // Continues after the opening quote supplied by the caller. For "a""b" the doubled quote is kept
  // as two characters, and the last quote closes the token.
  static void String(T& P, std::string& AToken) {
    for (;;) {
      const Char C = P.ReadChar();
      // An unclosed string ends before the line break or end of input, which is pushed back to
      // become the next token.
      if (C == 0 || C == 13 || C == 10) {
        P.PushChar(C);
        return;
      }
      Append(AToken, C);
      if (C == '"') {
        const Char N = P.ReadChar();
        if (N == '"') {
          AToken += '"';
          continue;
        }
        P.PushChar(N);
        return;
      }
    }
  }
  // Answers whether a "." was taken (the number is then a float).
  static bool Number(T& P, std::string& AToken) {
    bool Dot = false;
    for (;;) {
      const Char C = P.ReadChar();
      if (IsDigit(C)) {
        AToken += static_cast<char>(C);
        continue;
      }
      if (C == '.') {
        const Char N = P.ReadChar();
        P.PushChar(N);
        // For "3..5" the second dot goes back before the first, so the next scan reads them in
        // order as vtRange and this number is just "3".
        if (N == '.' || Dot) {
          P.PushChar(C);
          return false;
        }
        Dot = true;
        AToken += '.';
        continue;
      }
      P.PushChar(C);
      return Dot;
    }
  }
  static void Identifier(T& P, std::string& AToken) {
    Char N;
    while (IsIdentChar(N = P.ReadChar())) AToken += static_cast<char>(N);
    P.PushChar(N);
  }
  template <class TTable>
  static bool Token(T& P, const TTable& Info, std::string& AToken, TColor& BackGround, TColor& TextColor,
                    TFontStyles& FontStyle, bool& LineBreak) {
    const E K = P.InternalGetNextToken(AToken);
    ApplyStyle(Info, K, BackGround, TextColor, FontStyle);
    // Runs after the table style and on the same variables, so whatever it sets for this token
    // text takes precedence.
    P.GetPaintInfo(AToken, BackGround, TextColor, FontStyle);
    LineBreak = K == E::vtLineBreak;
    return K != E::vtEndOfFile;
  }

  // Returns the next token that matters to a declaration. Skipping ByVal and ByRef leaves the
  // parameter names, and vtEndOfFile is passed through so that callers can stop.
  static E NextReal(T& P, std::string& AToken) {
    for (;;) {
      const E K = P.InternalGetNextToken(AToken);
      switch (K) {
        case E::vtLineBreak: case E::vtUnknown: case E::vtInvalid: case E::vtByVal: case E::vtByRef:
        case E::vtRem: case E::vtComment: continue;
        default: return K;
      }
    }
  }

  // The walk of GetSameMethods and MethodLineNr: OnName is called with each declared
  // handler name and its parameter count; answering true stops the walk.
  template <class F>
  static void Walk(T& P, bool FunctionEvent, bool AnyKind, F&& OnName) {
    // The walk reads through P itself, so it uses up the tokenizer's input and should not be mixed
    // with a scan in progress.
    P.ResetBuffer();
    std::string Tok;
    E Prev = E::vtUnknown;
    bool PrevIsBrace = false;
    E K = NextReal(P, Tok);
    // JavaScript writes every handler with "function" and ends blocks with "}", so there
    // any declaration counts and only the word "end" (not "}") stops one.
    if constexpr (JS) AnyKind = true;
    while (K != E::vtEndOfFile) {
      // FunctionEvent selects between "function" and "sub" declarations; AnyKind accepts both and
      // makes FunctionEvent irrelevant.
      const bool Starts = AnyKind ? (K == E::vtFunction || K == E::vtSub)
                                  : (FunctionEvent ? K == E::vtFunction : K == E::vtSub);
      // In "end function" or "end sub" the keyword closes a handler and must not open a new one.
      // After "}" it does open one, although both enders have the kind vtEnd.
      if (!Starts || (Prev == E::vtEnd && !PrevIsBrace)) {
        Prev = K;
        PrevIsBrace = Tok == "}";
        K = NextReal(P, Tok);
        continue;
      }
      PrevIsBrace = false;
      Prev = K;
      K = NextReal(P, Tok);
      // With no name after the keyword, as in "function (", the current token is kept and examined
      // by the loop without reading another.
      if (K != E::vtIdentifier) continue;
      // Name and line are saved before the lookahead, which overwrites Tok and may run on to a
      // later line.
      const std::string Name = Tok;
      const int Line = P.GetLineNr();
      Prev = K;
      K = NextReal(P, Tok);
      int Count = 0;
      if (K == E::vtOpenParen) {
        Prev = K;
        K = NextReal(P, Tok);
        // Counts identifiers up to the closing parenthesis, so "(ByVal A, B)" gives 2. The test
        // for vtEndOfFile ends the loop when the parenthesis is never closed; a declaration
        // without parentheses keeps 0.
        while (K != E::vtCloseParen && K != E::vtEndOfFile) {
          if (K == E::vtIdentifier) ++Count;
          Prev = K;
          K = NextReal(P, Tok);
        }
      }
      if (OnName(Name, Count, Line)) return;
    }
  }

  // Lists the handlers that could serve the property, each name followed by CR LF. They are
  // matched by parameter count and, in Visual Basic, by function or sub; parameter names are not
  // compared.
  static std::string SameMethods(T& P, TObject* AInstance, std::string_view APropName) {
    // The description is owned here and freed on return; without one the list is empty.
    std::unique_ptr<TQvMethodDescription> D(GetMethodDescription(AInstance, APropName));
    if (!D) return {};
    const bool Fn = D->GetProcType() == mkFunction || D->GetProcType() == mkClassFunction;
    std::string R;
    Walk(P, Fn, false, [&](const std::string& Name, int Count, int) {
      if (Count == D->GetParamCount()) R += Name + "\r\n";
      // Answering false keeps the walk going, so later matches are collected too.
      return false;
    });
    return R;
  }

  // Returns the line recorded at the handler's name, or -1 when no declaration matches. The
  // comparison ignores letter case and the first match wins.
  static int LineNr(T& P, std::string_view AMethodName) {
    int Found = -1;
    Walk(P, false, true, [&](const std::string& Name, int, int Line) {
      if (!SameText(Name, AMethodName)) return false;
      Found = Line;
      return true;
    });
    return Found;
  }

  // Returns the text of an empty handler and puts its name in AName. A component named Button1 and
  // the property OnClick give "Button1_OnClick"; without a component name it is just "OnClick".
  static std::string Create(TObject* AInstance, std::string_view APropName, std::string& AName) {
    AName.clear();
    if (auto* C = dynamic_cast<TComponent*>(AInstance)) AName = C->GetName();
    AName = AName.empty() ? std::string(APropName) : AName + "_" + std::string(APropName);
    std::unique_ptr<TQvMethodDescription> D(GetMethodDescription(AInstance, APropName));
    // Clearing AName as well makes failure visible in both results, instead of leaving a name for
    // which no handler text exists.
    if (!D) {
      AName.clear();
      return {};
    }
    std::string Params;
    // Names are joined with a comma and a space, so Sender and Key give "Sender, Key"; without
    // parameters the parentheses stay empty.
    for (int I = 0; I < D->GetParamCount(); ++I) {
      if (I) Params += ", ";
      Params += D->Params(I)->GetName();
    }
    const bool Fn = D->GetProcType() == mkFunction || D->GetProcType() == mkClassFunction;
    if constexpr (JS) return "\r\nfunction " + AName + "(" + Params + ")\r\n{  \r\n} // " + AName + "\r\n";
    // The name after "rem" is a comment to the scanner, and "end" before the keyword stops Walk
    // from taking the closing line for another declaration.
    if (Fn) return "\r\nfunction " + AName + "(" + Params + ")\r\n  \r\nend function rem " + AName + "\r\n";
    return "\r\nsub " + AName + "(" + Params + ")\r\n  \r\nend sub rem " + AName + "\r\n";
  }
};

}  // namespace qv::detail
