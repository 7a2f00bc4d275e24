#include "Platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

using namespace qv;

namespace {

// A temporary directory removed with the fixture.
class TFileStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    char Tmpl[] = "/tmp/qvstreamsXXXXXX";
    ASSERT_NE(::mkdtemp(Tmpl), nullptr);
    FDir = Tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  [[nodiscard]] std::string Path(const char* Name) const { return (FDir / Name).string(); }
  std::filesystem::path FDir;
};

// A read-only stream over caller bytes, as descendants build one.
class TFixedStream : public TCustomMemoryStream {
public:
  TFixedStream(const void* P, Int64 N) { SetPointer(const_cast<void*>(P), N); }
};

// Delivers at most Chunk bytes per Read, like a pipe.
class TTrickleStream : public TMemoryStream {
public:
  explicit TTrickleStream(Int64 AChunk) : Chunk(AChunk) {}
  Int64 Read(void* Buffer, Int64 Count) override {
    return TMemoryStream::Read(Buffer, std::min(Count, Chunk));
  }
  Int64 Chunk;
};

std::string Content(TCustomMemoryStream& S) {
  return std::string(static_cast<const char*>(S.Memory()), static_cast<std::size_t>(S.GetSize()));
}

}  // namespace

TEST(TMemoryStream, GrowsAndKeepsContent) {
  TMemoryStream S;
  std::string Expected;
  for (int I = 0; I < 5000; ++I) {
    std::string Piece = std::to_string(I) + ";";
    S.WriteBuffer(Piece.data(), static_cast<Int64>(Piece.size()));
    Expected += Piece;
  }
  EXPECT_EQ(S.GetSize(), static_cast<Int64>(Expected.size()));
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  EXPECT_GE(S.GetCapacity(), S.GetSize());
  EXPECT_EQ(Content(S), Expected);

  // Writing a stream's own bytes onto its end survives the block moving.
  S.Seek(0, soEnd);
  S.WriteBuffer(S.Memory(), S.GetSize());
  EXPECT_EQ(Content(S), Expected + Expected);

  S.SetCapacity(0);  // never below the size
  EXPECT_EQ(S.GetCapacity(), S.GetSize());
  S.Clear();
  EXPECT_EQ(S.GetSize(), 0);
  EXPECT_EQ(S.GetPosition(), 0);
  EXPECT_EQ(S.Memory(), nullptr);
}

TEST(TMemoryStream, SeekPastEndAndSetSize) {
  TMemoryStream S;
  S.WriteBuffer("abcdef", 6);
  // Seeking past the end reads nothing and leaves the size alone.
  EXPECT_EQ(S.Seek(4, soEnd), 10);
  char Buf[4];
  EXPECT_EQ(S.Read(Buf, 4), 0);
  EXPECT_EQ(S.GetSize(), 6);
  // Truncate (clamping the position), then write after a gap: the gap reads as zeros
  // even where the block held bytes before the truncation.
  S.SetSize(2);
  EXPECT_EQ(S.GetPosition(), 2);
  EXPECT_EQ(Content(S), "ab");
  S.SetPosition(5);
  S.WriteBuffer("Z", 1);
  EXPECT_EQ(Content(S), std::string("ab\0\0\0Z", 6));
  S.SetSize(8);  // extends with zeros, position kept
  EXPECT_EQ(S.GetPosition(), 6);
  EXPECT_EQ(Content(S), std::string("ab\0\0\0Z\0\0", 8));
  EXPECT_THROW(S.SetSize(-1), EStreamError);
  // Before the start nothing is read or written.
  S.Seek(-20, soCurrent);
  EXPECT_EQ(S.Read(Buf, 1), 0);
  EXPECT_EQ(S.Write("x", 1), 0);
}

TEST(TMemoryStream, ReadBufferShortRaises) {
  TMemoryStream S;
  S.WriteBuffer("abc", 3);
  S.SetPosition(1);
  char Buf[8];
  try {
    S.ReadBuffer(Buf, 3);
    ADD_FAILURE() << "short read accepted";
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), "Stream read error");
  }
  // A source that trickles is read on until the count is complete.
  TTrickleStream T(1);
  T.WriteBuffer("hello", 5);
  T.SetPosition(0);
  T.ReadBuffer(Buf, 5);
  EXPECT_EQ(std::string(Buf, 5), "hello");
}

TEST(TMemoryStream, FixedStreamRefusesWrites) {
  const char Data[] = "fixed";
  TFixedStream F(Data, 5);
  char Buf[5];
  F.ReadBuffer(Buf, 5);
  EXPECT_EQ(std::string(Buf, 5), "fixed");
  EXPECT_EQ(F.Memory(), Data);
  try {
    F.WriteBuffer("x", 1);
    ADD_FAILURE() << "write accepted";
  } catch (const EStreamError& E) {
    EXPECT_EQ(E.Message(), "Cannot write to a fixed memory stream");
  }
}

