/*
 * Runs the dataset serializers for data packets, XML and JSON over small SQL tables and compares
 * the text they write. Most cases make a TDB with its own table, query it and pass the dataset to
 * RunSer; PacketValue narrows this to one value of one column. Local descendants of the
 * serializers reach an inner writer, keep the field descriptions or replace a value writer, and
 * local datasets and streams force failures. The failure cases share one rule: a run that fails
 * leaves no part of its document in the target stream.
 */
#include "DatasetFixture.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::test;

namespace {

// A value of one column written in a data packet row.
std::string PacketValue(TDB& X, std::string_view AColumn, const Variant& AValue) {
  // Emptying the table first leaves exactly one row for the query, whatever earlier calls
  // inserted.
  X.Conn.ExecSQL("DELETE FROM t");
  // The column name becomes part of the SQL text, so it must be a plain identifier. The value goes
  // in as a parameter, so quotes and zero bytes need no escaping.
  X.Conn.ExecSQL("INSERT INTO t (" + std::string(AColumn) + ") VALUES (?)", std::vector<Variant>{AValue});
  auto D = X.Query("SELECT " + std::string(AColumn) + " FROM t");
  return RowData(RunSer(sfDataPacket, *D));
}

// PacketValue expects the table to be called t, and it fills one column at a time, so no column
// may be NOT NULL.
const char* const cSchema =
    "CREATE TABLE t (i INTEGER, b BIGINT, s SMALLINT, f BOOLEAN, r REAL, n NUMERIC(10,2), c CURRENCY,"
    " d DATE, tm TIME, dt DATETIME, v VARCHAR(20), nv NVARCHAR(10), ch CHAR(3), tx TEXT, bl BLOB, g GUID)";

TEST(TQvDatasetSerializer, TextWriterEscapesForBothXMLFormats) {
  struct TCase { std::string In; const char* Out; };
  // References carry the decimal code point, not the bytes: C3 A9 is decoded to U+00E9 and gives
  // 233. A byte that is not valid UTF-8 becomes 65533 and the text after it goes on. The zero byte
  // needs the explicit length 3, or the string would end after x. The literal with FF is split
  // because a following a would be read as another hex digit.
  const TCase Cases[] = {
      {"\"&'<>", "&quot;&amp;&apos;&lt;&gt;"},
      {"a=b ~!", "a=b ~!"},
      {"\t\n\r", "&#9;&#10;&#13;"},
      {std::string("x\0y", 3), "x&#0;y"},
      {"\x1f", "&#31;"},
      {"\x7f", "&#127;"},
      {"\xC3\xA9", "&#233;"},
      {"\xF0\x9F\x98\x80", "&#128512;"},  // one reference, not two surrogates
      {"\xFF" "a", "&#65533;a"},
  };
  TDB X(cSchema);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Out);
    EXPECT_EQ(PacketValue(X, "v", Variant(C.In)), std::string("<ROW  v=\"") + C.Out + "\"/>");
  }
  // the 8-bit form: each byte from 127 is a reference with its value
  struct TAnsi : TQvMIDASDatasetSerializer {
    std::string Write(std::string_view S) {
      // The writer appends to FOut, so without this the result would still hold the text of the
      // call before.
      FOut.clear();
      _WriteStringValueA(S);
      return FOut;
    }
  } A;
  EXPECT_EQ(A.Write("\xE9<\x7f"), "&#233;&lt;&#127;");
  // The writer reports empty text by an exception instead of writing nothing.
  EXPECT_THROW(A.Write(""), EQvFieldValueNull);
}

