/*
 * Checks streams that hold text in a code page, memory streams, an adapter that turns written
 * UTF-16 into UTF-8, and helpers that load whole streams or files as text. Text goes in and comes
 * out as UTF-8, while the streams store bytes in their code page. A byte order mark, where one is
 * present, decides how loaded bytes are read. Several objects may or may not own the stream they
 * are given, and the tests cover both.
 */
#include "Components/common/uQvStreams.h"

#include "Components/common/uQvEncoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

using namespace qv;

TEST(TQvStringStream, TextInACodePage) {
  struct TCase { Cardinal CodePage; const char* Text; std::string Bytes; };
  const TCase Cases[] = {
      {65001, "caf\xC3\xA9", "caf\xC3\xA9"},
      {1200, "a\xC3\xA9", std::string("a\0\xE9\0", 4)},
      {28591, "caf\xC3\xA9", "caf\xE9"},
      {1252, "\xE2\x82\xAC", "\x80"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.CodePage);
    // Written as text, read back as text and as bytes.
    TQvStringStream S(C.CodePage, 16);
    // Capacity is only reserved room, so it may exceed the request and does not count as content.
    EXPECT_GE(S.GetCapacity(), 16);
    S.WriteString(C.Text);
    EXPECT_EQ(S.GetBytes(), C.Bytes);
    EXPECT_EQ(S.GetString(), C.Text);
    EXPECT_EQ(S.GetAsUTF8(), C.Text);
    EXPECT_EQ(S.StringData(65001), C.Text);
    // Asking for the stream's own code page returns the stored bytes unchanged.
    EXPECT_EQ(S.StringData(C.CodePage), C.Bytes);
    // The buffer form holds the bytes as given.
    TQvStringStream B(C.Bytes, C.CodePage);
    EXPECT_EQ(B.GetPosition(), 0);
    EXPECT_EQ(B.GetString(), C.Text);
    // The caller owns the stream that CreateFromText returns.
    std::unique_ptr<TQvStringStream> T(TQvStringStream::CreateFromText(C.Text, C.CodePage));
    EXPECT_EQ(T->GetBytes(), C.Bytes);
  }
  TQvStringStream W(1200, 16);
  W.WriteString("x\xF0\x9F\x98\x80");
  EXPECT_EQ(W.GetWString(), u"x\U0001F600");
  EXPECT_EQ(W.StringData(28591), "x?");
  // Code page 0 is the system ANSI code page, resolved at creation.
  EXPECT_EQ(TQvStringStream(0, 0).GetCodePage(), QvGetSystemCodePage());
}

TEST(TQvMemoryStream, OwnedOrOverForeignBytes) {
  TQvMemoryStream M(1024);
  EXPECT_GE(M.GetCapacity(), 1024);
  EXPECT_EQ(M.GetSize(), 0);
  M.WriteBuffer("abc", 3);
  EXPECT_EQ(M.GetSize(), 3);

  const char Data[] = "hello";
  TQvMemoryStream F(Data, 5);
  // The same address shows that the stream reads the caller's bytes in place, so Data has to
  // outlive F.
  EXPECT_EQ(F.Memory(), static_cast<const void*>(Data));
  char Buf[8] = {};
  // Asking for more than is left returns the 5 bytes available. The zeroed buffer then ends the
  // string.
  EXPECT_EQ(F.Read(Buf, 8), 5);
  EXPECT_EQ(std::string(Buf), "hello");
  // A stream over foreign bytes is read-only.
  EXPECT_THROW(F.WriteBuffer("x", 1), EStreamError);
}

