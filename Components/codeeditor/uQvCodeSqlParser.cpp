/*
 * Splits SQL text into coloured tokens, one per call. InternalGetNextToken looks at one character,
 * picks the token form from it and from the character that ended the previous token, and reads on
 * until that form ends. Keywords are matched letter by letter against a trie that the constructor
 * builds, so the keyword list has to be complete before a tokenizer is created. Two fields carry
 * state from call to call: FInComment for a block comment that crosses a line end, and FLastChar
 * for the previous character. Reset puts both back before another text is scanned.
 */
#include "Components/codeeditor/uQvCodeSqlParser.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

namespace qv {

using Q = TQvSqlToken;

namespace uQvCodeSqlParser {
// Ties token kinds to colours; GetNextToken hands the table to ApplyStyle. The table is a single
// mutable object, so changing a row affects every SQL tokenizer. Line break, invalid and
// end-of-file kinds stand in no row.
std::array<TQvSqlTokenInfo, 8> DrawInfo = {{
    {"WhiteSpace", clWindowText, clWindow, {}, {}},
    {"Text", clWindowText, clWindow, {Q::vtUnknown}, {}},
    {"KeyWords", clRed, clWindow, {Q::vtKeyWord}, {}},
    {"QuotedValues", clBlue, clWindow, {Q::vtQuotedValue}, {}},
    {"Numbers", clBlue, clWindow, {Q::vtNumber}, {}},
    {"Parameters", clNavy, clWindow, {Q::vtParameter}, {}},
    {"Fieldnames", clWindowText, clWindow, {Q::vtFieldName}, {}},
    {"Comment", clGreen, clWindow, {Q::vtComment}, {}},
}};
}  // namespace uQvCodeSqlParser

// The constructor copies these words into its trie, so later changes do not reach a tokenizer that
// already exists. Case and order do not matter, and a duplicate merely walks the same path again.
std::vector<std::string> QvSqlKeyWords = {
    "ADD", "EXCEPT", "PERCENT", "ALL", "EXEC", "PLAN", "ALTER", "EXECUTE", "PRECISION", "AND", "EXISTS",
    "PRIMARY", "ANY", "EXIT", "PRINT", "AS", "FETCH", "PROC", "ASC", "FILE", "PROCEDURE", "AUTHORIZATION",
    "FILLFACTOR", "PUBLIC", "BACKUP", "FOR", "RAISERROR", "BEGIN", "FOREIGN", "READ", "BETWEEN", "FREETEXT",
    "READTEXT", "BREAK", "FREETEXTTABLE", "RECONFIGURE", "BROWSE", "FROM", "REFERENCES", "BULK", "FULL",
    "REPLICATION", "BY", "FUNCTION", "RESTORE", "CASCADE", "GOTO", "RESTRICT", "CASE", "GRANT", "RETURN",
    "CHECK", "GROUP", "REVOKE", "CHECKPOINT", "HAVING", "RIGHT", "CLOSE", "HOLDLOCK", "ROLLBACK", "CLUSTERED",
    "IDENTITY", "ROWCOUNT", "COALESCE", "IDENTITY_INSERT", "ROWGUIDCOL", "COLLATE", "IDENTITYCOL", "RULE",
    "COLUMN", "IF", "SAVE", "COMMIT", "IN", "SCHEMA", "COMPUTE", "INDEX", "SELECT", "CONSTRAINT", "INNER",
    "SESSION_USER", "CONTAINS", "INSERT", "SET", "CONTAINSTABLE", "INTERSECT", "SETUSER", "CONTINUE", "INTO",
    "SHUTDOWN", "CONVERT", "IS", "SOME", "CREATE", "JOIN", "STATISTICS", "CROSS", "KEY", "SYSTEM_USER",
    "CURRENT", "KILL", "TABLE", "CURRENT_DATE", "LEFT", "TEXTSIZE", "CURRENT_TIME", "LIKE", "THEN",
    "CURRENT_TIMESTAMP", "LINENO", "TO", "CURRENT_USER", "LOAD", "TOP", "CURSOR", "NATIONAL", "", "TRAN",
    "DATABASE", "NOCHECK", "TRANSACTION", "DBCC", "NONCLUSTERED", "TRIGGER", "DEALLOCATE", "NOT", "TRUNCATE",
    "DECLARE", "NULL", "TSEQUAL", "DEFAULT", "NULLIF", "UNION", "DELETE", "OF", "UNIQUE", "DENY", "OFF",
    "UPDATE", "DESC", "OFFSETS", "UPDATETEXT", "DISK", "ON", "USE", "DISTINCT", "OPEN", "USER", "DISTRIBUTED",
    "OPENDATASOURCE", "VALUES", "DOUBLE", "OPENQUERY", "VARYING", "DROP", "OPENROWSET", "VIEW", "DUMMY",
    "OPENXML", "WAITFOR", "DUMP", "OPTION", "WHEN", "ELSE", "OR", "WHERE", "END", "ORDER", "WHILE", "ERRLVL",
    "OUTER", "WITH", "ESCAPE", "OVER", "WRITETEXT", "NEXT"};

std::string_view QvTokenName(TQvSqlToken Kind) noexcept {
  // The names must stay in the order of the enum, because the kind's number is the index; a value
  // past the end gives "?".
  static constexpr std::string_view cNames[] = {"vtLineBreak", "vtUnknown", "vtInvalid",     "vtEndOfFile",
                                                "vtKeyWord",   "vtFieldName", "vtQuotedValue", "vtNumber",
                                                "vtParameter", "vtComment"};
  const auto I = static_cast<std::size_t>(Kind);
  return I < std::size(cNames) ? cNames[I] : std::string_view("?");
}

namespace {
// The trie slot of a letter or underscore (letters in either case share a slot).
inline int Slot(Char C) noexcept {
  // 'a' and 'A' both give 0, 'z' and 'Z' give 25, and '_' (95) gives 30. The constructor computes
  // the same slots from upper-case words, so the two formulas must change together.
  if (C >= 'a' && C <= 'z') return static_cast<int>(C - 'a');
  return static_cast<int>(C) - 65;
}
inline bool IsWordChar(Char C) noexcept { return detail::IsLetter(C) || C == '_'; }
}  // namespace

TQvCodeSqlParser::TQvCodeSqlParser(TComponent* AOwner) : TQvLangParser(AOwner) {
  FKeywordArrayList.reserve(1024);
  // The root is node 0, and 0 also means "no child". The two meanings cannot clash, since no node
  // has the root as its child.
  FKeywordArrayList.push_back(TNode{});
  FKeywordArray = 0;
  for (const std::string& Entry : QvSqlKeyWords) {
    const std::string Word = UpperCase(Entry);
    int Node = FKeywordArray;
    for (const char Ch : Word) {
      // Slots 0 to 30 are for characters and 31 is kept for the end-of-word mark. A digit such as
      // '2' (50) gives -15 and is refused before it can index outside the node.
      const int S = static_cast<unsigned char>(Ch) - 65;
      if (S < 0 || S > 30)
        throw Exception(Format("Invalid Character \"%s\" in keyword \"%s\" ", std::string(1, Ch), Entry));
      if (!FKeywordArrayList[static_cast<std::size_t>(Node)][static_cast<std::size_t>(S)]) {
        // Adding a node may move the whole vector, so nodes are addressed by index afresh after
        // each push_back and no reference to one is held across it.
        FKeywordArrayList.push_back(TNode{});
        FKeywordArrayList[static_cast<std::size_t>(Node)][static_cast<std::size_t>(S)] =
            static_cast<int>(FKeywordArrayList.size() - 1);
      }
      Node = FKeywordArrayList[static_cast<std::size_t>(Node)][static_cast<std::size_t>(S)];
    }
    if (!FKeywordArrayList[static_cast<std::size_t>(Node)][31]) {
      FKeywordArrayList.push_back(TNode{});
      FKeywordArrayList[static_cast<std::size_t>(Node)][31] = static_cast<int>(FKeywordArrayList.size() - 1);
    }
  }
}

void TQvCodeSqlParser::Reset() {
  TQvLangParser::Reset();
  // Otherwise a text scanned after one with an open block comment would begin as a comment. The
  // blank in FLastChar lets the very first word or number of the text be recognised.
  FInComment = false;
  FLastChar = ' ';
}

std::string TQvCodeSqlParser::PeekString(int Count) {
  std::string R;
  for (int I = 0; I < Count; ++I) detail::Append(R, ReadChar());
  PushStr(R);
  return R;
}

// Reads a block comment on from its last character taken (Last): up to and including
// "*/", or up to the line end (left unread) or the end of the text, where it stays open.
void TQvCodeSqlParser::ReadBlockComment(std::string& Token, Char Last) {
  for (;;) {
    const Char N = ReadChar();
    if (Last == '*' && N == '/') {
      Token += '/';
      FInComment = false;
      return;
    }
    // The line end goes back unread so that the next call reports it as a token of its own;
    // FInComment then makes the following line resume the comment.
    if (N == 13 || N == 10 || N == 0) {
      PushChar(N);
      FInComment = true;
      return;
    }
    detail::Append(Token, N);
    Last = N;
  }
}

namespace {
Char LastCodePoint(const std::string& S) noexcept {
  if (S.empty()) return 0;
  // Tokens are UTF-8, so the last byte may lie inside a character. For "é" (C3 A9) the loop steps
  // back from A9 to C3 and decodes from there.
  std::size_t I = S.size() - 1;
  while (I > 0 && (static_cast<unsigned char>(S[I]) & 0xC0) == 0x80) --I;
  const char* P = S.data() + I;
  return DecodeUTF8(P, S.data() + S.size());
}
}  // namespace

TQvSqlToken TQvCodeSqlParser::InternalGetNextToken(std::string& Token) {
  Token.clear();
  const Char C = ReadChar();
  if (C == 0) return Q::vtEndOfFile;
  // Kept before the token is read, because FLastChar is overwritten at the end for the next call.
  const Char Before = FLastChar;
  detail::Append(Token, C);
  Q K = Q::vtUnknown;
  // Tested ahead of FInComment, so a line break inside a block comment is still reported as
  // vtLineBreak. CR LF is taken as one break, and FLastChar becomes a blank so that the next line
  // can start with a keyword.
  if (C == 13) {
    const Char N = ReadChar();
    if (N == 10)
      Token += '\n';
    else
      PushChar(N);
    FLastChar = ' ';
    return Q::vtLineBreak;
  }
  if (C == 10) {
    FLastChar = C;
    return Q::vtUnknown;
  }
  if (FInComment) {
    ReadBlockComment(Token, C);
    K = Q::vtComment;
  } else if (C == '/') {
    const Char N = ReadChar();
    if (N == '*') {
      Token += '*';
      ReadBlockComment(Token, '*');
      K = Q::vtComment;
    } else {
      PushChar(N);
    }
  } else if (C == '-') {
    const Char N = ReadChar();
    if (N == '-') {
      Token += '-';
      for (;;) {
        const Char X = ReadChar();
        if (X < 32) {
          PushChar(X);
          break;
        }
        detail::Append(Token, X);
      }
      K = Q::vtComment;
    } else {
      PushChar(N);
    }
  } else if (C == '\'') {
    // A doubled quote needs no special case: 'it''s' comes out as the two tokens 'it' and 's',
    // both quoted values. A quote left open ends before the next control character or the end of
    // the text.
    for (;;) {
      const Char X = ReadChar();
      if (X < 32) {
        PushChar(X);
        break;
      }
      detail::Append(Token, X);
      if (X == '\'') break;
    }
    K = Q::vtQuotedValue;
  } else if (C == '@' && (Before == ' ' || Before == '(' || Before == ',')) {
    for (;;) {
      const Char X = ReadChar();
      if (X <= 32) {
        PushChar(X);
        break;
      }
      detail::Append(Token, X);
    }
    K = Q::vtParameter;
  } else if (detail::IsDigit(C) && (Before == ' ' || Before == '(' || Before == ',' || Before == '.')) {
    Char After;
    for (;;) {
      After = ReadChar();
      if (!(detail::IsDigit(After) || After == ',' || After == '.')) break;
      Token += static_cast<char>(After);
    }
    PushChar(After);
    // What follows decides whether the digits are a number: "12)" gives a number, "12px" gives the
    // token "12" as unknown. At the end of the text After is 0, which also passes.
    if (After <= ' ' || After == ')' || After == ',') K = Q::vtNumber;
  } else if (detail::IsLetter(C) && (Before == ' ' || Before == '(' || Before == ')' || Before == ',')) {
    int Node = FKeywordArray;
    Char X = C;
    bool Exists = true;
    // The first pass uses C, which is already in the token; later passes read a character first. A
    // character that cannot belong to a word is pushed back for the next call.
    for (bool First = true;; First = false) {
      if (!First) {
        X = ReadChar();
        if (!IsWordChar(X)) {
          PushChar(X);
          break;
        }
        detail::Append(Token, X);
      }
      const int Next = FKeywordArrayList[static_cast<std::size_t>(Node)][static_cast<std::size_t>(Slot(X))];
      if (!Next) {
        // The token stops at the letter that leaves the trie. "Customer" gives "Cus", as no
        // keyword starts that way, and the remaining letters follow as single unknown tokens.
        Exists = false;
        break;
      }
      Node = Next;
    }
    if (Exists && FKeywordArrayList[static_cast<std::size_t>(Node)][31]) K = Q::vtKeyWord;
  } else if (C < 32) {
    Token.clear();
  }
  FLastChar = Token.empty() ? C : LastCodePoint(Token);
  return K;
}

bool TQvCodeSqlParser::GetNextToken(std::string& Token, TColor& BackGround, TColor& TextColor,
                                    TFontStyles& FontStyle, bool& LineBreak) {
  const TQvSqlToken K = InternalGetNextToken(Token);
  detail::ApplyStyle(uQvCodeSqlParser::DrawInfo, K, BackGround, TextColor, FontStyle);
  LineBreak = K == Q::vtLineBreak;
  // The end is told by the kind, not by an empty token, since control characters also give empty
  // text.
  return K != Q::vtEndOfFile;
}

}  // namespace qv
