#include "Components/common/uQvTextParser.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// The same text in each family: UTF-8 as is, UTF-16LE, and ISO-8859-1 (the texts below
// keep to Latin-1 so that every family can hold them).
struct TFamily {
  const char* Name;
  Cardinal CodePage;
  TQvCharacterSetType Type;
};
const TFamily Families[] = {
    {"U", 65001, cstUTF8},
    {"W", 1200, cstUTF16},
    {"A", 28591, cstAnsi},
};

std::u32string Decode(std::string_view S) {
  std::u32string R;
  for (std::size_t I = 0; I < S.size();) {
    std::size_t L;
    R += detail::DecodeUtf8At(S.data() + I, S.data() + S.size(), L);
    I += L;
  }
  return R;
}

std::string Encode(std::string_view Utf8, Cardinal CodePage) {
  if (CodePage == 65001) return std::string(Utf8);
  std::string R;
  for (char32_t C : Decode(Utf8)) {
    if (CodePage == 1200) {
      R += static_cast<char>(C & 0xFF);
      R += static_cast<char>(C >> 8);
    } else {
      R += static_cast<char>(C);
    }
  }
  return R;
}

// A parser over the text encoded in the family, owning its bytes.
struct TParserOver {
  std::string Bytes;
  std::unique_ptr<TQvTextParser> P;
  TParserOver(std::string_view Utf8, const TFamily& F)
      : Bytes(Encode(Utf8, F.CodePage)), P(new TQvTextParser(Bytes.data(), Bytes.size(), F.CodePage)) {}
  TQvTextParser* operator->() const { return P.get(); }
};

// A stream that is not a memory stream and hands out three bytes per read.
class TTrickleStream : public TStream {
public:
  explicit TTrickleStream(std::string Data) : FData(std::move(Data)) {}
  Int64 Read(void* Buffer, Int64 Count) override {
    auto N = std::min<Int64>({Count, 3, static_cast<Int64>(FData.size()) - FPos});
    std::memcpy(Buffer, FData.data() + FPos, static_cast<std::size_t>(N));
    FPos += N;
    return N;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override {
    FPos = Offset + (Origin == soCurrent ? FPos : Origin == soEnd ? static_cast<Int64>(FData.size()) : 0);
    return FPos;
  }

private:
  std::string FData;
  Int64 FPos = 0;
};

constexpr TQvCharSet cNumberChars("0123456789.-+eE");
constexpr TQvCharSet cStringStop("\"\\");

struct TSkipCase {
  const char* Text;
  TQvTextParserSkipOp Op;
  char C;                  // char form when set
  const TQvCharSet* Set;   // set form otherwise
  const char* Skipped;     // text selected from the start
  char32_t Current;        // current character afterwards (0 = end)
};
const TSkipCase SkipCases[] = {
    {"aaab", tpsWhileEqual, 'a', nullptr, "aaa", U'b'},
    {"aaa", tpsWhileEqual, 'a', nullptr, "aaa", 0},
    {"baa", tpsWhileEqual, 'a', nullptr, "", U'b'},
    {"abc<d", tpsUntilEqual, '<', nullptr, "abc", U'<'},
    {"\xC3\xA9t\xC3\xA9<", tpsUntilEqual, '<', nullptr, "\xC3\xA9t\xC3\xA9", U'<'},
    {"abc", tpsUntilEqual, '<', nullptr, "abc", 0},
    {" \t\r\n\x01\xC3\xA9", tpsBlanks, 0, nullptr, " \t\r\n\x01", U'\u00E9'},
    {"   ", tpsBlanks, 0, nullptr, "   ", 0},
    {"-12.5e+3,", tpsWhileInSet, 0, &cNumberChars, "-12.5e+3", U','},
    {"12345", tpsWhileInSet, 0, &cNumberChars, "12345", 0},
    {"h\xC3\xA9llo wor\xC3\xB6ld\"x", tpsUntilInSet, 0, &cStringStop, "h\xC3\xA9llo wor\xC3\xB6ld", U'"'},
    {"ab\\\"", tpsUntilInSet, 0, &cStringStop, "ab", U'\\'},
    {"no stop at all", tpsUntilInSet, 0, &cStringStop, "no stop at all", 0},
    {"", tpsUntilInSet, 0, &cStringStop, "", 0},
    // Mixed forms: char with a set operator, set with a char operator.
    {"xxy", tpsWhileInSet, 'x', nullptr, "xx", U'y'},
    {"ab\"", tpsUntilEqual, 0, &cStringStop, "ab", U'"'},
};

}  // namespace

