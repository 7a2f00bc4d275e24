/*
 * Runs the SQLite dataset, its fields and its data links against in-memory databases. A test
 * creates a fixture, fills table t through the connection, opens a query on it and reads or edits
 * the rows through field objects. Edits collect in a buffer that Post writes and Cancel drops, so
 * several tests close and reopen the dataset to see what was really stored. Other tests cover how
 * column types are found, the order of link notifications, and the text forms of dates, currency
 * and floats.
 */
#include "Platform/db/SQLiteDataSet.h"

#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace qv;

namespace {

// The column order must match the Cases table of the first test, which compares by position.
// Column b is NOT NULL with a default, so inserts may leave it out but may not set it to Null.
const char* const cSchema =
    "CREATE TABLE t ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, b BIGINT NOT NULL DEFAULT 0, s SMALLINT, f BOOLEAN,"
    " r REAL, dbl DOUBLE, n NUMERIC(10,2), dec DECIMAL, c CURRENCY, m MONEY, d DATE, tm TIME, dt DATETIME,"
    " ts TIMESTAMP, v VARCHAR(20), nv NVARCHAR(12), ch CHAR(4), tx TEXT, bl BLOB, g GUID, u UUID);";

// Datasets keep a pointer to Conn, so the fixture must outlive them. The tests declare it first,
// which makes it the last local to be destroyed.
struct TFixture {
  TQvSQLiteConnection Conn{nullptr};
  TFixture() {
    // An in-memory database belongs to its connection and ends with it, so each fixture starts
    // with an empty table t and ids counting from 1.
    Conn.Open(":memory:");
    Conn.ExecScript(cSchema);
  }
  std::unique_ptr<TQvSQLiteDataSet> Query(std::string_view ASQL) {
    auto D = std::make_unique<TQvSQLiteDataSet>(nullptr);
    // The name appears as a prefix in the dataset's error messages, as in "Q: Field 'nope' not
    // found".
    D->SetName("Q");
    D->SetConnection(&Conn);
    D->SetSQL(ASQL);
    return D;
  }
};

TEST(TQvSQLiteDataSet, MapsDeclaredTypesToFields) {
  struct TCase { const char* Name; TFieldType Type; int Size; int Precision; bool Required; };
  // For NUMERIC(10,2) Size carries the scale 2 and Precision the 10. A GUID takes 38 characters:
  // 36 for the digits and hyphens plus two braces.
  const TCase Cases[] = {
      {"id", ftAutoInc, 0, 0, false}, {"i", ftLargeint, 0, 0, false},  {"b", ftLargeint, 0, 0, true},
      {"s", ftSmallint, 0, 0, false}, {"f", ftBoolean, 0, 0, false},   {"r", ftFloat, 0, 15, false},
      {"dbl", ftFloat, 0, 15, false}, {"n", ftBCD, 2, 10, false},      {"dec", ftBCD, 0, 18, false},
      {"c", ftCurrency, 0, 15, false}, {"m", ftCurrency, 0, 15, false}, {"d", ftDate, 0, 0, false},
      {"tm", ftTime, 0, 0, false},    {"dt", ftDateTime, 0, 0, false}, {"ts", ftDateTime, 0, 0, false},
      {"v", ftString, 20, 0, false},  {"nv", ftWideString, 12, 0, false}, {"ch", ftFixedChar, 4, 0, false},
      {"tx", ftMemo, 0, 0, false},    {"bl", ftBlob, 0, 0, false},     {"g", ftGuid, 38, 0, false},
      {"u", ftGuid, 38, 0, false},
  };
  TFixture X;
  auto D = X.Query("SELECT * FROM t");
  D->Open();
  // ASSERT, not EXPECT: the loop indexes Cases by field number and would run past its end if there
  // were more fields.
  ASSERT_EQ(D->FieldCount(), static_cast<int>(std::size(Cases)));
  for (int I = 0; I < D->FieldCount(); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(C.Name);
    TField* F = D->Fields(I);
    EXPECT_EQ(F->FieldName(), C.Name);
    EXPECT_EQ(F->DataType(), C.Type);
    EXPECT_EQ(F->Size(), C.Size);
    // Fields are indexed from 0, but FieldNo counts from 1.
    EXPECT_EQ(F->FieldNo(), I + 1);
    EXPECT_EQ(F->Required(), C.Required);
    EXPECT_FALSE(F->ReadOnly());
    EXPECT_EQ(F->Origin(), std::string("t.") + C.Name);
    // P stays 0 for field classes without a precision, which is what the table expects for them.
    int P = 0;
    if (auto* B = dynamic_cast<TBCDField*>(F)) P = B->Precision();
    if (auto* Fl = dynamic_cast<TFloatField*>(F)) P = Fl->Precision();
    EXPECT_EQ(P, C.Precision);
  }
  // the typed classes the writers test for
  EXPECT_NE(dynamic_cast<TIntegerField*>(D->FieldByName("id")), nullptr);
  EXPECT_NE(dynamic_cast<TFloatField*>(D->FieldByName("c")), nullptr);
  EXPECT_TRUE(dynamic_cast<TStringField*>(D->FieldByName("ch"))->FixedChar());
  EXPECT_FALSE(dynamic_cast<TStringField*>(D->FieldByName("v"))->FixedChar());
  EXPECT_NE(dynamic_cast<TBlobField*>(D->FieldByName("tx")), nullptr);
  EXPECT_EQ(D->FindField("NOPE"), nullptr);
  // Lookup ignores case and finds the same object. For an unknown name FindField returns nullptr,
  // while FieldByName raises.
  EXPECT_EQ(D->FindField("V"), D->FieldByName("v"));
  try {
    (void)D->FieldByName("nope");
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Q: Field 'nope' not found");
  }
}

TEST(TQvSQLiteDataSet, ComputedColumnsAndDuplicateNames) {
  TFixture X;
  X.Conn.ExecSQL("INSERT INTO t (i) VALUES (?)", std::vector<Variant>{Variant(4)});
  auto D = X.Query("SELECT i, i, i * 2.5 AS half, 'x' || i AS tag, NULL AS missing FROM t");
  D->Open();
  // Field names must be unique within a dataset, so the second "i" gets a suffix.
  EXPECT_EQ(D->Fields(1)->FieldName(), "i_1");
  EXPECT_EQ(D->FieldByName("half")->DataType(), ftFloat);
  EXPECT_TRUE(D->FieldByName("half")->ReadOnly());
  // A computed column comes from no table, so it has no origin and is read-only.
  EXPECT_EQ(D->FieldByName("half")->Origin(), "");
  EXPECT_DOUBLE_EQ(D->FieldByName("half")->AsFloat(), 10.0);
  EXPECT_EQ(D->FieldByName("tag")->DataType(), ftMemo);
  EXPECT_EQ(D->FieldByName("tag")->AsString(), "x4");
  EXPECT_TRUE(D->FieldByName("missing")->IsNull());
}

TEST(TQvSQLiteDataSet, MapsBinaryAndSizedIntegerNames) {
  struct TCase { const char* Decl; TFieldType Type; };
  // INT and INTEGER map to 64-bit fields, while MEDIUMINT and INT4 map to 32-bit ones. A length in
  // parentheses does not change the type.
  const TCase Cases[] = {
      {"INT", ftLargeint},       {"integer", ftLargeint}, {"MEDIUMINT", ftInteger}, {"INT4", ftInteger},
      {"BINARY(16)", ftBlob},    {"VARBINARY(200)", ftBlob}, {"IMAGE", ftBlob},     {"BYTEA", ftBlob},
      {"RAW(8)", ftBlob},        {"LONG RAW", ftBlob},     {"SMALLINT", ftSmallint},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Decl);
    TFieldType T = ftUnknown;
    int Size = -1, Precision = -1;
    QvSQLiteMapDeclType(C.Decl, false, T, Size, Precision);
    EXPECT_EQ(T, C.Type);
  }
}