TEST(TQvDatasetSerializer, ValueWritersByFieldType) {
  struct TCase { const char* Column; Variant Value; const char* Text; };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that 64-bit integers
  // never pass through one. NUMERIC drops needless zeros, 0012.50 to 12.5, while CURRENCY has four
  // decimals, 12.5 to 12.5000. Times get three digits of milliseconds, .25 to .250. A GUID comes
  // out in upper case with braces, and a blob as Base64, abc to YWJj.
  const TCase Cases[] = {
      {"i", Variant(-42), "-42"},
      {"b", Variant(9007199254740993LL), "9007199254740993"},
      {"s", Variant(7), "7"},
      {"f", Variant(true), "TRUE"},
      {"f", Variant(false), "FALSE"},
      {"r", Variant(1.5), "1.5"},
      {"r", Variant(0.1 + 0.2), "0.30000000000000004"},  // reads back to the same double
      {"r", Variant(1e300), "1e+300"},
      {"r", Variant(-0.000001), "-1e-06"},
      {"n", Variant(1234.56), "1234.56"},
      {"n", Variant("0012.50"), "12.5"},
      {"c", Variant(12.5), "12.5000"},
      {"c", Variant(-0.0001), "-0.0001"},
      {"d", Variant("2024-02-29"), "2024-02-29"},
      {"tm", Variant("13:14:15.25"), "13:14:15.250"},
      {"dt", Variant("2024-02-29 13:14:15"), "2024-02-29T13:14:15.000"},
      {"g", Variant("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"bl", BytesToVariant(TBytes{'a', 'b', 'c'}), "YWJj"},
      {"tx", Variant("line1\nline2"), "line1&#10;line2"},
      {"ch", Variant("ab"), "ab"},
      {"nv", Variant("\xC3\xA9"), "&#233;"},
  };
  TDB X(cSchema);
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Column) + " " + C.Text);
    EXPECT_EQ(PacketValue(X, C.Column, C.Value), std::string("<ROW  ") + C.Column + "=\"" + C.Text + "\"/>");
  }
}

TEST(TQvDatasetSerializer, NullEmptyTextAndEmptyBlobLeaveNothing) {
  TDB X("CREATE TABLE t (a INTEGER, v VARCHAR(5), bl BLOB, z INTEGER)");
  X.Conn.ExecSQL("INSERT INTO t VALUES (1, '', x'', 2)");
  X.Conn.ExecSQL("INSERT INTO t VALUES (NULL, NULL, NULL, NULL)");
  X.Conn.ExecSQL("INSERT INTO t VALUES (3, 'x', NULL, NULL)");
  auto D = X.Query("SELECT * FROM t");
  // A row starts with the tag and one space, and each attribute brings a space of its own. That is
  // why there are two spaces before a, and why a row of nulls is still written, with one.
  EXPECT_EQ(RowData(RunSer(sfDataPacket, *D)), "<ROW  a=\"1\" z=\"2\"/><ROW /><ROW  a=\"3\" v=\"x\"/>");
  // XML also keeps a row without values, as an empty element, so the number of rows stays right.
  EXPECT_EQ(RunSer(sfXML, *D, false).substr(RunSer(sfXML, *D, false).find("<rowdata>")),
            "<rowdata><row><a>1</a><z>2</z></row><row></row><row><a>3</a><v>x</v></row></rowdata></dataset>");
  // JSON keeps the empty string and the empty blob
  EXPECT_EQ(RunSer(sfJSON, *D, false), "[{ \"a\": 1,  \"v\": \"\",  \"bl\": \"\",  \"z\": 2}, {}, { \"a\": 3,  \"v\": \"x\"}]");
}

TEST(TQvDatasetSerializer, LongFieldNamesAreWrittenWhole) {
  // The names have 32 characters and differ only in the last three. Cut to 29 they would be the
  // same name twice.
  TDB X("CREATE TABLE t (customer_address_line_number_one INTEGER, customer_address_line_number_two INTEGER)");
  X.Conn.ExecSQL("INSERT INTO t VALUES (1, 2)");
  auto D = X.Query("SELECT * FROM t");
  EXPECT_EQ(RowData(RunSer(sfDataPacket, *D)),
            "<ROW  customer_address_line_number_one=\"1\" customer_address_line_number_two=\"2\"/>");
}

