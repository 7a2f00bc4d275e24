/*
 * Checks the serializers that turn a recordset saved in ADTG form into a text dump, a data packet
 * or JSON, and the text form of 128-bit decimals. Most cases hand saved bytes to SerializeSaved,
 * which pairs them with the fields of a given dataset; the converter and registry case starts from
 * the dataset itself. The fixture case first runs a script and compares dumps with the texts it
 * left on disk. The broken stream case saves one good recordset and then cuts or alters its bytes,
 * so its later steps depend on the contents of cTable.
 */
#include "DatasetFixture.h"

#include "Components/common/uQvStreams.h"
#include "Components/xmldb/uQvADOSerializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace qv;
using namespace qv::test;

namespace {

// Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadAll(const std::filesystem::path& P) {
  std::ifstream F(P, std::ios::binary);
  std::ostringstream S;
  S << F.rdbuf();
  return S.str();
}

// What a writer makes of saved bytes, with the fields of the query over the schema.
std::string Dump(TQvSerializerPtr S, TADODataSet& D, std::string_view ASaved, bool ARecNo = false,
                 TQvAllowedDataSetFieldOptionsSet ANot = {}) {
  S->Create(static_cast<TObject*>(&D), TypeInfo<TADODataSet>());
  // The cast is unchecked, so S must hold a descendant of TQvADODatasetSerializer.
  auto* A = static_cast<TQvADODatasetSerializer*>(S.get());
  A->SetAddRecNoAsField(ARecNo);
  A->SetNotAllowedFieldOptions(ANot);
  TStringStream Out;
  A->SerializeSaved(ASaved, &Out);
  return Out.DataString();
}

TEST(TQvADODatasetSerializer, ReadsTheIndependentFixtures) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const auto Dir = std::filesystem::temp_directory_path() / ("qv_adtg_" + std::to_string(::getpid()));
  const std::string Cmd = std::string(QV_PYTHON) + " " + QV_ADTG_SCRIPT + " " + Dir.string();
  // The script gets the directory as its argument and must exit with 0; otherwise the test stops
  // here, as the loop would have nothing to read.
  ASSERT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
  int Cases = 0;
  for (const char* Name : {"types", "bitmap", "hidden", "empty", "unicode"}) {
    SCOPED_TRACE(Name);
    ++Cases;
    const std::string Expected = ReadAll(Dir / (std::string(Name) + ".txt"));
    // The first line of the expected text holds the options and the rest is the dump. The later
    // substr at Options.size() + 1 skips the line end, and throws if the text is empty or has no
    // line end.
    const std::string Options = Expected.substr(0, Expected.find('\n'));
    TDB X(ReadAll(Dir / (std::string(Name) + ".sql")));
    auto D = X.Query<TADODataSet>("SELECT * FROM t");
    D->Open();
    TQvAllowedDataSetFieldOptionsSet Not;
    // These flags withhold an option: required=1 puts aoRequired into the set of options that are
    // not allowed.
    if (Options.find("unicode=1") != std::string::npos) Not.Include(aoUnicode);
    if (Options.find("required=1") != std::string::npos) Not.Include(aoRequired);
    std::string Got = Dump(TQvSerializerPtr(new TQvADODumpSerializer), *D, ReadAll(Dir / (std::string(Name) + ".adtg")),
                           Options.find("recno=1") != std::string::npos, Not);
    EXPECT_EQ(Got, Expected.substr(Options.size() + 1));
  }
  EXPECT_EQ(Cases, 5);
  std::filesystem::remove_all(Dir);
}

// The first row has a value in each column, with a quote to escape in NAME; the second has nulls,
// a false and an empty text. The memo 'm' matters too: a later step finds it as the last such byte
// of the saved stream.
const char* const cTable =
    "CREATE TABLE t (ID INTEGER NOT NULL, NAME VARCHAR(10), PRICE CURRENCY, OK BOOLEAN, MEMO TEXT);"
    "INSERT INTO t VALUES (1, 'a\"b', 2.5, 1, 'm');"
    "INSERT INTO t VALUES (2, NULL, NULL, 0, '');";