// SQLite's integers are 64-bit; a smaller declared type is range-checked when read as one.
TEST(TQvSQLiteDataSet, IntegerColumnsHoldSixtyFourBitsAndSmallTypesAreChecked) {
  TFixture X;
  // Both numbers exceed what the classic types hold: 3437190000 is above 2147483647 and 343719 is
  // above 32767. SQLite stores them all the same.
  X.Conn.ExecSQL("INSERT INTO t (i, s) VALUES (3437190000, 343719)");
  auto D = X.Query("SELECT i, s FROM t");
  D->Open();
  EXPECT_EQ(D->FieldByName("i")->AsLargeInt(), 3437190000LL);
  EXPECT_EQ(D->FieldByName("i")->AsVariant().AsInt64(), 3437190000LL);
  // Opening the dataset succeeds; the range error comes from reading the value and names the
  // field.
  try {
    (void)D->FieldByName("s")->AsInteger();
    ADD_FAILURE() << "a smallint holding 343719 was read";
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "343719 is not a valid smallint value (field 's')");
  }
}

// An expression's type comes from all its values, not from the first row.
TEST(TQvSQLiteDataSet, ComputedColumnsAreTypedFromAllTheirValues) {
  TFixture X;
  X.Conn.ExecScript("CREATE TABLE n (k INTEGER); INSERT INTO n VALUES (1), (2), (3), (4);");
  struct TCase { const char* Expr; TFieldType Type; const char* Texts; };
  // In the first case row 1 is an integer and the later rows are reals, so the column is float.
  // Nulls do not influence the type, numbers mixed with text give text, and a column of nothing
  // but Null is text too.
  const TCase Cases[] = {
      {"case when k=1 then 1 else k+0.5 end", ftFloat, "1|2.5|3.5|4.5"},
      {"case when k=1 then NULL else k*2 end", ftLargeint, "|4|6|8"},
      {"case when k=1 then NULL else k+0.25 end", ftFloat, "|2.25|3.25|4.25"},
      {"case when k<3 then k else 'x' end", ftMemo, "1|2|x|x"},
      {"case when k=4 then x'00ff' else NULL end", ftBlob, "|||<00><ff>"},
      {"NULL", ftMemo, "|||"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Expr);
    // The sort by k fixes the row order that the Texts column spells out.
    auto D = X.Query(std::string("SELECT ") + C.Expr + " AS v FROM n ORDER BY k");
    D->Open();
    EXPECT_EQ(D->Fields(0)->DataType(), C.Type);
    std::string Got;
    for (int Row = 0; !D->Eof(); D->Next(), ++Row) {
      // The separator precedes each row but the first, so a Null in row 1 leaves a leading '|' and
      // four Nulls give "|||".
      if (Row) Got += '|';
      // Unsigned bytes keep 0xFF at 255; as a negative char it would print as more than two hex
      // digits.
      for (unsigned char B : D->Fields(0)->AsString()) {
        if (B >= 32 && B < 127) Got += static_cast<char>(B);
        else {
          char H[8];
          std::snprintf(H, sizeof H, "<%02x>", static_cast<unsigned>(B));
          Got += H;
        }
      }
    }
    EXPECT_EQ(Got, C.Texts);
  }
  // no rows: nothing to type from, the column is text
  auto D = X.Query("SELECT k + 0.5 AS v FROM n WHERE k > 9");
  D->Open();
  EXPECT_EQ(D->Fields(0)->DataType(), ftMemo);
  EXPECT_TRUE(D->Eof());
  // a statement that writes runs once: its first row types it
  auto W = X.Query("INSERT INTO n VALUES (10), (11) RETURNING k + 0.5 AS v");
  W->Open();
  EXPECT_EQ(W->Fields(0)->DataType(), ftFloat);
  EXPECT_EQ(W->Fields(0)->AsString(), "10.5");
  W->Close();
  auto C = X.Query("SELECT count(*) AS c FROM n");
  C->Open();
  // Four rows plus the two inserted ones. Running the statement a second time to find its type
  // would have made it eight.
  EXPECT_EQ(C->Fields(0)->AsInteger(), 6);
}