TEST(TQvUTF8StreamAdapter, TurnsUTF16IntoUTF8) {
  // "aé€😀" in UTF-16LE, fed in every split of two pieces (odd bytes and half surrogate
  // pairs cross the cut).
  const std::string In("a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10);
  const std::string Out = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // Cut 7 splits the two bytes of D83D, and cut 8 parts D83D from DE00. Either way the adapter has
  // to keep the unfinished piece until the next write. Cuts 0 and 10 make one of the writes empty.
  for (std::size_t Cut = 0; Cut <= In.size(); ++Cut) {
    for (bool BOM : {false, true}) {
      SCOPED_TRACE(std::to_string(Cut) + (BOM ? " with BOM" : ""));
      TStringStream Target;
      {
        TQvUTF8StreamAdapter A(&Target, false, BOM);
        A.WriteBuffer(In.data(), static_cast<Int64>(Cut));
        A.WriteBuffer(In.data() + Cut, static_cast<Int64>(In.size() - Cut));
        // The position counts the UTF-16 bytes taken in, not the UTF-8 bytes passed on or the
        // mark.
        EXPECT_EQ(A.GetPosition(), static_cast<Int64>(In.size()));
      }
      EXPECT_EQ(Target.DataString(), (BOM ? "\xEF\xBB\xBF" : "") + Out);
    }
  }
  // Broken input: a lone low surrogate, and a high surrogate left at the end.
  TStringStream Target;
  {
    TQvUTF8StreamAdapter A(&Target);
    // The final D83D could still be completed by a later write, so it is known to be broken only
    // when the adapter goes. That is why Target is checked after the block.
    A.WriteBuffer("\x00\xDC" "b\0\x3D\xD8", 6);
    char C;
    // The adapter can only be written to.
    EXPECT_THROW(A.Read(&C, 1), EStreamError);
  }
  EXPECT_EQ(Target.DataString(), "\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // An owned target is freed with the adapter (ASan checks).
  { TQvUTF8StreamAdapter A(new TStringStream, true); }
}

TEST(QvStreamToAnsiString, ReadsFromStartOrPosition) {
  struct TCase {
    std::string Data; Int64 Pos; bool FromStart; bool SkipBOM; Cardinal Src, Dst; std::string Want;
  };
  // With FromStart false, reading begins at Pos, so position 2 of "abcdef" gives "cdef". With
  // SkipBOM false, the mark stays in the result.
  const TCase Cases[] = {
      {"abcdef", 2, true, true, 65001, 65001, "abcdef"},
      {"abcdef", 2, false, true, 65001, 65001, "cdef"},
      {"\xEF\xBB\xBFxy", 0, true, true, 65001, 65001, "xy"},
      {"\xEF\xBB\xBFxy", 0, true, false, 65001, 65001, "\xEF\xBB\xBFxy"},
      {std::string("\xFF\xFE" "a\0\xE9\0", 6), 0, true, true, 65001, 65001, "a\xC3\xA9"},  // the mark names the source
      {"caf\xE9", 0, true, true, 28591, 65001, "caf\xC3\xA9"},
      {"caf\xC3\xA9", 0, true, true, 65001, 28591, "caf\xE9"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Want);
    TStringStream S(C.Data);
    S.SetPosition(C.Pos);
    // The fourth argument is false because S lives on the stack and must not be freed by the call.
    EXPECT_EQ(QvStreamToAnsiString(&S, C.FromStart, C.SkipBOM, false, C.Src, C.Dst), C.Want);
  }
  // The stream is freed on request (ASan checks).
  EXPECT_EQ(QvStreamToAnsiString(new TStringStream("zz"), true, true, true), "zz");
}

TEST(QvLoadStringFromFile, DetectsOrUsesTheCodePage) {
  const std::string Name = ::testing::TempDir() + "qv_load_string.txt";
  // Each call replaces the whole file, and the stream closes on return, so the bytes are on disk
  // before they are loaded.
  auto Write = [&](const std::string& Bytes) {
    std::ofstream F(Name, std::ios::binary);
    F << Bytes;
  };
  Write(std::string("\xFF\xFE" "h\0\xE9\0", 6));
  // Code page 0 asks for detection by the mark. An explicit code page, as below, still drops a
  // matching mark.
  EXPECT_EQ(QvLoadStringFromFile(Name, 0), "h\xC3\xA9");
  Write("\xEF\xBB\xBF" "abc");
  EXPECT_EQ(QvLoadStringFromFile(Name, 0), "abc");
  EXPECT_EQ(QvLoadStringFromFile(Name, 65001), "abc");
  Write("caf\xE9");
  EXPECT_EQ(QvLoadStringFromFile(Name, 28591), "caf\xC3\xA9");
  std::remove(Name.c_str());
  EXPECT_THROW((void)QvLoadStringFromFile(Name, 0), EFOpenError);
}

namespace {

TEST(TQvFileStream, ReadOpenSharesAndReadsAsText) {
  const std::string Name = ::testing::TempDir() + "qv_file_stream.txt";
  {
    std::ofstream F(Name, std::ios::binary);
    F << std::string("\xFF\xFE" "h\0\xE9\0", 6);
  }
  // The writer stays open in exclusive mode for the whole test, so each open below meets its lock.
  TFileStream Writer(Name, fmOpenReadWrite | fmShareExclusive);
  // With no share flag the reader asks for no lock, so it gets in beside the writer. Adding
  // fmShareDenyWrite below asks for one and fails.
  TQvFileStream Reader(Name, fmOpenRead);  // a reader does not lock others out
  // Position 4 lies past the mark and the "h". The full text in the result shows that
  // QvStreamToString goes back to the start.
  Reader.SetPosition(4);
  EXPECT_EQ(QvStreamToString(&Reader), "h\xC3\xA9");  // from the start, BOM names UTF-16
  EXPECT_THROW(TQvFileStream(Name, fmOpenRead | fmShareDenyWrite), EFOpenError);
  std::remove(Name.c_str());
}

}  // namespace