TEST(TQvTextParser, SkipOperationsInEveryFamily) {
  for (const auto& F : Families) {
    for (const auto& C : SkipCases) {
      SCOPED_TRACE(std::string(F.Name) + ": " + C.Text);
      TParserOver P(C.Text, F);
      EXPECT_EQ(P->GetCharacterSetType(), F.Type);
      P->SetMark(0);
      if (C.Set)
        P->SkipWhile(C.Op, *C.Set);
      else
        P->SkipWhile(C.Op, C.C);
      EXPECT_EQ(P->Selected(0), C.Skipped);
      EXPECT_EQ(P->CurrChar(), C.Current);
      EXPECT_EQ(P->Eof(), C.Current == 0);
    }
  }
}

// Long inputs run through the unrolled part of the set loops; the stop must be found at
// every offset within a block of four.
TEST(TQvTextParser, SetSkipFindsStopAtEveryOffset) {
  for (std::size_t N = 0; N < 11; ++N) {
    std::string S(N, 'a');
    TQvTextParser P(S + "\"rest", 65001);
    P.SkipWhile(tpsUntilInSet, cStringStop);
    EXPECT_EQ(P.GetBytePosition(), N);
    TQvTextParser Q(S + "\"rest", 65001);
    Q.SkipWhile(tpsWhileInSet, TQvCharSet("a"));
    EXPECT_EQ(Q.GetBytePosition(), N);
  }
}

TEST(TQvTextParser, EndOfInput) {
  for (const auto& F : Families) {
    SCOPED_TRACE(F.Name);
    TParserOver P("a\xC3\xA9", F);
    P->SetMark(0);
    EXPECT_EQ(P->ReadChar(), U'a');
    EXPECT_EQ(P->ReadChar(), U'\u00E9');
    ASSERT_TRUE(P->Eof());
    // At the end the current character reads as cQvEOFA and the selection holds the
    // last character.
    EXPECT_EQ(P->CurrA(), cQvEOFA);
    EXPECT_EQ(P->CurrChar(), 0u);
    EXPECT_EQ(P->PeekA(), cQvEOFA);
    EXPECT_EQ(P->Selected(0), "a\xC3\xA9");
    P->SetMark(1);
    EXPECT_EQ(P->Selected(1), "");
    // Skips stop quietly; stepping further raises.
    P->SkipWhile(tpsUntilEqual, 'x');
    P->SkipChars(3);
    EXPECT_THROW(P->Next(), EQvTextParserEOF);
    EXPECT_THROW(P->ReadA(), EQvTextParserEOF);
    EXPECT_THROW(P->ReadChar(), EQvTextParserEOF);
    EXPECT_TRUE(P->Eof());
  }
  // Nothing at all: at the end from the start.
  TQvTextParser Empty("", 65001);
  EXPECT_TRUE(Empty.Eof());
  EXPECT_EQ(Empty.CurrA(), cQvEOFA);
  EXPECT_THROW(Empty.Next(), EQvTextParserEOF);
}