TEST(TQvSQLiteDataSet, ReadsValuesNullsEmptyTextsAndBlobs) {
  TFixture X;
  const std::string Long(100000, 'L');
  // The explicit length is needed because the data contains a zero byte, where a plain literal
  // would end.
  const std::string Bytes("a\0b\xff", 4);
  X.Conn.ExecSQL(
      "INSERT INTO t (i, b, s, f, r, n, c, d, tm, dt, v, nv, ch, tx, bl, g) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      std::vector<Variant>{Variant(-7), Variant(9000000000LL), Variant(short(3)), Variant(true), Variant(0.1),
                           Variant("1234.56"), Variant(12.5), Variant("2024-02-29"), Variant("13:14:15.250"),
                           Variant("2024-02-29 13:14:15"), Variant(""), Variant("\xC3\xA9"), Variant("ab"),
                           Variant(Long), BytesToVariant(TBytes(Bytes.begin(), Bytes.end())),
                           Variant("6f9619ff-8b86-d011-b42d-00c04fc964ff")});
  // Leaves the other nullable columns Null for the second half of the test.
  X.Conn.ExecSQL("INSERT INTO t (b) VALUES (0)");
  auto D = X.Query("SELECT * FROM t ORDER BY id");
  D->Open();
  ASSERT_FALSE(D->Eof());
  EXPECT_EQ(D->FieldByName("id")->AsInteger(), 1);
  EXPECT_EQ(D->FieldByName("i")->AsInteger(), -7);
  EXPECT_EQ(D->FieldByName("b")->AsLargeInt(), 9000000000LL);
  EXPECT_EQ(D->FieldByName("b")->AsVariant().AsInt64(), 9000000000LL);
  EXPECT_TRUE(D->FieldByName("f")->AsBoolean());
  EXPECT_EQ(D->FieldByName("f")->AsString(), "True");
  EXPECT_EQ(D->FieldByName("r")->AsString(), "0.1");
  EXPECT_EQ(D->FieldByName("n")->AsString(), "1234.56");
  EXPECT_EQ(D->FieldByName("c")->AsCurrency(), Currency(12.5));
  EXPECT_EQ(VarType(D->FieldByName("c")->AsVariant()), varCurrency);
  // A date is a whole number of days and compares exactly. The time below is a fraction, hence the
  // tolerance.
  EXPECT_EQ(D->FieldByName("d")->AsDateTime().Value, EncodeDate(2024, 2, 29).Value);
  EXPECT_NEAR(D->FieldByName("tm")->AsDateTime().Value, EncodeTime(13, 14, 15, 250).Value, 1e-9);
  EXPECT_EQ(D->FieldByName("dt")->AsString(), "2024-02-29 13:14:15");
  EXPECT_EQ(VarType(D->FieldByName("dt")->AsVariant()), varDate);
  EXPECT_FALSE(D->FieldByName("v")->IsNull());  // empty is not null
  EXPECT_EQ(D->FieldByName("v")->AsString(), "");
  EXPECT_EQ(D->FieldByName("nv")->AsString(), "\xC3\xA9");
  EXPECT_EQ(D->FieldByName("tx")->AsString(), Long);
  TBytes B = D->FieldByName("bl")->AsBytes();
  EXPECT_EQ(std::string(B.begin(), B.end()), Bytes);
  TStringStream S;
  dynamic_cast<TBlobField*>(D->FieldByName("bl"))->SaveToStream(&S);
  EXPECT_EQ(S.DataString(), Bytes);
  // Stored in lower case without braces, read back in upper case with them.
  EXPECT_EQ(D->FieldByName("g")->AsGuid().ToString(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  D->Next();
  ASSERT_FALSE(D->Eof());
  // Column b is missing here because it was given a value and cannot be Null.
  for (const char* N : {"i", "f", "r", "n", "d", "v", "tx", "bl", "g"}) {
    SCOPED_TRACE(N);
    EXPECT_TRUE(D->FieldByName(N)->IsNull());
    EXPECT_TRUE(VarIsNull(D->FieldByName(N)->AsVariant()));
    EXPECT_EQ(D->FieldByName(N)->AsString(), "");
  }
  D->Next();
  EXPECT_TRUE(D->Eof());
  // Past the last row the fields read as Null rather than keeping the last values.
  EXPECT_TRUE(D->FieldByName("i")->IsNull());
}

TEST(TQvSQLiteDataSet, NavigatesOpensAndCloses) {
  TFixture X;
  for (int I = 1; I <= 3; ++I) X.Conn.ExecSQL("INSERT INTO t (i) VALUES (?)", std::vector<Variant>{Variant(I)});
  auto D = X.Query("SELECT i FROM t WHERE i >= ? ORDER BY i");
  // Parameters are set before opening; 2 selects the rows 2 and 3.
  D->Params = {Variant(2)};
  EXPECT_FALSE(D->Active());
  D->SetActive(true);
  EXPECT_EQ(D->State(), dsBrowse);
  std::string Seen;
  // Two passes show that First rewinds after Eof: each one adds "23|".
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (D->First(); !D->Eof(); D->Next()) Seen += D->Fields(0)->AsString();
    Seen += "|";
  }
  EXPECT_EQ(Seen, "23|23|");
  D->Close();
  EXPECT_FALSE(D->Active());
  // Closing discards the fields, so pointers obtained from Fields or FieldByName must not be used
  // afterwards.
  EXPECT_EQ(D->FieldCount(), 0);
  D->DisableControls();
  D->DisableControls();
  D->EnableControls();
  // Disabling is counted: after two calls to DisableControls a single EnableControls is not
  // enough.
  EXPECT_TRUE(D->ControlsDisabled());
  D->EnableControls();
  EXPECT_FALSE(D->ControlsDisabled());

  auto Empty = X.Query("SELECT i FROM t WHERE 0");
  Empty->Open();
  EXPECT_TRUE(Empty->Eof());
  // The columns are known even if no row matches.
  EXPECT_EQ(Empty->FieldCount(), 1);

  auto Bad = X.Query("SELECT nope FROM t");
  EXPECT_THROW(Bad->Open(), EQvSQLiteError);
  // A failed Open must leave the dataset closed.
  EXPECT_FALSE(Bad->Active());
}

