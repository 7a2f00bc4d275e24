/*
 * Runs SQL through SQLite and presents a query's rows as dataset records that can be edited.
 * Opening prepares the statement, binds the parameters, works out a field type for each column and
 * already steps to the first row, which the first call of InternalFirst then hands out. Column
 * values are read on demand into a row cache whose stamps are compared with a step counter, so
 * moving on makes the cached row stale without clearing it. Table and column names noted while
 * opening are what InternalUpdate and InternalInsert later build their statements from. SQLite
 * result codes become EQvSQLiteError.
 */
#include "Platform/db/SQLiteDataSet.h"

#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"
#include "Platform/rtl/SysUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

namespace qv {

namespace {

// With a handle the text is that of the connection's latest error, so this has to run before
// another call on the connection replaces it. Without one, only the general text of the code is
// available.
[[noreturn]] void RaiseSQLite(sqlite3* ADB, int ACode) {
  std::string M = ADB ? sqlite3_errmsg(ADB) : sqlite3_errstr(ACode);
  throw EQvSQLiteError(M, ACode);
}

// ROW and DONE are the successful answers of sqlite3_step, so one check serves prepare, bind and
// step alike.
void Check(sqlite3* ADB, int ACode) {
  if (ACode != SQLITE_OK && ACode != SQLITE_ROW && ACode != SQLITE_DONE) RaiseSQLite(ADB, ACode);
}

// A prepared statement freed on every path.
struct TStmt {
  sqlite3_stmt* S = nullptr;
  // Finalizing a null statement does nothing, so a failed or empty prepare needs no special case.
  ~TStmt() { sqlite3_finalize(S); }
};

std::string Upper(std::string_view S) { return AsciiUpperCopy(S); }

}  // namespace

// Splits the declaration into a base name and up to two numbers, then tries exact names before
// substrings. "DECIMAL(10, 2)" gives Base "DECIMAL" and Args 10 and 2, hence ftBCD with APrecision
// 10 and ASize 2.
void QvSQLiteMapDeclType(std::string_view ADeclType, bool AAutoInc, TFieldType& AType, int& ASize, int& APrecision) {
  std::string D = Upper(ADeclType);
  std::string Base = D;
  // -1 marks an argument that is not there, which keeps a declared scale of 0 apart from a missing
  // one.
  int Args[2] = {-1, -1};
  if (std::size_t P = D.find('('); P != std::string::npos) {
    Base = D.substr(0, P);
    std::size_t Q = P + 1;
    for (int& A : Args) {
      while (Q < D.size() && D[Q] == ' ') ++Q;
      int V = 0;
      auto [E, Err] = std::from_chars(D.data() + Q, D.data() + D.size(), V);
      // Text that is no number ends the parsing and leaves the remaining arguments at -1:
      // "VARCHAR(MAX)" is sized like a bare VARCHAR, 255.
      if (Err != std::errc()) break;
      A = V;
      Q = static_cast<std::size_t>(E - D.data());
      while (Q < D.size() && D[Q] == ' ') ++Q;
      if (Q < D.size() && D[Q] == ',') ++Q;
    }
  }
  // A space before the parenthesis, as in "NUMERIC (10,2)", would otherwise defeat the exact
  // comparisons.
  Base = std::string(TrimAsciiSpace(Base));
  ASize = 0;
  APrecision = 0;
  auto Is = [&](std::initializer_list<const char*> Names) {
    for (const char* N : Names)
      if (Base == N) return true;
    return false;
  };
  // Tested first because an auto-increment column is declared INTEGER and would otherwise become
  // ftLargeint.
  if (AAutoInc || Base == "AUTOINC") {
    AType = ftAutoInc;
  } else if (Is({"MEDIUMINT", "INT4"})) {
    AType = ftInteger;
  } else if (Is({"INTEGER", "INT", "BIGINT", "INT8", "LARGEINT", "UNSIGNED BIG INT"})) {
    // SQLite's integers are 64-bit whatever the declaration says
    AType = ftLargeint;
  } else if (Is({"SMALLINT", "INT2", "TINYINT"})) {
    AType = ftSmallint;
  } else if (Is({"BOOLEAN", "BOOL", "BIT"})) {
    AType = ftBoolean;
  } else if (Is({"REAL", "DOUBLE", "DOUBLE PRECISION", "FLOAT"})) {
    AType = ftFloat;
  } else if (Is({"NUMERIC", "DECIMAL"})) {
    AType = ftBCD;
    // Without usable arguments the field gets 18 digits and no decimals; "DECIMAL(10)" gives 10
    // digits and no decimals.
    APrecision = Args[0] > 0 ? Args[0] : 18;
    ASize = Args[1] >= 0 ? Args[1] : 0;
  } else if (Is({"CURRENCY", "MONEY"})) {
    AType = ftCurrency;
  } else if (Base == "DATE") {
    AType = ftDate;
  } else if (Base == "TIME") {
    AType = ftTime;
  } else if (Is({"DATETIME", "TIMESTAMP"})) {
    AType = ftDateTime;
  } else if (Is({"VARCHAR", "CHARACTER VARYING", "VARYING CHARACTER", "VARCHAR2"})) {
    AType = ftString;
    ASize = Args[0] > 0 ? Args[0] : 255;
  } else if (Is({"NVARCHAR", "NATIONAL VARCHAR", "NATIONAL CHARACTER VARYING", "NVARCHAR2"})) {
    AType = ftWideString;
    ASize = Args[0] > 0 ? Args[0] : 255;
  } else if (Is({"CHAR", "CHARACTER", "NCHAR", "NATIVE CHARACTER", "NATIONAL CHARACTER"})) {
    AType = ftFixedChar;
    ASize = Args[0] > 0 ? Args[0] : 1;
  } else if (Is({"TEXT", "CLOB"})) {
    AType = ftMemo;
  } else if (Is({"BLOB", "BINARY", "VARBINARY", "BINARY VARYING", "LONG VARBINARY", "IMAGE", "BYTEA", "RAW",
                 "LONG RAW"})) {
    AType = ftBlob;
  } else if (Is({"GUID", "UUID", "UNIQUEIDENTIFIER"})) {
    AType = ftGuid;
    ASize = 38;
  } else if (Base.find("INT") != std::string::npos) {  // SQLite's affinity rules
    // INT is looked for before CHAR and TEXT, so a name containing both counts as an integer.
    // "UNSIGNED INT" ends up here, since it is not among the exact names.
    AType = ftLargeint;
  } else if (Base.find("CHAR") != std::string::npos || Base.find("CLOB") != std::string::npos ||
             Base.find("TEXT") != std::string::npos) {
    AType = ftMemo;
  } else if (Base.empty() || Base.find("BLOB") != std::string::npos) {
    AType = ftBlob;
  } else {
    AType = ftFloat;
  }
}

TFieldType QvSQLiteComputedType(unsigned AClasses) noexcept {
  // AClasses has one bit per storage class seen, at the position of SQLite's type code. Integers
  // and floats together give 2 | 4 = 6, which is ftFloat; text adds 8, which falls outside that
  // mask and gives ftMemo. The caller removes the NULL bit first, so nulls do not influence the
  // type.
  constexpr unsigned cInt = 1u << SQLITE_INTEGER, cFloat = 1u << SQLITE_FLOAT, cBlob = 1u << SQLITE_BLOB;
  if (AClasses & cBlob) return ftBlob;  // other values come as their text's bytes
  if (AClasses == cInt) return ftLargeint;
  if (AClasses != 0 && (AClasses & ~(cInt | cFloat)) == 0) return ftFloat;
  return ftMemo;  // text among the values, or no value at all
}

// AIndex counts from 1, as SQLite's parameters do. The order of the tests matters: dates are
// caught before the numeric branches so that they are stored as ISO text, the form the date fields
// read back.
void QvSQLiteBind(sqlite3_stmt* AStmt, int AIndex, const Variant& AValue) {
  int R = SQLITE_OK;
  TVarType T = VarType(AValue);
  if (VarIsNull(AValue) || VarIsEmpty(AValue)) {
    R = sqlite3_bind_null(AStmt, AIndex);
  } else if (VarIsArray(AValue)) {
    TBytes B = VariantToBytes(AValue);
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; B is destroyed at the end of
    // this branch, long before the statement runs. The same holds for the strings below.
    R = sqlite3_bind_blob64(AStmt, AIndex, B.data(), B.size(), SQLITE_TRANSIENT);
  } else if (T == varDate) {
    std::string S = QvDBDateTimeText(AValue.AsDateTime());
    R = sqlite3_bind_text64(AStmt, AIndex, S.data(), S.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (VarIsOrdinal(AValue)) {
    // Booleans are stored as 1 and 0, since SQLite has no storage class of their own for them.
    R = sqlite3_bind_int64(AStmt, AIndex, T == varBoolean ? (AValue.AsBoolean() ? 1 : 0) : AValue.AsInt64());
  } else if (VarIsFloat(AValue)) {
    R = sqlite3_bind_double(AStmt, AIndex, AValue.AsDouble());
  } else {
    std::string S = VarIsStr(AValue) ? AValue.StrRef() : AValue.AsString();
    R = sqlite3_bind_text64(AStmt, AIndex, S.data(), S.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  Check(sqlite3_db_handle(AStmt), R);
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------
TQvSQLiteConnection::TQvSQLiteConnection(TComponent* AOwner) : TComponent(AOwner) {}
TQvSQLiteConnection::~TQvSQLiteConnection() { Close(); }

void TQvSQLiteConnection::Open(std::string_view ADatabaseName) {
  // The previous connection goes first, so a failed Open leaves the object disconnected and not on
  // the old database.
  Close();
  std::string N(ADatabaseName);
  sqlite3* DB = nullptr;
  // A missing file is created and "file:" URIs are accepted. NOMUTEX drops SQLite's own locking of
  // the connection, so callers must keep it to one thread at a time; ReadColumn relies on that
  // too.
  int R = sqlite3_open_v2(N.c_str(), &DB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (R != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. The message belongs to it and is
    // copied before the handle is closed.
    std::string M = DB ? sqlite3_errmsg(DB) : sqlite3_errstr(R);
    sqlite3_close(DB);
    throw EQvSQLiteError(M, R);
  }
  FDB = DB;
}

void TQvSQLiteConnection::Close() noexcept {
  // The v2 close tolerates statements that are still prepared: SQLite keeps the connection alive
  // until the last of them is finalized, so a dataset may be closed after its connection.
  if (FDB) sqlite3_close_v2(FDB);
  FDB = nullptr;
}

sqlite3* TQvSQLiteConnection::Handle() const {
  if (!FDB) throw EDatabaseError("Database is not connected");
  return FDB;
}

// Runs a single statement; text after the first one is ignored, and ExecScript is the way to run
// several. The answer is SQLite's count for the latest INSERT, UPDATE or DELETE on the connection,
// which other kinds of statement leave unchanged.
int TQvSQLiteConnection::ExecSQL(std::string_view ASQL, std::span<const Variant> AParams) {
  sqlite3* DB = Handle();
  TStmt S;
  Check(DB, sqlite3_prepare_v2(DB, ASQL.data(), static_cast<int>(ASQL.size()), &S.S, nullptr));
  // Blank text or a mere comment prepares without error but yields no statement.
  if (!S.S) return 0;
  // Too few values are accepted: SQLite treats parameters left unbound as NULL.
  if (static_cast<int>(AParams.size()) > sqlite3_bind_parameter_count(S.S))
    throw EDatabaseError("More parameter values than the statement takes");
  for (std::size_t I = 0; I < AParams.size(); ++I) QvSQLiteBind(S.S, static_cast<int>(I + 1), AParams[I]);
  int R;
  // Rows are discarded, but stepping has to go on to the end for the statement to complete.
  while ((R = sqlite3_step(S.S)) == SQLITE_ROW) {
  }
  Check(DB, R);
  return sqlite3_changes(DB);
}

// Executes the statements in turn and stops at the first failure. Those before it keep their
// effect unless the script or the caller opened a transaction that is rolled back.
void TQvSQLiteConnection::ExecScript(std::string_view ASQL) {
  sqlite3* DB = Handle();
  std::string Q(ASQL);
  char* Err = nullptr;
  int R = sqlite3_exec(DB, Q.c_str(), nullptr, nullptr, &Err);
  if (R != SQLITE_OK) {
    // SQLite allocated this message, so it is copied and then released before the throw.
    std::string M = Err ? Err : sqlite3_errstr(R);
    sqlite3_free(Err);
    throw EQvSQLiteError(M, R);
  }
}

Int64 TQvSQLiteConnection::LastInsertRowId() const { return sqlite3_last_insert_rowid(Handle()); }

// ---------------------------------------------------------------------------
// Dataset
// ---------------------------------------------------------------------------
TQvSQLiteDataSet::TQvSQLiteDataSet(TComponent* AOwner) : TDataSet(AOwner) {}
TQvSQLiteDataSet::~TQvSQLiteDataSet() {
  // Done here because the base destructor can no longer reach this class's InternalClose. It also
  // precedes the destruction of the members, the own connection among them.
  sqlite3_finalize(FStmt);
  FStmt = nullptr;
}

bool TQvSQLiteDataSet::Step() {
  // A column of FRow is current only while its stamp equals FStep, so this increment invalidates
  // the whole row at once, even when no further row follows. 0 is reserved for "never read"; after
  // a wrap, old stamps could match new steps by chance, hence the clearing.
  if (++FStep == 0) {  // wrapped: forget every stamp
    std::fill(FStamp.begin(), FStamp.end(), 0u);
    FStep = 1;
  }
  int R = sqlite3_step(FStmt);
  if (R == SQLITE_ROW) return true;
  if (R == SQLITE_DONE) return false;
  RaiseSQLite(sqlite3_db_handle(FStmt), R);
}

void TQvSQLiteDataSet::InternalOpen() {
  TQvSQLiteConnection* C = FConnection;
  if (!C) {
    // Without an assigned connection the dataset makes a private one. InternalClose leaves it
    // open, so reopening the dataset reuses it.
    if (!FOwnConnection) FOwnConnection = std::make_unique<TQvSQLiteConnection>(nullptr);
    if (!FOwnConnection->Connected()) FOwnConnection->Open(FDatabaseName);
    C = FOwnConnection.get();
  }
  sqlite3* DB = C->Handle();
  Check(DB, sqlite3_prepare_v2(DB, FSQL.data(), static_cast<int>(FSQL.size()), &FStmt, nullptr));
  if (!FStmt) throw EDatabaseError(GetName() + ": The query is empty");
  // Refused before the first step, so an INSERT or UPDATE without RETURNING given as the query is
  // not executed.
  if (sqlite3_column_count(FStmt) == 0) throw EDatabaseError(GetName() + ": The statement returns no rows");
  if (static_cast<int>(Params.size()) > sqlite3_bind_parameter_count(FStmt))
    throw EDatabaseError(GetName() + ": More parameter values than the query takes");
  for (std::size_t I = 0; I < Params.size(); ++I) QvSQLiteBind(FStmt, static_cast<int>(I + 1), Params[I]);
  int N = sqlite3_column_count(FStmt);
  // A column without a declared type (an expression) holds whatever each row gives it:
  // its type comes from the storage classes of all its values, so the query runs once
  // to look at them before the rows are read. A statement that writes (RETURNING) must
  // not run twice: its first row types it.
  std::vector<unsigned> Classes(static_cast<std::size_t>(N), 0u);
  bool Computed = false;
  for (int I = 0; I < N; ++I) Computed = Computed || !sqlite3_column_decltype(FStmt, I);
  const bool Scan = Computed && sqlite3_stmt_readonly(FStmt);
  if (Scan) {
    int R;
    while ((R = sqlite3_step(FStmt)) == SQLITE_ROW)
      for (int I = 0; I < N; ++I)
        if (!sqlite3_column_decltype(FStmt, I)) Classes[static_cast<std::size_t>(I)] |= 1u << sqlite3_column_type(FStmt, I);
    if (R != SQLITE_DONE) RaiseSQLite(DB, R);
    // Rewinds the statement but keeps its bindings, so the Step below runs the query with the same
    // parameters.
    sqlite3_reset(FStmt);
  }
  FRow.assign(static_cast<std::size_t>(N), TQvDBValue{});
  // Must be sized before Step, which may refill it, and before a value is read. FStep is at least
  // 1 after a step, so zero stamps mean that no column has been read yet.
  FStamp.assign(static_cast<std::size_t>(N), 0u);
  if (Step() && Computed && !Scan)
    for (int I = 0; I < N; ++I) Classes[static_cast<std::size_t>(I)] = 1u << sqlite3_column_type(FStmt, I);
  // Tells InternalFirst that the statement has already been stepped, whether or not that produced
  // a row.
  FStarted = true;
  FTable.clear();
  // An empty name marks a column that is not written back: an expression, or a column of a table
  // other than FTable.
  FColumns.assign(static_cast<std::size_t>(N), std::string());
  FKey.assign(static_cast<std::size_t>(N), false);
  for (int I = 0; I < N; ++I) {
    std::string Name = sqlite3_column_name(FStmt, I);
    // Field names must be unique for lookups by name, and FindField ignores case. Columns "ID",
    // "id" and "ID" become "ID", "id_1" and "ID_2".
    for (int K = 1; FindField(Name); ++K) Name = std::string(sqlite3_column_name(FStmt, I)) + "_" + std::to_string(K);
    const char* Decl = sqlite3_column_decltype(FStmt, I);
    // These give the real table and column behind an alias, and null for an expression. They exist
    // only in an SQLite built with column metadata enabled.
    const char* Table = sqlite3_column_table_name(FStmt, I);
    const char* Column = sqlite3_column_origin_name(FStmt, I);
    int NotNull = 0, PrimaryKey = 0, AutoInc = 0;
    if (Table && Column) {
      const char* Db = sqlite3_column_database_name(FStmt, I);
      // AutoInc is set only for a key declared with AUTOINCREMENT; a plain INTEGER PRIMARY KEY is
      // typed by its declaration.
      sqlite3_table_column_metadata(DB, Db, Table, Column, nullptr, nullptr, &NotNull, &PrimaryKey, &AutoInc);
    }
    TFieldType T;
    int Size = 0, Precision = 0;
    if (Decl) {
      QvSQLiteMapDeclType(Decl, AutoInc != 0, T, Size, Precision);
    } else {
      T = QvSQLiteComputedType(Classes[static_cast<std::size_t>(I)] & ~(1u << SQLITE_NULL));
    }
    TField* F = AddField(CreateFieldOfType(this, Name, T, Size, Precision));
    if (Table && Column) {
      F->SetOrigin(std::string(Table) + "." + Column);
      // A NOT NULL column that the database numbers itself may stay null in a new record.
      F->SetRequired(NotNull != 0 && AutoInc == 0);
      // The first column that comes from a table decides which table is written to. In a join of
      // orders and customers that starts with an orders column, only the orders columns get an
      // entry in FColumns.
      if (FTable.empty()) FTable = Table;
      if (FTable == Table) {
        FColumns[static_cast<std::size_t>(I)] = Column;
        FKey[static_cast<std::size_t>(I)] = PrimaryKey != 0;
      }
    } else {
      // A computed value has no column to be stored in.
      F->SetReadOnly(true);
    }
  }
}

void TQvSQLiteDataSet::InternalClose() {
  sqlite3_finalize(FStmt);
  FStmt = nullptr;
  FStarted = false;
}

bool TQvSQLiteDataSet::InternalFirst() {
  if (FStarted) {
    // Open stepped to the first row already
    FStarted = false;
    // The count is above 0 only while the statement stands on a row, so this repeats the outcome
    // of the step made by InternalOpen. The flag is cleared so that a later First rewinds.
    return sqlite3_data_count(FStmt) > 0;
  }
  // Resetting makes the next step execute the query anew, so going back to the first record can
  // show rows changed since.
  sqlite3_reset(FStmt);
  return Step();
}

bool TQvSQLiteDataSet::InternalNext() {
  // Once past the first row, First must rewind and not take the present row for the first one.
  FStarted = false;
  return Step();
}

// Fills one cache entry from the statement's present row. Text and blobs are not copied: the view
// points into SQLite's memory and ends with the next step, reset or finalize.
__attribute__((always_inline)) inline void TQvSQLiteDataSet::ReadColumn(std::size_t AIndex) const {
  FStamp[AIndex] = FStep;
  TQvDBValue& V = FRow[AIndex];
  V = TQvDBValue{};
  // One column call, then the value's own accessors: the connection belongs to one thread
  // at a time, so the unprotected value may be read directly.
  sqlite3_value* C = sqlite3_column_value(FStmt, static_cast<int>(AIndex));
  switch (sqlite3_value_type(C)) {
    case SQLITE_INTEGER:
      V.Kind = TQvDBKind::Int;
      V.I = sqlite3_value_int64(C);
      break;
    case SQLITE_FLOAT:
      V.Kind = TQvDBKind::Float;
      V.D = sqlite3_value_double(C);
      break;
    case SQLITE_TEXT: {
      V.Kind = TQvDBKind::Text;
      const auto* P = reinterpret_cast<const char*>(sqlite3_value_text(C));
      // The length is asked for after the text pointer was fetched, so that it counts the bytes of
      // the UTF-8 form.
      V.S = std::string_view(P ? P : "", static_cast<std::size_t>(sqlite3_value_bytes(C)));
      break;
    }
    case SQLITE_BLOB: {
      V.Kind = TQvDBKind::Blob;
      const void* P = sqlite3_value_blob(C);
      // SQLite answers null for a blob of no bytes; the view then stands on "" and the value stays
      // a Blob, distinct from Null.
      V.S = std::string_view(P ? static_cast<const char*>(P) : "", static_cast<std::size_t>(sqlite3_value_bytes(C)));
      break;
    }
    // For NULL the freshly cleared value, whose kind is Null, is already right.
    default: break;
  }
}

TQvDBValue TQvSQLiteDataSet::InternalGetValue(int AIndex) const {
  const auto K = static_cast<std::size_t>(AIndex);
  // Each column is fetched from SQLite at most once per row, and columns nobody asks for are not
  // fetched here.
  if (FStamp[K] != FStep) ReadColumn(K);
  return FRow[K];
}

const TQvDBValue* TQvSQLiteDataSet::InternalRowValues() const {
  // Completes the row, skipping what InternalGetValue has fetched already. The columns are in
  // field order, because InternalOpen adds one field per column.
  for (std::size_t K = 0; K < FRow.size(); ++K)
    if (FStamp[K] != FStep) ReadColumn(K);
  return FRow.data();
}

namespace {
// Names are quoted identifiers; values are always bound.
std::string Quote(std::string_view N) {
  std::string R = "\"";
  for (char C : N) {
    // A quote inside the name is doubled: a"b becomes "a""b".
    if (C == '"') R += '"';
    R += C;
  }
  return R + "\"";
}

// Binds by the kind the cell holds and not by the field's type; P counts from 1.
void BindCell(sqlite3* DB, sqlite3_stmt* S, int P, const TQvDBCell& C) {
  int R = SQLITE_OK;
  switch (C.Kind) {
    case TQvDBKind::Int: R = sqlite3_bind_int64(S, P, C.I); break;
    case TQvDBKind::Float: R = sqlite3_bind_double(S, P, C.D); break;
    case TQvDBKind::Text: R = sqlite3_bind_text64(S, P, C.S.data(), C.S.size(), SQLITE_TRANSIENT, SQLITE_UTF8); break;
    case TQvDBKind::Blob: R = sqlite3_bind_blob64(S, P, C.S.data(), C.S.size(), SQLITE_TRANSIENT); break;
    case TQvDBKind::Null: R = sqlite3_bind_null(S, P); break;
  }
  Check(DB, R);
}

bool SameCell(const TQvDBCell& A, const TQvDBCell& B) {
  // A different kind counts as a change, so integer 1 and text "1" are not the same. NaN compares
  // unequal to itself, so two NaNs are matched explicitly; otherwise such a column would look
  // edited each time.
  return A.Kind == B.Kind && A.I == B.I && (A.D == B.D || (A.D != A.D && B.D != B.D)) && A.S == B.S;
}
}  // namespace

// Writes only the changed columns. The row is found by its key columns if the query selects any,
// else by the old values of all columns that belong to FTable, for example UPDATE "T" SET "NAME" =
// ? WHERE rowid IN (SELECT rowid FROM "T" WHERE "ID" IS ? LIMIT 1).
void TQvSQLiteDataSet::InternalUpdate(const std::vector<TQvDBCell>& AOld, const std::vector<TQvDBCell>& ANew) {
  std::vector<std::size_t> Set, Where;
  bool HasKey = false;
  for (std::size_t I = 0; I < ANew.size(); ++I) HasKey = HasKey || (!FColumns[I].empty() && FKey[I]);
  for (std::size_t I = 0; I < ANew.size(); ++I) {
    if (FColumns[I].empty()) continue;
    if (!SameCell(AOld[I], ANew[I])) Set.push_back(I);
    if (!HasKey || FKey[I]) Where.push_back(I);
  }
  // An unchanged record needs no statement. Beyond this point at least one column belongs to the
  // table, so the WHERE list is not empty either.
  if (Set.empty()) return;
  if (FTable.empty()) throw EDatabaseError(GetName() + ": The query has no table to update");
  std::string SQL = "UPDATE " + Quote(FTable) + " SET ";
  for (std::size_t K = 0; K < Set.size(); ++K) SQL += (K ? ", " : "") + Quote(FColumns[Set[K]]) + " = ?";
  SQL += " WHERE rowid IN (SELECT rowid FROM " + Quote(FTable) + " WHERE ";
  // IS, unlike =, also matches when both sides are NULL, which old values may well be.
  for (std::size_t K = 0; K < Where.size(); ++K) SQL += (K ? " AND " : "") + Quote(FColumns[Where[K]]) + " IS ?";
  // Without a key several identical rows can match; the limit keeps the change to one of them.
  SQL += " LIMIT 1)";
  sqlite3* DB = sqlite3_db_handle(FStmt);
  TStmt S;
  Check(DB, sqlite3_prepare_v2(DB, SQL.data(), static_cast<int>(SQL.size()), &S.S, nullptr));
  int P = 1;
  // Parameters are numbered as the marks appear in the text: new values for SET first, then old
  // ones for WHERE. Using the old values there lets an edited key still find its row.
  for (std::size_t I : Set) BindCell(DB, S.S, P++, ANew[I]);
  for (std::size_t I : Where) BindCell(DB, S.S, P++, AOld[I]);
  Check(DB, sqlite3_step(S.S));
  // No row matched, so it was deleted or its compared columns changed since it was read.
  if (sqlite3_changes(DB) == 0) throw EDatabaseError(GetName() + ": Record not found or changed by another user");
}

void TQvSQLiteDataSet::InternalInsert(const std::vector<TQvDBCell>& ARecord) {
  if (FTable.empty()) throw EDatabaseError(GetName() + ": The query has no table to insert into");
  std::string Cols, Marks;
  std::vector<std::size_t> Used;
  for (std::size_t I = 0; I < ARecord.size(); ++I) {
    // Null cells are left out of the statement, so that column defaults and automatic keys take
    // effect.
    if (FColumns[I].empty() || ARecord[I].Kind == TQvDBKind::Null) continue;
    if (!Cols.empty()) {
      Cols += ", ";
      Marks += ", ";
    }
    Cols += Quote(FColumns[I]);
    Marks += "?";
    Used.push_back(I);
  }
  // Cells for ID (null) and NAME give INSERT INTO "T" ("NAME") VALUES (?). An empty column list is
  // not valid SQL, so a record without any value uses DEFAULT VALUES.
  std::string SQL = "INSERT INTO " + Quote(FTable) +
                    (Used.empty() ? std::string(" DEFAULT VALUES") : " (" + Cols + ") VALUES (" + Marks + ")");
  sqlite3* DB = sqlite3_db_handle(FStmt);
  TStmt S;
  Check(DB, sqlite3_prepare_v2(DB, SQL.data(), static_cast<int>(SQL.size()), &S.S, nullptr));
  int P = 1;
  for (std::size_t I : Used) BindCell(DB, S.S, P++, ARecord[I]);
  Check(DB, sqlite3_step(S.S));
}

namespace {
// The initializer of this constant registers the class under its name during static
// initialization, with TDataSet as its parent.
const TQvRegistration Registration([] {
  QvRegisterType<TQvSQLiteDataSet>("SQLiteDataSet.TQvSQLiteDataSet").Parent<TDataSet>();
});
}  // namespace

}  // namespace qv