TEST(TQvDatasetSerializer, RecordLimitAndPosition) {
  TDB X("CREATE TABLE t (i INTEGER)");
  for (int I = 1; I <= 10; ++I) X.Conn.ExecSQL("INSERT INTO t VALUES (?)", std::vector<Variant>{Variant(I)});
  // A limit of 0 means no rows, not that there is no limit.
  auto None = X.Query<TRestrictedDataSet>("SELECT i FROM t", 0, TQvAllowedDataSetFieldOptionsSet{});
  EXPECT_EQ(RowData(RunSer(sfDataPacket, *None)), "");

  auto Three = X.Query<TRestrictedDataSet>("SELECT i FROM t ORDER BY i", 3, TQvAllowedDataSetFieldOptionsSet{});
  Three->Open();
  TQvSerializerPtr S = SerializerFor(sfDataPacket, *Three);
  auto* DS = dynamic_cast<TQvDatasetSerializer*>(S.get());
  ASSERT_NE(DS, nullptr);
  // The limit was taken from the dataset when the serializer was made, before any run.
  EXPECT_EQ(DS->FMaxRecords, 3);
  // The run moves on after writing the third row and then stops at the limit, which leaves record
  // 4 as the current one.
  EXPECT_EQ(RowData(RunSer(*S)), "<ROW  i=\"1\"/><ROW  i=\"2\"/><ROW  i=\"3\"/>");
  EXPECT_EQ(DS->RecordCount(), 3);
  EXPECT_TRUE(Three->Active());  // an open dataset stays open, on its fourth record
  EXPECT_EQ(Three->Fields(0)->AsInteger(), 4);
  // The field list belongs to a single run and is gone once the run ends.
  EXPECT_EQ(DS->FFieldList, nullptr);

  auto Closed = X.Query("SELECT i FROM t WHERE i > 8");
  EXPECT_EQ(RowData(RunSer(sfDataPacket, *Closed)), "<ROW  i=\"9\"/><ROW  i=\"10\"/>");
  EXPECT_FALSE(Closed->Active());  // opened for the run and closed again

  // A query without rows still gives the full field description and an empty ROWDATA element.
  auto Empty = X.Query("SELECT i FROM t WHERE 0");
  EXPECT_EQ(RunSer(sfDataPacket, *Empty),
            "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"i\" fieldtype=\"i8\" origin=\"t.i\"/>"
            "</FIELDS><PARAMS/></METADATA><ROWDATA></ROWDATA></DATAPACKET>");
}

// Keeps what the run's field descriptions said.
struct TDescribing : TQvMIDASDatasetSerializer {
  std::vector<TFieldInfo> Seen;
  // Keeps a copy of the record for checks after the run, then passes it on so that the packet is
  // written as usual.
  void SerializeFieldMetadata(PFieldInfo A) override {
    Seen.push_back(*A);
    TQvMIDASDatasetSerializer::SerializeFieldMetadata(A);
  }
};