TEST(TStream, CopyFrom) {
  std::string Big(200000, '\0');
  for (std::size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>(I * 7);
  TStringStream Source(Big);
  Source.SetPosition(1000);  // Count 0 copies from the beginning all the same

  TMemoryStream Dest;
  Dest.WriteBuffer("<", 1);
  EXPECT_EQ(Dest.CopyFrom(&Source, 0), static_cast<Int64>(Big.size()));
  EXPECT_EQ(Content(Dest), "<" + Big);

  // A count copies from the position; more than is left raises.
  Source.SetPosition(10);
  TMemoryStream Part;
  EXPECT_EQ(Part.CopyFrom(&Source, 5), 5);
  EXPECT_EQ(Content(Part), Big.substr(10, 5));
  Source.SetPosition(static_cast<Int64>(Big.size()) - 3);
  EXPECT_THROW(Part.CopyFrom(&Source, 4), EReadError);

  // An empty source copies nothing.
  TMemoryStream Empty;
  EXPECT_EQ(Part.CopyFrom(&Empty, 0), 0);
}

TEST(TStringStream, ReadWriteStrings) {
  TStringStream S("h\xC3\xA9llo");
  EXPECT_EQ(S.GetSize(), 6);
  EXPECT_EQ(S.GetPosition(), 0);
  EXPECT_EQ(S.ReadString(3), "h\xC3\xA9");
  EXPECT_EQ(S.ReadString(100), "llo");
  EXPECT_EQ(S.ReadString(1), "");
  S.SetPosition(1);
  S.WriteString("EY!!!");
  EXPECT_EQ(S.DataString(), "hEY!!!");

  TBytesStream B(TBytes{1, 2, 3});
  B.SetSize(2);
  EXPECT_EQ(B.Bytes(), (TBytes{1, 2}));  // exactly the size, no capacity slack
  EXPECT_EQ(TBytesStream().Bytes(), TBytes{});
}

TEST_F(TFileStreamTest, CreateOpenAndErrors) {
  const std::string Name = Path("a.bin");
  {
    TFileStream F(Name, fmCreate);
    EXPECT_EQ(F.FileName(), Name);
    F.WriteBuffer("0123456789", 10);
    F.SetSize(4);  // truncates, position clamped
    EXPECT_EQ(F.GetPosition(), 4);
    EXPECT_EQ(F.GetSize(), 4);
  }
  {
    TFileStream F(Name, fmOpenRead);
    char Buf[8];
    EXPECT_EQ(F.Read(Buf, 8), 4);
    EXPECT_EQ(std::string(Buf, 4), "0123");
    EXPECT_EQ(F.Write("x", 1), -1);  // opened for reading only
    EXPECT_THROW(F.WriteBuffer("x", 1), EWriteError);
  }
  {
    TFileStream F(Name, fmOpenReadWrite);
    F.Seek(0, soEnd);
    F.WriteBuffer("45", 2);
  }
  TMemoryStream M;
  M.LoadFromFile(Name);
  EXPECT_EQ(Content(M), "012345");
  M.SaveToFile(Path("b.bin"));
  TMemoryStream M2;
  M2.LoadFromFile(Path("b.bin"));
  EXPECT_EQ(Content(M2), "012345");

  // fmCreate empties an existing file.
  { TFileStream F(Name, fmCreate); }
  EXPECT_EQ(std::filesystem::file_size(Name), 0u);

  const std::string Missing = Path("none/x.bin");
  try {
    TFileStream F(Missing, fmOpenRead);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(E.Message(), "Cannot open file \"" + Missing + "\". " + std::strerror(ENOENT));
  }
  try {
    TFileStream F(Missing, fmCreate);
    ADD_FAILURE() << "created in a missing directory";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message(), "Cannot create file \"" + Missing + "\". " + std::strerror(ENOENT));
  }
}

TEST_F(TFileStreamTest, ShareModes) {
  const std::string Name = Path("s.bin");
  { TFileStream F(Name, fmCreate); }
  struct TCase {
    Word First;
    Word Second;
    bool SecondOpens;
  };
  const TCase Cases[] = {
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},  // no lock asked
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareExclusive, false},
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << C.First << " then " << C.Second);
    TFileStream First(Name, C.First);
    if (C.SecondOpens) {
      EXPECT_NO_THROW(TFileStream(Name, C.Second));
    } else {
      EXPECT_THROW(TFileStream(Name, C.Second), EFOpenError);
    }
  }
  // A locked file is not emptied by a create that fails on the lock.
  {
    TFileStream F(Name, fmOpenWrite | fmShareExclusive);
    F.WriteBuffer("keep", 4);
    EXPECT_THROW(TFileStream(Name, fmCreate | fmShareExclusive), EFCreateError);
  }
  EXPECT_EQ(std::filesystem::file_size(Name), 4u);
}

TEST(THandleStream, DoesNotCloseItsHandle) {
  int Fds[2];
  ASSERT_EQ(::pipe(Fds), 0);
  {
    THandleStream W(Fds[1]);
    W.WriteBuffer("ping", 4);
    EXPECT_EQ(W.Handle(), Fds[1]);
    EXPECT_EQ(W.Seek(0, soCurrent), -1);  // a pipe cannot seek
  }
  THandleStream R(Fds[0]);
  char Buf[4];
  R.ReadBuffer(Buf, 4);
  EXPECT_EQ(std::string(Buf, 4), "ping");
  EXPECT_EQ(::close(Fds[1]), 0);  // still open after the stream went
  EXPECT_EQ(R.Read(Buf, 4), 0);
  ::close(Fds[0]);
}