// The row in place must be the record the fields show, and absent whenever the fields
// show something else than the stored row (edit buffer, posted values, Eof).
TEST(TQvSQLiteDataSet, CurrentRowValuesAreTheFieldsValues) {
  TFixture X;
  X.Conn.ExecScript("INSERT INTO t (i, r, v, bl) VALUES (1, 1.5, 'one', x'00ff');"
                    "INSERT INTO t (i, r, v, bl) VALUES (NULL, NULL, 'two', NULL);");
  auto D = X.Query("SELECT i, r, v, bl FROM t ORDER BY id");
  // Compares the raw row with the fields, value by value, in kind and in all three payloads. A
  // missing row is a failure here, so the places that expect none test for nullptr directly.
  auto Same = [&] {
    const TQvDBValue* Row = D->CurrentRowValues();
    if (!Row) return ::testing::AssertionFailure() << "no row";
    for (int I = 0; I < D->FieldCount(); ++I) {
      const TQvDBValue A = Row[I], B = D->Fields(I)->Value();
      if (A.Kind != B.Kind || A.I != B.I || A.D != B.D || A.S != B.S)
        return ::testing::AssertionFailure() << "field " << I;
    }
    return ::testing::AssertionSuccess();
  };
  D->Open();
  D->Fields(2)->AsString();  // one value read before the row: both ways agree
  EXPECT_TRUE(Same());
  D->Next();
  EXPECT_TRUE(Same());
  // The second row was inserted with i as Null; it has a row array whose entry is marked Null,
  // unlike Eof, which has no array.
  EXPECT_EQ(D->CurrentRowValues()[0].Kind, TQvDBKind::Null);
  D->Next();
  EXPECT_TRUE(D->Eof());
  EXPECT_EQ(D->CurrentRowValues(), nullptr);
  D->First();
  D->Edit();
  D->FieldByName("v")->SetAsString("edited");
  // Once a field is edited the buffer differs from the stored row, so callers have to go back to
  // the fields.
  EXPECT_EQ(D->CurrentRowValues(), nullptr);
  D->Post();
  EXPECT_EQ(D->FieldByName("v")->AsString(), "edited");
  EXPECT_EQ(D->CurrentRowValues(), nullptr);  // the statement's row still holds "one"
  D->Insert();
  EXPECT_EQ(D->CurrentRowValues(), nullptr);
  D->Cancel();
  D->Close();
  EXPECT_EQ(D->CurrentRowValues(), nullptr);
}

