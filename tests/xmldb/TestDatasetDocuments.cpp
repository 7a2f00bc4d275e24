/*
 * Runs datasets out to data packets, XML and JSON and checks the exact text, then loads packets
 * and XML back and compares the result with the source. Data starts in an in-memory SQLite table
 * or a hand-filled client dataset, passes through a serializer, converter or DOM routine, and is
 * either compared as a string or read into a second dataset. The round trips meet in
 * ExpectSameRows, which walks two open datasets in step. Other tests feed damaged or out-of-range
 * input and check both the exception and the state the dataset is left in.
 */
#include "DatasetFixture.h"

#include "Components/xml/json/uQvJSON.h"
#include "Components/xmldb/uQvXMLDBUtils.h"
#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qv;
using namespace qv::test;

namespace {

// Row 1 has a value in every column, with an ampersand that shows which formats escape it. Row 2
// has two nulls, which show whether a null is written empty or left out.
const char* const cSmall =
    "CREATE TABLE p (ID INTEGER NOT NULL, NAME VARCHAR(10), PRICE CURRENCY, OK BOOLEAN);"
    "INSERT INTO p VALUES (1, 'a&b', 2.5, 1);"
    "INSERT INTO p VALUES (2, NULL, NULL, 0);";

TEST(DatasetDocuments, SmallFixtureInEachForm) {
  // The connection must outlive the datasets that are given its address. X is declared first, so
  // it is destroyed after them.
  TDB X(cSmall);
  auto D = X.Query("SELECT * FROM p");
  D->SetName("Orders");
  // A null yields no attribute, so row 2 carries just ID and OK. Currency is written with its four
  // decimals, 2.5 becoming 2.5000.
  EXPECT_EQ(RunSer(sfDataPacket, *D),
            "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
            "<FIELD attrname=\"ID\" fieldtype=\"i8\" required=\"true\" origin=\"p.ID\"/>"
            "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"10\" origin=\"p.NAME\"/>"
            "<FIELD attrname=\"PRICE\" fieldtype=\"fixed\" DECIMALS=\"4\" WIDTH=\"15\" origin=\"p.PRICE\"/>"
            "<FIELD attrname=\"OK\" fieldtype=\"boolean\" origin=\"p.OK\"/>"
            "</FIELDS><PARAMS/></METADATA><ROWDATA>"
            "<ROW  ID=\"1\" NAME=\"a&amp;b\" PRICE=\"2.5000\" OK=\"TRUE\"/><ROW  ID=\"2\" OK=\"FALSE\"/>"
            "</ROWDATA></DATAPACKET>");
  // Both XML forms begin with this text. Field descriptions, when asked for, go between it and the
  // rows, which are the same in either case.
  const std::string Head =
      "<dataset xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
      " xsi:type=\"TQvSQLiteDataSet\"><name  xsi:type=\"xsd:string\">Orders</name>";
  const std::string Rows =
      "<rowdata><row><ID>1</ID><NAME>a&amp;b</NAME><PRICE>2.5000</PRICE><OK>TRUE</OK></row>"
      "<row><ID>2</ID><OK>FALSE</OK></row></rowdata></dataset>";
  EXPECT_EQ(RunSer(sfXML, *D, false), Head + Rows);
  EXPECT_EQ(RunSer(sfXML, *D, true),
            Head +
                "<fields><field attrname=\"ID\" fieldtype=\"i8\" required=\"true\" origin=\"p.ID\"/>"
                "<field attrname=\"NAME\" fieldtype=\"string\" width=\"10\" origin=\"p.NAME\"/>"
                "<field attrname=\"PRICE\" fieldtype=\"fixed\" decimals=\"4\" width=\"15\" origin=\"p.PRICE\"/>"
                "<field attrname=\"OK\" fieldtype=\"boolean\" origin=\"p.OK\"/></fields>" +
                Rows);
  // JSON leaves the ampersand as it is and, like the XML rows, omits null members: row 2 has no
  // NAME and no PRICE.
  const std::string JRows = "{ \"ID\": 1,  \"NAME\": \"a&b\",  \"PRICE\": 2.5000,  \"OK\": true}, { \"ID\": 2,  \"OK\": false}";
  EXPECT_EQ(RunSer(sfJSON, *D, false), "[" + JRows + "]");
  EXPECT_EQ(RunSer(sfJSON, *D, true),
            "{ \"className\": \"TQvSQLiteDataSet\", \"fields\": ["
            "{ \"FieldName\": \"ID\", \"DisplayLabel\": \"ID\", \"Fieldtype\": \"i8\", \"Required\": true, \"Origin\": \"p.ID\" }, "
            "{ \"FieldName\": \"NAME\", \"DisplayLabel\": \"NAME\", \"Fieldtype\": \"string\", \"Width\": 10, \"Origin\": \"p.NAME\" }, "
            "{ \"FieldName\": \"PRICE\", \"DisplayLabel\": \"PRICE\", \"Fieldtype\": \"fixed\", \"Decimals\": 4, \"Width\": 15, \"Origin\": \"p.PRICE\" }, "
            "{ \"FieldName\": \"OK\", \"DisplayLabel\": \"OK\", \"Fieldtype\": \"boolean\", \"Origin\": \"p.OK\" }"
            "], \"rows\": [" + JRows + "]}");
  // no records: frame and descriptions only
  auto E = X.Query("SELECT ID FROM p WHERE 0");
  EXPECT_EQ(RunSer(sfJSON, *E, false), "[]");
  // This second query has no name set, so the expected text is Head cut just before "Orders" and
  // closed with an empty name element.
  EXPECT_EQ(RunSer(sfXML, *E, false), Head.substr(0, Head.find("Orders")) + "</name><rowdata></rowdata></dataset>");
  // the JSON escapes of origin and labels' neighbours
  auto O = X.Query("SELECT ID FROM p LIMIT 1");
  // The dataset is opened before its field is changed, and the serializer then runs on the open
  // dataset, so the altered origin and label must appear in the output.
  O->Open();
  O->Fields(0)->SetOrigin("a\"b\\c");
  O->Fields(0)->SetDisplayLabel("Id");
  std::string J = RunSer(sfJSON, *O, true);
  // The origin is a"b\c. JSON escapes both the quote and the backslash, while the XML attribute
  // below escapes the quote and keeps the backslash.
  EXPECT_NE(J.find("\"DisplayLabel\": \"Id\", \"Fieldtype\": \"i8\", \"Required\": true, \"Origin\": \"a\\\"b\\\\c\" }"),
            std::string::npos)
      << J;
  EXPECT_NE(RunSer(sfXML, *O, true).find("origin=\"a&quot;b\\c\""), std::string::npos);
}

// Row 1 holds values that are easily damaged in transit: an integer beyond 32 bits, a double
// needing 17 significant digits, two-byte and four-byte UTF-8, a line break and tab, and a blob
// starting with a zero byte. Row 2 is entirely null, and row 3 mixes nulls with a tiny negative
// double.
const char* const cAll =
    "CREATE TABLE a (i INTEGER, b BIGINT, s SMALLINT, f BOOLEAN, r REAL, n NUMERIC(10,2), c CURRENCY, d DATE,"
    " tm TIME, dt DATETIME, v VARCHAR(20), nv NVARCHAR(10), ch CHAR(3), tx TEXT, bl BLOB, g GUID);"
    "INSERT INTO a VALUES (-1, 9000000000, 3, 1, 0.30000000000000004, 1234.56, 12.5, '2024-02-29', '13:14:15.250',"
    " '2024-02-29 13:14:15.500', 'x<y\"z', '\xC3\xA9\xF0\x9F\x98\x80', 'ab', 'l1\nl2\tx', x'00ff41',"
    " '{6F9619FF-8B86-D011-B42D-00C04FC964FF}');"
    "INSERT INTO a (i) VALUES (NULL);"
    "INSERT INTO a (i, r, tx) VALUES (7, -1e-300, 'only');";

// Field by field, the current records of both datasets agree.
void ExpectSameRows(TDataSet& A, TDataSet& B, bool ASameTypes = true) {
  // Both datasets must be open. A failing ASSERT returns from this helper alone, so the calling
  // test carries on. The walk leaves both datasets at their end, and a caller that wants a
  // particular record must move there first.
  ASSERT_EQ(A.FieldCount(), B.FieldCount());
  for (int I = 0; I < A.FieldCount(); ++I) {
    EXPECT_EQ(A.Fields(I)->FieldName(), B.Fields(I)->FieldName());
    if (ASameTypes) {
      EXPECT_EQ(A.Fields(I)->DataType(), B.Fields(I)->DataType()) << A.Fields(I)->FieldName();
    }
  }
  int Rows = 0;
  // The two cursors move together. If B is shorter, the assertion inside the loop stops the walk;
  // if A is shorter, the check for B's end after the loop fails.
  for (A.First(), B.First(); !A.Eof(); A.Next(), B.Next(), ++Rows) {
    ASSERT_FALSE(B.Eof()) << "row " << Rows;
    for (int I = 0; I < A.FieldCount(); ++I) {
      SCOPED_TRACE(A.Fields(I)->FieldName() + " row " + std::to_string(Rows));
      // Nullness is compared apart from the text, because a null and an empty string can read as
      // the same text.
      EXPECT_EQ(A.Fields(I)->IsNull(), B.Fields(I)->IsNull());
      EXPECT_EQ(A.Fields(I)->AsString(), B.Fields(I)->AsString());
    }
  }
  EXPECT_TRUE(B.Eof());
  // Two empty datasets would agree without anything having been compared, so at least one row is
  // required.
  EXPECT_GT(Rows, 0);
}

// Dataset JSON text must match the shared JSON escaper byte for byte, also where only
// part of a value takes the short path.
TEST(DatasetDocuments, JSONTextMatchesTheJSONEscaper) {
  // Besides plain text and characters with JSON escapes, the list has valid sequences of two,
  // three and four bytes, a lead byte at the end of the string, and a lead byte followed by an
  // ordinary parenthesis. The last two are not valid UTF-8.
  const std::vector<std::string> Cases = {
      "plain", "q\"b\\s/e", "caf\xC3\xA9 \xC2\xA0", "\xC3\xA9\xE2\x82\xAC", "tab\there",
      "lead\xC3", "\xC3(", "\xC4\x80", "\x7F", "\xF0\x9F\x98\x80 x"};
  TDB X("CREATE TABLE s (T TEXT);");
  std::string Want;
  for (const auto& C : Cases) {
    const std::vector<Variant> P = {Variant(C)};
    // Binding the value as a parameter lets quotes and broken UTF-8 reach the table without
    // passing through SQL literal syntax.
    X.Conn.ExecSQL("INSERT INTO s VALUES (?)", P);
    // The expected text takes its escapes from QvStrToJSON, so the test proves agreement between
    // the two code paths and not any particular escape. Rows are expected in insertion order.
    Want += std::string(Want.empty() ? "" : ", ") + "{ \"T\": \"" + QvStrToJSON(C) + "\"}";
  }
  auto D = X.Query("SELECT * FROM s");
  EXPECT_EQ(RunSer(sfJSON, *D, false), "[" + Want + "]");
}

TEST(DatasetDocuments, PacketLoadsBackIntoTheClientDataset) {
  TDB X(cAll);
  auto D = X.Query("SELECT * FROM a");
  // The limit is the largest 32-bit integer, far above the three rows, so nothing is cut off.
  TQvMIDASDatasetConverter Packet(D.get(), 2147483647, {});
  TClientDataSet C(nullptr);
  C.LoadFromStream(&Packet);
  // Loading leaves C open, while D is opened here so that ExpectSameRows can walk it.
  D->Open();
  ExpectSameRows(*D, C);
  EXPECT_EQ(C.RecordCount(), 3);
  // The comparison left C at its end, so it goes back to row 1 before single values are checked.
  C.First();
  EXPECT_EQ(C.FieldByName("r")->AsFloat(), 0.30000000000000004);
  // The leading zero byte would empty this value if it were handled as a zero-terminated string
  // anywhere on the way.
  EXPECT_EQ(C.FieldByName("bl")->AsBytes(), (TBytes{0, 0xff, 0x41}));
  EXPECT_EQ(dynamic_cast<TBCDField*>(C.FieldByName("n"))->Precision(), 10);
  EXPECT_EQ(C.FieldByName("n")->Size(), 2);
  EXPECT_EQ(C.FieldByName("nv")->Size(), 10);

  // the binary packet through the registry's client-dataset pair
  TQvMIDASDatasetConverter Binary(&C, 0, {});
  // The converter got the limit 0, yet the comparison with C2 below needs rows. For a client
  // dataset source the limit does not drop records, unlike the SQLite source further down.
  EXPECT_EQ(std::string(static_cast<const char*>(Binary.Memory()), 4), "QVDP");
  TClientDataSet C2(nullptr);
  TQvDeserializerPtr R = QvCreateDeserializer(sfDataPacket, TValue::FromObject(&C2));
  R->Deserialize(&Binary);
  ExpectSameRows(C, C2);

  // limit and options reach the XML packet
  TQvMIDASDatasetConverter None(D.get(), 0, {aoRequired});
  const std::string NoRows(static_cast<const char*>(None.Memory()), static_cast<std::size_t>(None.GetSize()));
  // RowData returns a marker text when the tags are missing, so an empty result means that the
  // ROWDATA element is there and has nothing in it.
  EXPECT_EQ(RowData(NoRows), "");
  EXPECT_EQ(NoRows.find("required"), std::string::npos);
}

TEST(DatasetDocuments, BrokenPacketsAreRefused) {
  TDB X(cAll);
  auto D = X.Query("SELECT * FROM a");
  TClientDataSet C(nullptr);
  {
    TQvMIDASDatasetConverter P(D.get(), 2147483647, {});
    C.LoadFromStream(&P);
  }
  TStringStream Full;
  C.SaveToStream(&Full);
  // The good bytes are copied before the loop, since the first refused load closes C.
  const std::string Bytes = Full.DataString();
  // every truncation, and a few overwritten length bytes
  for (std::size_t N = 0; N < Bytes.size(); ++N) {
    // N starts at 0, so an empty stream is refused as well. The same C is reused throughout, and a
    // failed load must leave it closed each time.
    TStringStream S(Bytes.substr(0, N));
    EXPECT_THROW(C.LoadFromStream(&S), EDatabaseError) << N;
    EXPECT_FALSE(C.Active());
  }
  for (std::size_t At : {std::size_t(5), std::size_t(9), Bytes.size() / 2}) {
    std::string B = Bytes;
    B[At] = '\xff';
    B[At + 1] = '\xff';
    B[At + 2] = '\xff';
    TStringStream S(B);
    EXPECT_THROW(C.LoadFromStream(&S), EDatabaseError) << At;
  }
  // The first cases are a foreign root element, an unknown field type, text in an integer field,
  // an unfinished tag and an empty document. In the last case a second METADATA tries to add field
  // b after a row has already been read.
  for (const char* Xml : {"<other/>", "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"zz\"/>",
                          "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/>"
                          "</FIELDS></METADATA><ROWDATA><ROW a=\"x\"/></ROWDATA></DATAPACKET>",
                          "<DATAPACKET", "",
                          // rows without fields, and a field after the rows
                          "<DATAPACKET><E><ROW/></E></DATAPACKET>",
                          "<DATAPACKET><ROWDATA><ROW/></ROWDATA><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/>"
                          "</FIELDS></METADATA></DATAPACKET>",
                          "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA>"
                          "<ROWDATA><ROW a=\"1\"/></ROWDATA><METADATA><FIELDS><FIELD attrname=\"b\" fieldtype=\"i4\"/>"
                          "</FIELDS></METADATA></DATAPACKET>"}) {
    SCOPED_TRACE(Xml);
    TStringStream S(Xml);
    EXPECT_THROW(C.LoadFromStream(&S), EDatabaseError);
  }
  EXPECT_THROW(C.SaveToStream(&Full, dfXML), EDatabaseError);
}

// The XML packet loader refuses what its fields cannot hold, naming the row and field,
// instead of leaving it to fail when written.
TEST(DatasetDocuments, XMLPacketLoaderRefusesValuesItsFieldsCannotHold) {
  // Wraps field descriptions and rows in a complete, well-formed packet, so a refusal can come
  // only from the descriptions or values passed in.
  auto Packet = [](std::string_view AFields, std::string_view ARows) {
    return "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + std::string(AFields) +
           "</FIELDS><PARAMS/></METADATA><ROWDATA>" + std::string(ARows) + "</ROWDATA></DATAPACKET>";
  };
  const std::string I4 = "<FIELD attrname=\"id\" fieldtype=\"i4\"/>";
  struct TCase { std::string Xml; const char* Message; };
  // Row numbers in the messages count from 1: in the first case row 1 loads, and row 2 fails
  // because 99999999999 exceeds 2147483647. The last case has no rows, so the repeated name must
  // be found while the field descriptions are read.
  const TCase Cases[] = {
      {Packet(I4, "<ROW id=\"1\"/><ROW id=\"99999999999\"/>"),
       "Data packet row 2, field id: '99999999999' is out of the range of field type i4"},
      {Packet("<FIELD attrname=\"s\" fieldtype=\"i2\"/>", "<ROW s=\"70000\"/>"),
       "Data packet row 1, field s: '70000' is out of the range of field type i2"},
      {Packet("<FIELD attrname=\"g\" fieldtype=\"string\" SUBTYPE=\"Guid\" WIDTH=\"38\"/>", "<ROW g=\"not-a-guid\"/>"),
       "Data packet row 1, field g: 'not-a-guid' is not a valid GUID value"},
      {Packet("<FIELD attrname=\"c\" fieldtype=\"fixed\" DECIMALS=\"4\" WIDTH=\"15\"/>", "<ROW c=\"1e300\"/>"),
       "Data packet row 1, field c: '1e300' is out of the range of field type fixed (currency)"},
      {Packet(I4 + "<FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"5\"/>", ""),
       "Data packet field id is described twice"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Message);
    TClientDataSet D(nullptr);
    TStringStream S(C.Xml);
    try {
      D.LoadFromStream(&S);
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError& E) {
      // The whole message is compared, so a change to the loader's wording must be made here too.
      EXPECT_STREQ(E.what(), C.Message);
    }
    EXPECT_FALSE(D.Active());
  }
  // the binary packet is checked the same way (its value bytes made out of range here)
  {
    TClientDataSet B(nullptr);
    TQvClientFieldDef Def;
    Def.Name = "s";
    Def.DataType = ftSmallint;
    B.FieldDefs = {Def};
    B.CreateDataSet();
    B.Append();
    B.Fields(0)->SetAsInteger(1);
    B.Post();
    B.Edit();
    // The field itself refuses 70000, above the smallint maximum of 32767. An out-of-range value
    // therefore cannot be stored the normal way and is patched into the saved bytes instead.
    EXPECT_THROW(B.Fields(0)->SetAsInteger(70000), EConvertError);
    // Leaves edit mode, so the posted value 1 is what gets saved.
    B.Cancel();
    TStringStream Saved;
    B.SaveToStream(&Saved, dfBinary);
    std::string Bytes = Saved.DataString();
    const Int64 Big = 70000;
    // With one row and one field, the value takes the last eight bytes of the packet as a 64-bit
    // integer. This offset depends on the binary layout and must follow any change that puts
    // something after the values.
    std::memcpy(Bytes.data() + Bytes.size() - 8, &Big, 8);
    TStringStream In(Bytes);
    try {
      B.LoadFromStream(&In);
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError& E) {
      EXPECT_STREQ(E.what(), "Binary data packet row 1, field s: a value out of the range of its type");
    }
  }
  // values at the edges of their types load; a GUID is kept in its braced form
  TClientDataSet D(nullptr);
  // -32768 is the lowest i2 and 2147483647 the highest i4. The GUID goes in with lower-case
  // letters and no braces, and comes back in upper case with braces.
  TStringStream S(Packet("<FIELD attrname=\"s\" fieldtype=\"i2\"/><FIELD attrname=\"i\" fieldtype=\"i4\"/>"
                         "<FIELD attrname=\"g\" fieldtype=\"string\" SUBTYPE=\"Guid\" WIDTH=\"38\"/>",
                         "<ROW s=\"-32768\" i=\"2147483647\" g=\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"/>"));
  D.LoadFromStream(&S);
  EXPECT_EQ(D.FieldByName("s")->AsInteger(), -32768);
  EXPECT_EQ(D.FieldByName("i")->AsInteger(), 2147483647);
  EXPECT_EQ(D.FieldByName("g")->AsString(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
}

TEST(DatasetDocuments, ClientDatasetPairChecksItsInstance) {
  TQvSerializerPtr S(new TQvMIDASClientDatasetSerializer);
  // The serializer needs a client dataset instance at creation: null fails here, and a dataset of
  // another class fails below.
  EXPECT_THROW(S->Create(nullptr, TypeInfo<TClientDataSet>()), EAssertionFailed);
  TDB X(cSmall);
  auto D = X.Query("SELECT * FROM p");
  EXPECT_THROW(S->Create(static_cast<TObject*>(D.get()), TypeInfo<TQvSQLiteDataSet>()), EAssertionFailed);
  TQvDeserializerPtr R(new TQvMIDASClientDatasetDeserializer);
  // The deserializer, unlike the serializer, accepts a null instance. The error then comes from
  // reading the empty stream.
  R->Create(nullptr, TypeInfo<TClientDataSet>());  // a registered client dataset class
  TStringStream Empty;
  EXPECT_THROW(R->Deserialize(&Empty), EDatabaseError);
  // a client dataset gets the binary pair, every other dataset the XML packet
  TClientDataSet C(nullptr);
  // The temporary serializer pointer lives until the end of the full expression, which covers the
  // cast and the comparison.
  EXPECT_NE(dynamic_cast<TQvMIDASClientDatasetSerializer*>(
                QvCreateSerializer(sfDataPacket, TValue::FromObject(&C)).get()),
            nullptr);
}

TEST(DatasetDocuments, DOMRoundTripIntoAnEmptyTable) {
  TDB X(std::string(cAll) + ";CREATE TABLE b AS SELECT * FROM a WHERE 0;");
  // In SQLite, CREATE TABLE AS keeps only the affinity of the columns and not declared types such
  // as CURRENCY or GUID. Table b is recreated with the declarations of a because ExpectSameRows
  // also compares field types.
  X.Conn.ExecScript("DROP TABLE b; CREATE TABLE b (i INTEGER, b BIGINT, s SMALLINT, f BOOLEAN, r REAL,"
                    " n NUMERIC(10,2), c CURRENCY, d DATE, tm TIME, dt DATETIME, v VARCHAR(20), nv NVARCHAR(10),"
                    " ch CHAR(3), tx TEXT, bl BLOB, g GUID)");
  auto Src = X.Query("SELECT * FROM a");
  Src->Open();
  std::string Xml = QvDatasetToXML(Src.get());
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the document without fixing the rest.
  EXPECT_EQ(Xml.rfind("<dataset><row><i>-1</i><b>9000000000</b>", 0), 0u) << Xml;
  EXPECT_TRUE(Src->Eof());
  auto Dst = X.Query("SELECT * FROM b");
  Dst->Open();
  QvXMLToDataset(Dst.get(), Xml);
  // The import must restore the controls state on success; the edge case test checks the same
  // after a failure.
  EXPECT_FALSE(Dst->ControlsDisabled());
  // Reopening makes the comparison read what was stored in the table. Nulls, exported as empty
  // elements, must be null again.
  Dst->Close();
  Dst->Open();
  ExpectSameRows(*Src, *Dst);
}

TEST(DatasetDocuments, DOMRoutinesEdgeCases) {
  TDB X("CREATE TABLE t (ID INTEGER, id2 INTEGER, NAME VARCHAR(5));"
        "INSERT INTO t VALUES (1, 10, 'a'); INSERT INTO t VALUES (2, 20, NULL);");
  TClientDataSet C(nullptr);
  auto Def = [](const char* N, TFieldType T, int Size) {
    TQvClientFieldDef D;
    D.Name = N;
    D.DataType = T;
    D.Size = Size;
    return D;
  };
  // The first and third names differ only in case, to show how the export treats such fields.
  C.FieldDefs = {Def("ID", ftInteger, 0), Def("NAME", ftString, 5), Def("id", ftInteger, 0)};
  C.CreateDataSet();
  for (int I = 1; I <= 2; ++I) {
    C.Append();
    C.Fields(0)->SetAsInteger(I);
    // NAME stays null in the second record, which gives the empty element expected below.
    if (I == 1) C.Fields(1)->SetAsString("a");
    C.Fields(2)->SetAsInteger(I * 10);
    C.Post();
  }
  TDataSet* D = &C;
  // The deleter calls Free, so the document is released that way however the test ends.
  std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)> Doc(new TQvDOMDocument,
                                                                 [](TQvDOMDocument* P) { P->Free(); });
  TQvDOMElement* Root = Doc->CreateRootNode("data");
  // This child is there to prove that the export clears the target element first.
  Root->AddElement("old");
  QvDatasetToXML(D, Root);
  // the old child is gone; ID and id share one element, the second value wins; null is empty
  EXPECT_EQ(Root->GetXML(), "<data><row><ID>10</ID><NAME>a</NAME></row><row><ID>20</ID><NAME></NAME></row></data>");

  auto T = X.Query("SELECT * FROM t");
  T->Open();
  QvXMLToDataset(T.get(), "<x/>");  // no rows
  // The first record is complete and gets posted. The second fails at the unknown field nope,
  // after NAME was set. The row elements are called r here, so their name need not be row.
  EXPECT_THROW(QvXMLToDataset(T.get(), "<x><r><ID>5</ID></r><r><NAME>q</NAME><nope>1</nope></r></x>"), EDatabaseError);
  EXPECT_FALSE(T->ControlsDisabled());
  EXPECT_EQ(T->State(), dsInsert);  // the failing record stays in insert
  // Drops the unfinished record, so reopening shows just what was posted.
  T->Cancel();
  T->Close();
  T->Open();
  std::string Ids;
  for (; !T->Eof(); T->Next()) Ids += T->FieldByName("ID")->AsString() + "/" + T->FieldByName("id2")->AsString() + " ";
  // The import is not undone as a whole: record 5, loaded before the failure, stays in the table,
  // with id2 null and therefore empty text.
  EXPECT_EQ(Ids, "1/10 2/20 5/ ");
  EXPECT_THROW(QvXMLToDataset(T.get(), "<x><r><ID>abc</ID></r></x>"), EConvertError);
  // The failed conversion also leaves a record being inserted, which is cancelled before the next
  // import.
  T->Cancel();
  EXPECT_ANY_THROW(QvXMLToDataset(T.get(), "<x><unclosed></x>"));

  struct TCase { TFieldType Type; Variant Value; const char* Text; };
  // These forms differ from the packet's: a boolean is lower-case true, and currency 2.5 has no
  // padding zeros. The field type selects a date alone, a time with milliseconds, or both joined
  // by T.
  const TCase Cases[] = {
      {ftBoolean, Variant(true), "true"},
      {ftString, Variant("a<b'\""), "a&lt;b&apos;&quot;"},
      {ftInteger, Variant(-3), "-3"},
      {ftFloat, Variant(0.1), "0.1"},
      {ftCurrency, Variant(Currency(2.5)), "2.5"},
      {ftDate, Variant(EncodeDate(2024, 1, 2)), "2024-01-02"},
      {ftTime, Variant(EncodeTime(3, 4, 5, 6)), "03:04:05.006"},
      {ftDateTime, Variant(EncodeDateTime(2024, 1, 2, 3, 4, 5, 6)), "2024-01-02T03:04:05.006"},
      {ftLargeint, Variant(9000000000LL), "9000000000"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(QvFieldValueToXML(C.Type, C.Value), C.Text);
  }
}

}  // namespace