TEST(TQvDatasetSerializer, FieldOptionsAndBounds) {
  TDB X("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, q INT4 NOT NULL, r REAL, n NUMERIC(8,2))");
  // Not holds the options to withhold. SubType is the expected value for id, Required and ReadOnly
  // those for q.
  struct TCase { TQvAllowedDataSetFieldOptionsSet Not; bool Required; bool ReadOnly; const char* SubType; };
  const TCase Cases[] = {
      {{}, true, true, "Autoinc"},
      {{aoRequired}, false, true, "Autoinc"},
      {{aoReadOnly, aoAutoInc}, true, false, ""},
      {{aoRequired, aoReadOnly, aoAutoInc, aoUnicode}, false, false, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.SubType);
    auto D = X.Query<TRestrictedDataSet>("SELECT * FROM t", 10, C.Not);
    D->Open();
    // These settings go to the fields of the open dataset, and the run below works on the same
    // open dataset.
    D->Fields(1)->SetReadOnly(true);
    dynamic_cast<TIntegerField*>(D->Fields(1))->SetMinValue(-5);
    dynamic_cast<TIntegerField*>(D->Fields(1))->SetMaxValue(10);
    dynamic_cast<TFloatField*>(D->Fields(2))->SetMaxValue(2.5);
    dynamic_cast<TBCDField*>(D->Fields(3))->SetMinValue(Currency(1));
    TQvSerializerPtr S(new TDescribing);
    // S stays the owner; R is only a typed view of the same object and must not outlive it.
    auto* R = static_cast<TDescribing*>(S.get());
    R->Create(D.get());
    std::string Packet = RunSer(*S);
    ASSERT_EQ(R->Seen.size(), 4u);
    EXPECT_EQ(R->Seen[0].SubType, C.SubType);
    EXPECT_EQ(R->Seen[1].Required, C.Required);
    EXPECT_EQ(R->Seen[1].ReadOnly, C.ReadOnly);
    // a negative bound is kept; 0 means none
    EXPECT_EQ(R->Seen[1].MinValue.AsInteger(), -5);
    EXPECT_EQ(R->Seen[1].MaxValue.AsInteger(), 10);
    // Only a maximum was set on r, so its minimum has to come out as null and not as a bound of 0.
    EXPECT_TRUE(VarIsNull(R->Seen[2].MinValue));
    EXPECT_EQ(R->Seen[2].MaxValue.AsDouble(), 2.5);
    // The bound keeps its currency type, which is why the packet below shows it as 1.0000.
    EXPECT_EQ(VarType(R->Seen[3].MinValue), varCurrency);
    // The attributes have a fixed order: bounds, required, origin, readonly. A flag that is off is
    // left out, not written as false.
    std::string Q = std::string("<FIELD attrname=\"q\" fieldtype=\"i4\" MINVALUE=\"-5\" MAXVALUE=\"10\"") +
                    (C.Required ? " required=\"true\"" : "") + " origin=\"t.q\"" +
                    (C.ReadOnly ? " readonly=\"true\"" : "") + "/>";
    EXPECT_NE(Packet.find(Q), std::string::npos) << Packet;
    // The searched text runs from the type straight to MAXVALUE and on to origin, so a stray
    // MINVALUE or required attribute would break the match.
    EXPECT_NE(Packet.find("fieldtype=\"r8\" MAXVALUE=\"2.5\" origin"), std::string::npos);
    EXPECT_NE(Packet.find("DECIMALS=\"2\" MINVALUE=\"1.0000\" origin"), std::string::npos);
  }
}

// A dataset with a column of a type the formats have no form for (bytes).
class TBytesDataSet : public TDataSet {
public:
  TBytesDataSet() : TDataSet(nullptr) {}
  // Cleared on open and set on close, so after a run it tells that the dataset was really opened
  // and closed again.
  bool Closed = false;

protected:
  void InternalOpen() override {
    // A supported column comes first, so the failure arises only at the second field.
    AddField(std::make_unique<TIntegerField>(this, "a"));
    AddField(std::make_unique<TField>(this, "raw", ftBytes, 8));
    Closed = false;
  }
  void InternalClose() override { Closed = true; }
  // First succeeds and Next fails, which makes a dataset of exactly one row.
  bool InternalFirst() override { return true; }
  bool InternalNext() override { return false; }
  TQvDBValue InternalGetValue(int) const override { return TQvDBValue{TQvDBKind::Int, 1, 0, {}}; }
  void InternalInsert(const std::vector<TQvDBCell>&) override {}
};

TEST(TQvDatasetSerializer, UnsupportedFieldTypeFailsWithNothingWritten) {
  for (TQvSerializeFormat F : {sfDataPacket, sfXML, sfJSON}) {
    SCOPED_TRACE(static_cast<int>(F));
    TBytesDataSet D;
    // The type is given as TDataSet, so the serializer is looked up for the base class and not for
    // this local one.
    TQvSerializerPtr S = QvCreateSerializer(F, TValue::FromObject(&D, TypeInfo<TDataSet>()));
    S->SetParam("excluderoot", "true");
    TStringStream Out;
    try {
      S->Serialize(&Out);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), "FieldType 12 is not supported");
    }
    EXPECT_FALSE(D.Active());
    // Active would also be false if the dataset had never been opened; this flag rules that out.
    EXPECT_TRUE(D.Closed);
    EXPECT_EQ(Out.DataString(), "");  // no half-written document
  }
}