TEST(TQvSQLiteDataSet, ParametersAreBoundNotSpliced) {
  TFixture X;
  // Spliced into the statement, this text would close the literal and drop the table. Bound as a
  // parameter it is plain data and comes back unchanged.
  const std::string Evil = "x'); DROP TABLE t; --";
  X.Conn.ExecSQL("INSERT INTO t (v) VALUES (?)", std::vector<Variant>{Variant(Evil)});
  auto D = X.Query("SELECT v FROM t WHERE v = ?");
  D->Params = {Variant(Evil)};
  D->Open();
  ASSERT_FALSE(D->Eof());
  EXPECT_EQ(D->Fields(0)->AsString(), Evil);
  // The statement has one placeholder, so a second value is an error and is not ignored.
  EXPECT_THROW(X.Conn.ExecSQL("SELECT ?", std::vector<Variant>{Variant(1), Variant(2)}), EDatabaseError);
}

TEST(TQvSQLiteDataSet, InsertAndPostWriteRows) {
  TFixture X;
  auto D = X.Query("SELECT * FROM t");
  D->Open();
  EXPECT_THROW(D->FieldByName("i")->SetAsInteger(1), EDatabaseError);  // not inserting
  D->Insert();
  EXPECT_EQ(D->State(), dsInsert);
  D->FieldByName("i")->SetAsInteger(42);
  D->FieldByName("b")->SetAsVariant(Variant(5000000000LL));
  D->FieldByName("f")->SetAsVariant(Variant(true));
  D->FieldByName("r")->SetAsString("2.5");
  D->FieldByName("n")->SetAsVariant(Variant("19.99"));
  D->FieldByName("c")->SetAsCurrency(Currency(3.25));
  D->FieldByName("d")->SetAsDateTime(EncodeDate(2001, 2, 3));
  D->FieldByName("dt")->SetAsVariant(Variant(EncodeDateTime(2001, 2, 3, 4, 5, 6, 7)));
  D->FieldByName("v")->SetAsString("it's \"quoted\"");
  // The length 2 keeps the leading zero byte, which would otherwise end the string at once.
  D->FieldByName("bl")->SetAsBytes(std::string("\0\1", 2));
  D->FieldByName("g")->SetAsString("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(D->FieldByName("i")->AsInteger(), 42);  // reads the buffer while inserting
  // A refused value leaves the buffer alone: the row read back below still has 42.
  EXPECT_THROW(D->FieldByName("i")->SetAsVariant(Variant("abc")), EConvertError);
  D->Post();
  D->Insert();
  D->FieldByName("b")->Clear();  // required: refused
  // The refused Post is followed by Cancel, which drops the pending row. The Eof check after
  // reopening proves that just one row was written.
  EXPECT_THROW(D->Post(), EDatabaseError);
  D->Cancel();
  D->Close();

  // Reopening runs the query again, so the checks below see the stored values and not the insert
  // buffer.
  D->Open();
  ASSERT_FALSE(D->Eof());
  EXPECT_EQ(D->FieldByName("id")->AsInteger(), 1);
  EXPECT_EQ(D->FieldByName("i")->AsInteger(), 42);
  EXPECT_EQ(D->FieldByName("b")->AsLargeInt(), 5000000000LL);
  EXPECT_TRUE(D->FieldByName("f")->AsBoolean());
  EXPECT_EQ(D->FieldByName("r")->AsFloat(), 2.5);
  EXPECT_EQ(D->FieldByName("n")->AsString(), "19.99");
  EXPECT_EQ(D->FieldByName("c")->AsCurrency(), Currency(3.25));
  EXPECT_EQ(D->FieldByName("d")->AsString(), "2001-02-03");
  EXPECT_EQ(D->FieldByName("dt")->AsString(), "2001-02-03 04:05:06.007");
  EXPECT_EQ(D->FieldByName("v")->AsString(), "it's \"quoted\"");
  EXPECT_EQ(D->FieldByName("bl")->AsBytes(), (TBytes{0, 1}));
  EXPECT_EQ(D->FieldByName("g")->AsString(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_TRUE(D->FieldByName("tx")->IsNull());
  D->Next();
  EXPECT_TRUE(D->Eof());

  auto Computed = X.Query("SELECT 1 AS one");
  Computed->Open();
  Computed->Insert();
  // No column belongs to a table, so there is nowhere to insert the row.
  EXPECT_THROW(Computed->Post(), EDatabaseError);
}

TEST(TQvSQLiteDataSet, EditPostAndCancelWriteTheCurrentRowBack) {
  TFixture X;
  X.Conn.ExecScript("INSERT INTO t (i, v, tx) VALUES (1, 'one', 'a'); INSERT INTO t (i, v, tx) VALUES (2, 'two', 'b');"
                    "CREATE TABLE nokey (a TEXT, b TEXT); INSERT INTO nokey VALUES ('x', 'same'), ('y', 'same');");
  auto D = X.Query("SELECT * FROM t");
  D->Open();
  D->Edit();
  EXPECT_EQ(D->State(), dsEdit);
  EXPECT_EQ(D->FieldByName("v")->AsString(), "one");  // the buffer starts as the row
  D->FieldByName("v")->SetAsString("'); DROP TABLE t; --");
  D->Cancel();
  // Cancel restores the text of the row, and the quotes in the dropped value never reached the
  // database.
  EXPECT_EQ(D->FieldByName("v")->AsString(), "one");
  D->Edit();
  D->FieldByName("v")->SetAsString("it's \"new\"");
  D->Post();
  EXPECT_EQ(D->State(), dsBrowse);
  EXPECT_EQ(D->FieldByName("v")->AsString(), "it's \"new\"");  // shown until the dataset moves
  D->Next();
  EXPECT_EQ(D->FieldByName("v")->AsString(), "two");
  D->Close();
  D->Open();
  EXPECT_EQ(D->FieldByName("v")->AsString(), "it's \"new\"");
  EXPECT_EQ(D->FieldByName("tx")->AsString(), "a");
  D->Next();
  EXPECT_EQ(D->FieldByName("v")->AsString(), "two");  // only the edited row changed

  // without a key the old values find one row
  auto N = X.Query("SELECT b FROM nokey");
  N->Open();
  N->Edit();
  N->FieldByName("b")->SetAsString("changed");
  N->Post();
  auto Check = X.Query("SELECT count(*) AS n FROM nokey WHERE b = 'same'");
  Check->Open();
  EXPECT_EQ(Check->FieldByName("n")->AsInteger(), 1);

  // a row deleted behind the dataset's back is reported, not silently lost
  D->First();
  D->Edit();
  D->FieldByName("i")->SetAsInteger(9);
  // Deletes the current row between Edit and Post, through the same connection. The update then
  // finds no row, which Post must raise as an error.
  X.Conn.ExecSQL("DELETE FROM t WHERE i = 1");
  EXPECT_THROW(D->Post(), EDatabaseError);

  auto Computed = X.Query("SELECT 1 AS one");
  Computed->Open();
  Computed->Edit();
  Computed->Post();  // nothing changed, nothing written
}

TEST(TQvSQLiteDataSet, BlobStreamsReadAndWriteMemoAndBlobFields) {
  TFixture X;
  X.Conn.ExecScript("INSERT INTO t (tx, bl) VALUES ('line 1', x'00FF10');");
  auto D = X.Query("SELECT id, tx, bl FROM t");
  D->Open();
  TField* Tx = D->FieldByName("tx");
  TField* Bl = D->FieldByName("bl");
  {
    auto S = D->CreateBlobStream(Bl, bmRead);
    char B[8] = {};
    // Asking for 8 bytes of a 3-byte blob gives a short read of 3, not an error.
    EXPECT_EQ(S->Read(B, 8), 3);
    EXPECT_EQ(std::string(B, 3), std::string("\0\xFF\x10", 3));
  }
  // Writing needs an edit or insert state first; reading, as above, works while browsing.
  EXPECT_THROW((void)D->CreateBlobStream(Tx, bmWrite), EDatabaseError);  // browsing
  EXPECT_THROW((void)D->CreateBlobStream(D->FieldByName("id"), bmRead), EDatabaseError);  // no blob
  D->Edit();
  {
    auto S = D->CreateBlobStream(Tx, bmWrite);
    S->WriteBuffer("new text", 8);
  }
  {
    auto S = D->CreateBlobStream(Bl, bmReadWrite);
    // A read-write stream starts with the present content, so going to the end appends: 00 FF 10
    // becomes 00 FF 10 20.
    S->Seek(0, soEnd);
    S->WriteBuffer("\x20", 1);
  }
  D->Post();
  D->Close();
  D->Open();
  EXPECT_EQ(D->FieldByName("tx")->AsString(), "new text");
  EXPECT_EQ(D->FieldByName("bl")->AsBytes(), (TBytes{0x00, 0xFF, 0x10, 0x20}));
}

TEST(TDataSource, LinksFollowStateAndData) {
  TFixture X;
  X.Conn.ExecScript("INSERT INTO t (v) VALUES ('a'), ('b');");
  auto D = X.Query("SELECT id, v FROM t");
  // Writes one letter per notification, so that order and number can be compared as a string: A
  // for active, R for the whole record, F for a single field, E for editing and U for update data.
  struct TLog : TDataLink {
    std::string Log;
    void ActiveChanged() override { Log += "A"; }
    void RecordChanged(TField* F) override { Log += F ? "F" : "R"; }
    void EditingChanged() override { Log += "E"; }
    void UpdateData() override { Log += "U"; }
  };
  TDataSource Src(nullptr);
  TLog L;
  L.SetDataSource(&Src);
  Src.SetDataSet(D.get());
  D->Open();
  EXPECT_EQ(L.Log, "AR");
  L.Log.clear();
  D->Next();
  Src.Edit();  // AutoEdit
  EXPECT_TRUE(L.Editing());
  D->FieldByName("v")->SetAsString("c");
  D->Post();
  // R comes from Next, E and R from entering edit mode, and F from the assigned field. Post then
  // asks the links for their data with U before E and R report the return to browsing.
  EXPECT_EQ(L.Log, "RERFUER");
  Src.SetAutoEdit(false);
  Src.Edit();
  EXPECT_EQ(D->State(), dsBrowse);
  L.SetReadOnly(true);
  EXPECT_FALSE(L.Edit());
  // Frees the dataset before the source and the link, the reverse of the normal end of scope, so
  // both must drop their pointers.
  D.reset();  // the source lets go of a freed dataset
  EXPECT_EQ(Src.DataSet(), nullptr);
  EXPECT_FALSE(L.Active());
}

TEST(QvDBDateTime, ParsesTheStoredForms) {
  struct TCase { const char* Text; double Expected; };
  // Text without a date gives just the fraction of a day, and a bare number is taken as a day
  // count. Before day 0 the time moves away from zero: 1899-12-29 is -1, and 06:00 makes it -1.25,
  // not -0.75.
  const TCase Cases[] = {
      {"2024-01-02", EncodeDate(2024, 1, 2).Value},
      {"2024-01-02 03:04:05", EncodeDateTime(2024, 1, 2, 3, 4, 5, 0).Value},
      {"2024-01-02T03:04:05.5", EncodeDateTime(2024, 1, 2, 3, 4, 5, 500).Value},
      {"03:04", EncodeTime(3, 4, 0, 0).Value},
      {"1899-12-29 06:00:00", -1.25},
      {"45000.5", 45000.5},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_NEAR(QvDBParseDateTime(C.Text).Value, C.Expected, 1e-9);
  }
  // Besides month 13 and hour 25, a single character left over after a valid date is refused.
  for (const char* Bad : {"2024-13-01", "yesterday", "2024-01-02 25:00", "2024-01-02X"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW((void)QvDBParseDateTime(Bad), EConvertError);
  }
  // Currency is scaled by 10000, so -100 is -0.01, written with four decimals.
  EXPECT_EQ(QvDBCurrencyText(Currency::FromScaled(-100)), "-0.0100");
  // The sum is not the double nearest to 0.3, and it takes 17 significant digits to read back as
  // the same value.
  EXPECT_EQ(QvDBFloatText(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