TEST(TQvADODatasetSerializer, PacketAndJSONThroughTheRegistry) {
  TDB X(cTable);
  auto D = X.Query<TADODataSet>("SELECT * FROM t");
  D->Open();
  // The constructor does the whole run, so the packet is complete and rewound to 0 right after it.
  TQvADODatasetConverter P(D.get(), true);
  EXPECT_EQ(P.GetPosition(), 0);
  EXPECT_EQ(P.RecordCount(), 2);
  EXPECT_FALSE(D->Active());  // the run leaves the dataset closed
  EXPECT_EQ(D->CursorType(), ctOpenForwardOnly);
  const std::string Packet(static_cast<const char*>(P.Memory()), static_cast<std::size_t>(P.GetSize()));
  // Null and empty text leave no attribute at all, while false is written out. The currency has
  // four decimals.
  EXPECT_EQ(RowData(Packet),
            "<ROW  ID=\"1\" NAME=\"a&quot;b\" PRICE=\"2.5000\" OK=\"TRUE\" MEMO=\"m\" RecNo=\"1\"/>"
            "<ROW  ID=\"2\" OK=\"FALSE\" RecNo=\"2\"/>");
  EXPECT_NE(Packet.find("<FIELD attrname=\"ID\" fieldtype=\"i8\" REQUIRED=\"true\" ORIGIN=\"t.ID\"/>"), std::string::npos);
  // The closing FIELDS tag is part of the searched text, so this also proves that RecNo is the
  // last field.
  EXPECT_NE(Packet.find("<FIELD attrname=\"RecNo\" fieldtype=\"i4\"/></FIELDS>"), std::string::npos) << Packet;
  // the packet loads into the client dataset
  TClientDataSet C(nullptr);
  C.LoadFromStream(&P);
  EXPECT_EQ(C.RecordCount(), 2);
  EXPECT_EQ(C.FieldByName("NAME")->AsString(), "a\"b");
  EXPECT_EQ(C.FieldByName("PRICE")->AsCurrency(), Currency(2.5));
  EXPECT_EQ(C.FieldByName("RecNo")->AsInteger(), 1);

  TQvSerializerPtr J = QvCreateSerializer(sfJSON, TValue::FromObject(D.get()));
  // Without field info the document is a bare array of rows; with it, as in the next run, an
  // object with the class name and the fields comes first.
  dynamic_cast<TQvADODatasetSerializerEx*>(J.get())->SetSerializeFieldInfo(false);
  EXPECT_EQ(RunSer(*J), "[{ \"ID\": 1,  \"NAME\": \"a\\\"b\",  \"PRICE\": 2.5000,  \"OK\": true,  \"MEMO\": \"m\"}, "
                        "{ \"ID\": 2,  \"OK\": false}]");
  TQvSerializerPtr JF = QvCreateSerializer(sfJSON, TValue::FromObject(D.get()));
  EXPECT_EQ(RunSer(*JF).rfind("{ \"className\": \"TADODataSet\", \"fields\": [{ \"FieldName\": \"ID\"", 0), 0u);
}