TEST(TQvTextParser, CursorPeekAndMarks) {
  for (const auto& F : Families) {
    SCOPED_TRACE(F.Name);
    TParserOver P("<\xC3\xA9l a='1'/>", F);
    EXPECT_EQ(P->CurrA(), '<');
    EXPECT_EQ(P->PeekChar(), U'\u00E9');
    EXPECT_EQ(P->PeekString(3), "<\xC3\xA9l");
    EXPECT_EQ(P->PeekStringW(3), u"<\u00E9l");
    EXPECT_EQ(P->PeekString(100), "<\xC3\xA9l a='1'/>");
    EXPECT_EQ(P->GetPosition(), 0);
    P->Next();
    P->SetMark(0);  // two marks live at once
    P->SkipWhile(tpsUntilEqual, ' ');
    P->SetMark(1);
    P->SkipChars(3);
    EXPECT_EQ(P->CurrA(), '\'');
    EXPECT_EQ(P->Selected(0), "\xC3\xA9l a=");
    EXPECT_EQ(P->SelectedView(1), " a=");
    EXPECT_EQ(P->Selected(0, 1), "\xC3\xA9l");
    EXPECT_EQ(P->Selected(1, 0), "\xC3\xA9l");
    EXPECT_EQ(P->SelectedW(0), u"\u00E9l a=");
    EXPECT_EQ(P->GetPosition(), 6);
    EXPECT_EQ(P->GetBytePosition(), 7u);
    P->ClearMark(1);
    EXPECT_EQ(P->Selected(1), "");
    EXPECT_FALSE(P->HasMark(1));
    P->GotoMark(0);
    EXPECT_EQ(P->CurrChar(), U'\u00E9');
    P->First();
    EXPECT_EQ(P->CurrA(), '<');
    EXPECT_THROW(P->SetMark(TQvTextParser::cQvMarkCount), EAssertionFailed);
  }
}

TEST(TQvTextParser, LineAndColumnCountCharacters) {
  // Byte offsets (in the UTF-8 text) and the line and column of the character there.
  const char* Text = "ab\ncd\r\n\xC3\xA9" "f\rg\n\n";
  struct TCase { std::size_t Skip; int Line; int Col; };
  const TCase Cases[] = {
      {0, 1, 1}, {2, 1, 3},             // "a", the LF ending line 1
      {3, 2, 1}, {5, 2, 3}, {6, 2, 4},  // "c", the CR and the LF of CR LF
      {7, 3, 1}, {9, 3, 2}, {10, 3, 3}, // "Ã©" (two bytes, one character), "f", the lone CR
      {11, 4, 1}, {13, 5, 1}, {14, 6, 1},  // "g", the empty line, the end
  };
  for (const auto& F : Families) {
    TParserOver P(Text, F);
    std::size_t Chars = 0;
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(F.Name) + " at " + std::to_string(C.Skip));
      while (P->GetBytePosition() < C.Skip) {
        P->Next();
        ++Chars;
      }
      EXPECT_EQ(P->GetLineNr(), C.Line);
      EXPECT_EQ(P->GetColNr(), C.Col);
      EXPECT_EQ(P->GetPosition(), static_cast<Int64>(Chars));
      int L, Col;
      P->GetLineCol(C.Skip, L, Col);
      EXPECT_EQ(L, C.Line);
      EXPECT_EQ(Col, C.Col);
    }
    // Asking about an earlier place after a later one starts counting again.
    P->First();
    EXPECT_EQ(P->GetLineNr(), 1);
    EXPECT_EQ(P->GetColNr(), 1);
  }
}