// A stream that only takes bytes at its end (a pipe, a socket): nothing can be taken back.
class TAppendOnlyStream : public TStream {
public:
  std::string Data;
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* B, Int64 N) override {
    Data.append(static_cast<const char*>(B), static_cast<std::size_t>(N));
    return N;
  }
  // A Seek that fails with -1 tells the serializer that it cannot find its start position or
  // return to it.
  Int64 Seek(Int64, TSeekOrigin) override { return -1; }
};

// A value that its field type cannot hold fails the run in every format, and no byte of
// the document stays in the stream (also past the writers' 64 KiB buffers): a memory
// stream is cut back to where the document began, a stream that cannot be cut back gets
// the document only once it is complete.
TEST(TQvDatasetSerializer, OutOfRangeValuesFailTheWholeDocument) {
  TDB X("CREATE TABLE r (k INTEGER, s SMALLINT, m MEDIUMINT, c CURRENCY, w TEXT)");
  // Makes 3000 rows with k from 1 to 3000 and 100 characters of text in each. That is 300000 bytes
  // of text alone, several times the size of the writers' buffers.
  X.Conn.ExecScript("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000)"
                    " INSERT INTO r SELECT n, 1, 1, 1, printf('%.100c', 'x') FROM c;");
  struct TCase { const char* Set; const char* Message; };
  // -32769 is one below the least smallint, and 3437190000 is above the largest 32-bit integer,
  // 2147483647. The currency message names no field, unlike the others.
  const TCase Cases[] = {
      {"s = 343719", "343719 is not a valid smallint value (field 's')"},
      {"s = -32769", "-32769 is not a valid smallint value (field 's')"},
      {"m = 3437190000", "3437190000 is not a valid integer value (field 'm')"},
      {"c = 1e300", "1e+300 is out of the range of a currency value"},
  };
  for (const TCase& C : Cases) {
    // The first update puts all rows back in range, so no bad value is left from the case before.
    // The bad one then goes into the last row but one, where the buffers have already filled more
    // than once.
    X.Conn.ExecScript(std::string("UPDATE r SET s = 1, m = 1, c = 1; UPDATE r SET ") + C.Set + " WHERE k = 2999;");
    for (TQvSerializeFormat F : {sfDataPacket, sfXML, sfJSON}) {
      for (bool FieldInfo : {true, false}) {
        SCOPED_TRACE(testing::Message() << C.Set << " format " << static_cast<int>(F) << " fields " << FieldInfo);
        auto D = X.Query("SELECT * FROM r ORDER BY k");
        TQvSerializerPtr S = SerializerFor(F, *D);
        // Only descendants of TQvDatasetSerializerEx have this setting; for another serializer
        // both passes do the same.
        if (auto* Ex = dynamic_cast<TQvDatasetSerializerEx*>(S.get())) Ex->SetSerializeFieldInfo(FieldInfo);
        S->SetParam("excluderoot", "true");
        TStringStream Out("before|");
        // The document has to start behind the seven bytes already there, so that cutting back to
        // its start can be told from emptying the stream.
        Out.Seek(0, soEnd);
        TAppendOnlyStream Pipe;
        // The same serializer runs into both streams, so it must also be usable again after a
        // failed run.
        for (TStream* Into : {static_cast<TStream*>(&Out), static_cast<TStream*>(&Pipe)}) {
          try {
            S->Serialize(Into);
            ADD_FAILURE() << "accepted";
          } catch (const EConvertError& E) {
            EXPECT_STREQ(E.what(), C.Message);
          }
        }
        EXPECT_EQ(Out.DataString(), "before|");
        EXPECT_EQ(Out.GetPosition(), 7);
        EXPECT_EQ(Pipe.Data.size(), 0u);
      }
    }
  }
  // in range, the 64-bit key and the small types are written as they are
  X.Conn.ExecScript("UPDATE r SET k = 3437190000, s = -32768, m = 2147483647 WHERE k = 1;");
  // The changed key is now the largest in the table, so the descending order with LIMIT 1 picks
  // that row.
  auto D = X.Query("SELECT k, s, m FROM r ORDER BY k DESC LIMIT 1");
  EXPECT_EQ(RunSer(sfJSON, *D, false), "[{ \"k\": 3437190000,  \"s\": -32768,  \"m\": 2147483647}]");
}