TEST(TQvADODatasetSerializer, BrokenStreamsRaiseTheReadersError) {
  TDB X(cTable);
  auto D = X.Query<TADODataSet>("SELECT * FROM t");
  D->Open();
  TQvMemoryStream Saved;
  D->Recordset()->Save(IRef<IStream>(new TStreamAdapter(&Saved)), adPersistADTG);
  const std::string Bytes(static_cast<const char*>(Saved.Memory()), static_cast<std::size_t>(Saved.GetSize()));
  // every cut short stream fails, in both formats, and leaves nothing in the output
  for (std::size_t N = 0; N < Bytes.size(); ++N) {
    for (bool JSON : {false, true}) {
      SCOPED_TRACE(testing::Message() << "prefix " << N << (JSON ? " json" : " packet"));
      TQvSerializerPtr S(JSON ? static_cast<TQvSerializer*>(new TQvJSONADODatasetSerializer)
                              : new TQvMIDASADODatasetSerializer);
      S->Create(static_cast<TObject*>(D.get()), TypeInfo<TADODataSet>());
      TStringStream Out;
      // Only the reader's own error is caught; another type of exception leaves the loop and fails
      // the test.
      try {
        static_cast<TQvADODatasetSerializer*>(S.get())->SerializeSaved(std::string_view(Bytes).substr(0, N), &Out);
        ADD_FAILURE() << "accepted";
      } catch (const EQvADOStreamError&) {
      }
      EXPECT_EQ(Out.DataString(), "");
    }
  }
  // The uncut bytes must pass, or the failures above would prove nothing.
  EXPECT_NE(Dump(TQvSerializerPtr(new TQvMIDASADODatasetSerializer), *D, Bytes).find("</ROWDATA>"), std::string::npos);
  // a stream that cannot be cut back gets nothing of a failed run either
  struct TPipe : TStream {
    std::string Data;
    Int64 Read(void*, Int64) override { return 0; }
    Int64 Write(const void* B, Int64 N) override {
      Data.append(static_cast<const char*>(B), static_cast<std::size_t>(N));
      return N;
    }
    Int64 Seek(Int64, TSeekOrigin) override { return -1; }
  };
  for (bool Whole : {false, true}) {
    TQvSerializerPtr S(new TQvJSONADODatasetSerializer);
    S->Create(static_cast<TObject*>(D.get()), TypeInfo<TADODataSet>());
    TPipe Pipe;
    // One byte short is the latest point at which a cut can fail, when most of the document has
    // already been made.
    const std::string_view In = Whole ? std::string_view(Bytes) : std::string_view(Bytes).substr(0, Bytes.size() - 1);
    if (Whole) {
      static_cast<TQvADODatasetSerializer*>(S.get())->SerializeSaved(In, &Pipe);
      EXPECT_EQ(Pipe.Data.rfind("{ \"className\": \"TADODataSet\"", 0), 0u) << Pipe.Data.substr(0, 80);
    } else {
      EXPECT_THROW(static_cast<TQvADODatasetSerializer*>(S.get())->SerializeSaved(In, &Pipe), EQvADOStreamError);
      EXPECT_EQ(Pipe.Data, "");
    }
  }
  // a descriptor without its end marker
  std::string NoEnd = Bytes.substr(0, Bytes.find(std::string("\xff\xff", 2)));
  // The cut falls just before the first FF FF pair. E has no query, so the error must come before
  // its fields are needed.
  TADODataSet E(nullptr);
  try {
    (void)Dump(TQvSerializerPtr(new TQvMIDASADODatasetSerializer), E, NoEnd);
    ADD_FAILURE();
  } catch (const EQvADOStreamError& Err) {
    EXPECT_STREQ(Err.what(), "No \"End Of Column\" found!");
  }
  // a length beyond the bytes left
  std::string Long = Bytes;
  const std::size_t At = Long.rfind('m');  // the memo's text, after its 32-bit length
  // The length fills the four bytes before the text. With its first byte set to 7F it is at least
  // 127, more than the rest of the stream holds.
  Long[At - 4] = '\x7f';
  try {
    (void)Dump(TQvSerializerPtr(new TQvMIDASADODatasetSerializer), *D, Long);
    ADD_FAILURE();
  } catch (const EQvADOStreamError& Err) {
    EXPECT_NE(std::string(Err.what()).find("length out of range"), std::string::npos) << Err.what();
  }
  // a column whose name matches no field
  auto Other = X.Query<TADODataSet>("SELECT ID AS X, NAME FROM t");
  // The bytes name a column ID, but this query offers X and NAME. Columns are paired by name, so
  // good bytes fail here.
  Other->Open();
  try {
    (void)Dump(TQvSerializerPtr(new TQvMIDASADODatasetSerializer), *Other, Bytes);
    ADD_FAILURE();
  } catch (const Exception& Err) {
    EXPECT_STREQ(Err.what(), "There is no field with name (=ID)");
  }
}

TEST(QvADODecimalText, ExactForEveryScaleAndSign) {
  // Sign 1 gives a positive text; 0 and 2 both give a minus.
  struct TCase { unsigned __int128 Magnitude; int Scale; int Sign; const char* Text; };
  // This is 2^128 - 1, the largest magnitude, with 39 digits; at scale 38 a single digit is left
  // before the point.
  const unsigned __int128 Max = ~static_cast<unsigned __int128>(0);
  // Zeros after the point are kept, as in 0.000, and a magnitude shorter than its scale is padded
  // on the left. 10^29 is built as a product because C++ has no 128-bit literals.
  const TCase Cases[] = {
      {12345, 2, 0, "-123.45"},
      {7, 0, 1, "7"},
      {0, 3, 1, "0.000"},
      {Max, 0, 1, "340282366920938463463374607431768211455"},
      {Max, 28, 0, "-34028236692.0938463463374607431768211455"},
      {Max, 38, 1, "3.40282366920938463463374607431768211455"},
      {1, 28, 1, "0.0000000000000000000000000001"},
      {1, 28, 0, "-0.0000000000000000000000000001"},
      {static_cast<unsigned __int128>(10000000000000000000ULL) * 10000000000ULL, 28, 1, "10.0000000000000000000000000000"},
      {5, 1, 2, "-0.5"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    std::uint8_t M[16];
    // The magnitude is laid out low byte first: 12345 is 0x3039, so M[0] is 0x39 and M[1] is 0x30.
    for (int I = 0; I < 16; ++I) M[I] = static_cast<std::uint8_t>(C.Magnitude >> (8 * I));
    EXPECT_EQ(QvADODecimalText(M, static_cast<std::uint8_t>(C.Scale), static_cast<std::uint8_t>(C.Sign)), C.Text);
  }
}

}  // namespace