TEST(TQvTextParser, CharactersOutsideTheBMP) {
  TQvTextParser P("x\xF0\x9F\x98\x80y", 65001);  // U+1F600 between two letters
  P.Next();
  EXPECT_EQ(P.CurrChar(), U'\U0001F600');
  EXPECT_EQ(P.CurrW(), 0xD83D);
  P.SetMark();
  P.Next();
  EXPECT_EQ(P.CurrA(), 'y');
  EXPECT_EQ(P.SelectedW(), u"\U0001F600");
  EXPECT_EQ(P.GetColNr(), 3);
  // UTF-16 input with a surrogate pair reads as the same character.
  std::string W("x\0=\xD8\x00\xDE" "y\0", 8);
  TQvTextParser Q(W.data(), W.size(), 1200);
  Q.Next();
  EXPECT_EQ(Q.CurrChar(), U'\U0001F600');
  // Lead bytes past F4 start no character, whatever follows them.
  EXPECT_EQ(Decode("\xF8\x90\x80\x80"), U"\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(Decode("\xFC\x80\x80\x80"), U"\uFFFD\uFFFD\uFFFD\uFFFD");
  // A cut or invalid sequence reads as U+FFFD and steps one byte.
  TQvTextParser Bad("\xC3(\xE2\x82", 65001);
  EXPECT_EQ(Bad.CurrChar(), 0xFFFDu);
  Bad.Next();
  EXPECT_EQ(Bad.CurrA(), '(');
  Bad.Next();
  EXPECT_EQ(Bad.CurrChar(), 0xFFFDu);
  Bad.Next();
  EXPECT_TRUE(Bad.Eof());
}

TEST(TQvTextParser, CodePagesAndByteOrderMarks) {
  struct TCase { std::string Bytes; Cardinal CodePage; Cardinal Read; TQvCharacterSetType Type; const char* Text; };
  const TCase Cases[] = {
      {"\xEF\xBB\xBF" "a\xC3\xA9", 65001, 65001, cstUTF8, "a\xC3\xA9"},
      {"\xEF\xBB\xBF" "ab", 0, 65001, cstUTF8, "ab"},
      {std::string("\xFF\xFE" "a\0\xE9\0", 6), 0, 1200, cstUTF16, "a\xC3\xA9"},
      {std::string("\xFE\xFF\0a\0\xE9", 6), 0, 1201, cstUTF16, "a\xC3\xA9"},
      {std::string("\xFF\xFE" "a\0", 4), 1200, 1200, cstUTF16, "a"},
      {"caf\xE9", 1252, 1252, cstAnsi, "caf\xC3\xA9"},
      {"x\x80", 1252, 1252, cstAnsi, "x\xE2\x82\xAC"},
      {"plain", 0, 65001, cstUTF8, "plain"},  // no mark: the system ANSI code page (65001)
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    TQvTextParser P(C.Bytes.data(), C.Bytes.size(), C.CodePage);
    EXPECT_EQ(P.GetCodePage(), C.Read);
    EXPECT_EQ(P.GetCharacterSetType(), C.Type);
    EXPECT_EQ(P.Text(), C.Text);
  }
  // Unknown code pages raise.
  EXPECT_THROW(TQvTextParser("x", 4711), EEncodingError);
}

TEST(TQvTextParser, SetCodePageRereadsTheBytes) {
  const std::string Bytes = "<?xml?>caf\xE9";
  TQvTextParser P(Bytes.data(), Bytes.size(), 65001);
  P.SkipChars(4);
  P.SetMark();
  P.SetCodePage(28591);
  EXPECT_EQ(P.GetCharacterSetType(), cstAnsi);
  EXPECT_EQ(P.GetBytePosition(), 0u);
  EXPECT_FALSE(P.HasMark());
  EXPECT_EQ(P.Text(), "<?xml?>caf\xC3\xA9");
  P.SetCodePage(65001);
  EXPECT_EQ(P.GetCharacterSetType(), cstUTF8);
  EXPECT_EQ(P.Text(), Bytes);
  // A failing change leaves the parser as it was.
  EXPECT_THROW(P.SetCodePage(4711), EEncodingError);
  EXPECT_EQ(P.GetCodePage(), 65001u);
  EXPECT_EQ(P.Text(), Bytes);
}

TEST(TQvTextParser, OverStreams) {
  // A memory stream's block is scanned in place, from the stream's position.
  const std::string Bytes = "skip{\"a\":1}";
  TQvMemoryStream Mem(Bytes.data(), Bytes.size());
  Mem.SetPosition(4);
  {
    TQvTextParser P(&Mem, false, 65001);
    EXPECT_EQ(P.Text(), "{\"a\":1}");
    EXPECT_EQ(P.BeginPtr(), Bytes.data() + 4);
  }
  // Other streams are read whole, however little each read gives; an owned stream is
  // freed with the parser (ASan checks).
  auto* S = new TTrickleStream(std::string("\xFF\xFE" "<\0a\0>\0", 8));
  TQvTextParser P(S, true, 0);
  EXPECT_EQ(P.GetCodePage(), 1200u);
  EXPECT_EQ(P.Text(), "<a>");
  // A string stream of the library is a memory stream too.
  TQvStringStream Str(std::string_view("x\xE9y"), 28591);
  TQvTextParser Q(&Str, false, Str.GetCodePage());
  EXPECT_EQ(Q.Text(), "x\xC3\xA9y");
}