// The JSON writer takes common stored forms straight from the row; a descendant (which
// may replace value writers) and every other stored form go through the value writers.
struct TJSONByWriters : TQvJSONDatasetSerializer {};
// Writes a text that no other path produces, so a boolean taken straight from the row in spite of
// the replaced writer would be noticed.
struct TJSONOwnBoolean : TQvJSONDatasetSerializer {
  void WriteBooleanValue(void*) override { Out("\"yes-or-no\""); }
};

std::string RunJSON(TQvJSONDatasetSerializer& S, TDataSet& D) {
  // Create binds the serializer to the given dataset, so one object can serve several in turn.
  // With field info off, the text begins with the first row.
  S.Create(&D);
  S.SetSerializeFieldInfo(false);
  return RunSer(S);
}

TEST(TQvJSONDatasetSerializer, RowValuesAsTheValueWritersWriteThem) {
  TDB X(cSchema);
  X.Conn.ExecScript(
      // forms written from the row
      "INSERT INTO t (i, b, s, f, r, n, c, d, tm, dt, v, nv, ch, tx) VALUES (-42, 9007199254740993, 7, 1,"
      " 0.30000000000000004, 1234.56, 12.5, '2024-02-29', '13:14:15.25', '2024-02-29T13:14:15', 'a\"b/c\\',"
      " 'caf\xC3\xA9', 'ab', 'l1' || char(10) || 'l2');"
      "INSERT INTO t (i, c, f, r, v, dt) VALUES (2147483647, 7, 0.5, 9e999, x'4142', '2024-01-02 03:04:05.6789');"
      // forms left to the value writers
      "INSERT INTO t (i, b, f, c, d, tm, dt, tx) VALUES (1.5, 2.5, 'TRUE', x'3132', 45000.25, '13:14', '2024-02-29',"
      " char(1));"
      "INSERT INTO t (s, f, d, tm, dt) VALUES (-32768, 'false', '2024-02-29 10:00:00', 0.75, 45000.5);");
  auto D = X.Query("SELECT i, b, s, f, r, n, c, d, tm, dt, v, nv, ch, tx FROM t");
  TQvJSONDatasetSerializer Direct;
  TJSONByWriters ByWriters;
  const std::string Text = RunJSON(Direct, *D);
  // Both paths must give the same bytes for all four rows; the literal texts below then pin down
  // what these bytes are.
  EXPECT_EQ(Text, RunJSON(ByWriters, *D));
  // The text up to the first closing brace is the first row, as none of its values contains one. A
  // slash is escaped, while the accented letter stays UTF-8 and does not become a reference as in
  // XML.
  EXPECT_EQ(Text.substr(0, Text.find('}') + 1),
            "[{ \"i\": -42,  \"b\": 9007199254740993,  \"s\": 7,  \"f\": true,  \"r\": 0.30000000000000004,"
            "  \"n\": 1234.56,  \"c\": 12.5000,  \"d\": \"2024-02-29\",  \"tm\": \"13:14:15.250\","
            "  \"dt\": \"2024-02-29T13:14:15.000\",  \"v\": \"a\\\"b\\/c\\\\\",  \"nv\": \"caf\xC3\xA9\","
            "  \"ch\": \"ab\",  \"tx\": \"l1\\nl2\"}");
  // 9e999 overflows to infinity, which JSON cannot express, so it is written as null, whereas null
  // columns are left out. A nonzero 0.5 counts as true, the bytes 41 42 in a text column read as
  // AB, and .6789 seconds are cut to .678, not rounded.
  EXPECT_NE(Text.find("{ \"i\": 2147483647,  \"f\": true,  \"r\": null,  \"c\": 7.0000,  \"dt\":"
                      " \"2024-01-02T03:04:05.678\",  \"v\": \"AB\"}"),
            std::string::npos)
      << Text;
  // Halves are rounded away from zero, 1.5 to 2 and 2.5 to 3; rounding to even would give 2 for
  // both.
  EXPECT_NE(Text.find("{ \"i\": 2,  \"b\": 3,  \"f\": true,"), std::string::npos) << Text;

  // on a dataset without a row in place the fields are read one by one
  auto C = std::make_unique<TClientDataSet>(nullptr);
  // The converter is a temporary that lives to the end of this statement, long enough for the
  // load. Its limit of 100 is above the four rows.
  C->LoadFromStream(std::make_unique<TQvMIDASDatasetConverter>(D.get(), 100, TQvAllowedDataSetFieldOptionsSet{}).get());
  TQvJSONDatasetSerializer FromClient;
  // The first row has a value in each of the selected columns, so comparing it alone covers every
  // column.
  EXPECT_EQ(RunJSON(FromClient, *C).substr(0, Text.find('}') + 1), Text.substr(0, Text.find('}') + 1));

  // a value that cannot be written stops the run and nothing of the document is handed out
  X.Conn.ExecScript("CREATE TABLE u (i INTEGER); INSERT INTO u VALUES (1), (2), ('abc');");
  // The text 'abc' stays text in the INTEGER column, and the two rows before it can be written, so
  // the run fails only at the third.
  auto U = X.Query("SELECT i FROM u");
  for (TQvJSONDatasetSerializer* S : {&Direct, static_cast<TQvJSONDatasetSerializer*>(&ByWriters)}) {
    S->Create(U.get());
    S->SetSerializeFieldInfo(false);
    TStringStream Out;
    EXPECT_THROW(S->Serialize(&Out), EConvertError);
    EXPECT_EQ(Out.DataString(), "");
    // the serializer runs again afterwards
    X.Conn.ExecScript("DELETE FROM u WHERE i = 'abc';");
    // There is no new Create here: the serializer keeps its dataset and settings after the
    // failure.
    EXPECT_EQ(RunSer(*S), "[{ \"i\": 1}, { \"i\": 2}]");
    // Puts the bad row back so that the second serializer meets the same failure.
    X.Conn.ExecScript("INSERT INTO u VALUES ('abc');");
  }

  TJSONOwnBoolean Own;
  const std::string OwnText = RunJSON(Own, *D);
  EXPECT_NE(OwnText.find("\"f\": \"yes-or-no\""), std::string::npos) << OwnText;
  // Finding the replaced text once is not enough; no boolean of any row may have taken the direct
  // path.
  EXPECT_EQ(OwnText.find("\"f\": true"), std::string::npos);
}

TEST(TQvDatasetSerializer, RegistryFindsTheFormats) {
  TDB X("CREATE TABLE t (i INTEGER)");
  auto D = X.Query("SELECT i FROM t");
  // The cast gives null for an object of another class, so this checks the class and not only that
  // something was found. The temporary pointer keeps the serializer alive until the check is done.
  EXPECT_NE(dynamic_cast<TQvMIDASDatasetSerializer*>(SerializerFor(sfDataPacket, *D).get()), nullptr);
  EXPECT_NE(dynamic_cast<TQvXMLDatasetSerializer*>(SerializerFor(sfXML, *D).get()), nullptr);
  EXPECT_NE(dynamic_cast<TQvJSONDatasetSerializer*>(SerializerFor(sfJSON, *D).get()), nullptr);
  EXPECT_EQ(SerializerFor(sfDataPacket, *D)->Format(), sfDataPacket);
  TQvSerializerPtr S(new TQvMIDASDatasetSerializer);
  // A null dataset is refused by an assertion at Create, before any run. The casts choose the
  // overload that takes a TDataSet.
  EXPECT_THROW(static_cast<TQvDatasetSerializer*>(S.get())->Create(static_cast<TDataSet*>(nullptr)), EAssertionFailed);
}

}  // namespace
