// Datasets over SQLite: a connection to a database file (or ":memory:") and a dataset that
// runs one query with bound parameters and reads its rows as they come.
//
// Declared column types map to field types: INTEGER/INT/BIGINT/INT8 ftLargeint (SQLite's
// integers are 64-bit), MEDIUMINT/INT4 ftInteger, SMALLINT/INT2/TINYINT ftSmallint,
// BOOLEAN/BOOL/BIT ftBoolean, REAL/DOUBLE/FLOAT ftFloat, NUMERIC(p,s)/DECIMAL(p,s) ftBCD
// (Precision p, Size s; default 18,0), CURRENCY/MONEY ftCurrency, DATE ftDate, TIME
// ftTime, DATETIME/TIMESTAMP ftDateTime, VARCHAR(n) ftString, NVARCHAR(n) ftWideString
// (Size n, default 255), CHAR(n)/NCHAR(n) ftFixedChar (FixedChar, default 1), TEXT/CLOB
// ftMemo, BLOB/BINARY(n)/VARBINARY(n)/IMAGE/BYTEA/RAW ftBlob, GUID/UUID ftGuid; an
// AUTOINCREMENT key ftAutoInc. Other names follow SQLite's affinity rules. A computed
// column (no declared type) is typed from the storage classes of all its values
// (QvSQLiteComputedType; Open runs a read-only query once more for that, a statement
// that writes is typed from its first row) and is read-only. A column's Origin is "table.column" and NOT
// NULL makes it Required.
#pragma once

#include "Platform/db/DB.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qv {

/// Raised for every SQLite failure, with SQLite's message and result code.
class EQvSQLiteError : public EDatabaseError {
public:
  EQvSQLiteError(std::string AMessage, int ACode) : EDatabaseError(std::move(AMessage)), FErrorCode(ACode) {}
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

/// One open database. Statements take their parameters bound, never spliced into the SQL.
/// A connection and its datasets belong to one thread at a time (SQLite's multi-thread
/// mode: no lock per call).
class TQvSQLiteConnection : public TComponent {
public:
  explicit TQvSQLiteConnection(TComponent* AOwner);
  ~TQvSQLiteConnection() override;

  /// Opens (creating) the file, or a private in-memory database for ":memory:".
  void Open(std::string_view ADatabaseName);
  void Close() noexcept;
  [[nodiscard]] bool Connected() const noexcept { return FDB != nullptr; }
  [[nodiscard]] sqlite3* Handle() const;

  /// Runs one statement with the parameters bound in order (?1, ?2 ... or named ones by
  /// position); answers the number of rows changed.
  int ExecSQL(std::string_view ASQL, std::span<const Variant> AParams = {});
  /// Runs statements separated by ";" that take no parameters (schema scripts).
  void ExecScript(std::string_view ASQL);
  /// The rowid of the last insert.
  [[nodiscard]] Int64 LastInsertRowId() const;

private:
  sqlite3* FDB = nullptr;
};

/// Binds AValue to parameter AIndex (1-based) of AStmt by its Variant type: integers and
/// Booleans as integers, floats and Currency as reals, dates as ISO text, byte arrays as
/// blobs, Null and Empty as NULL, the rest as text.
void QvSQLiteBind(sqlite3_stmt* AStmt, int AIndex, const Variant& AValue);

/// A dataset over one query. Open prepares and runs the query; the rows are read as the
/// dataset moves (First runs the query again). Insert/Post write a new row into the table
/// the columns come from (an INSERT with bound values); the open query does not show it
/// until the dataset is opened again. Edit/Post write the current row back (an UPDATE with
/// bound values); the dataset shows the posted values until it moves.
class TQvSQLiteDataSet : public TDataSet {
public:
  explicit TQvSQLiteDataSet(TComponent* AOwner);
  ~TQvSQLiteDataSet() override;

  /// The connection to use (not owned). Without one, DatabaseName is opened on Open.
  void SetConnection(TQvSQLiteConnection* AConnection) { FConnection = AConnection; }
  [[nodiscard]] TQvSQLiteConnection* Connection() const noexcept { return FConnection; }
  void SetDatabaseName(std::string_view AName) { FDatabaseName = AName; }
  [[nodiscard]] const std::string& SQL() const noexcept { return FSQL; }
  void SetSQL(std::string_view ASQL) { FSQL = ASQL; }
  /// Parameter values, bound in order when the query runs.
  std::vector<Variant> Params;

protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalNext() override;
  [[nodiscard]] TQvDBValue InternalGetValue(int AIndex) const override;
  [[nodiscard]] const TQvDBValue* InternalRowValues() const override;
  void InternalInsert(const std::vector<TQvDBCell>& ARecord) override;
  /// An UPDATE of the changed columns of the one row that matches the old values of the
  /// key columns (all columns when the query shows no primary key), values bound.
  void InternalUpdate(const std::vector<TQvDBCell>& AOld, const std::vector<TQvDBCell>& ANew) override;

private:
  bool Step();
  void ReadColumn(std::size_t AIndex) const;
  // The current row's values, read once per row (the views stay valid until the next step).
  mutable std::vector<TQvDBValue> FRow;
  mutable std::vector<std::uint32_t> FStamp;  // FRow[i] is good when FStamp[i] == FStep
  std::uint32_t FStep = 1;
  TQvSQLiteConnection* FConnection = nullptr;
  std::unique_ptr<TQvSQLiteConnection> FOwnConnection;
  std::string FDatabaseName;
  std::string FSQL;
  sqlite3_stmt* FStmt = nullptr;
  bool FStarted = false;  // the statement has been stepped once since the last reset
  std::string FTable;     // where inserted rows go
  std::vector<std::string> FColumns;  // table column of each field; empty for computed ones
  std::vector<bool> FKey;             // the column is part of the table's primary key
};

/// The field type, size and precision of a declared SQLite column type (see the file
/// comment); AAutoInc marks an AUTOINCREMENT key.
void QvSQLiteMapDeclType(std::string_view ADeclType, bool AAutoInc, TFieldType& AType, int& ASize, int& APrecision);
/// The field type of a column without a declared type, from the set of SQLite storage
/// classes its values have (bit 1 << SQLITE_INTEGER and so on, nulls left out): only
/// integers ftLargeint, integers and reals ftFloat, any blob ftBlob, any text (or no value
/// at all) ftMemo. No value is rounded on the way.
[[nodiscard]] TFieldType QvSQLiteComputedType(unsigned AClasses) noexcept;

}  // namespace qv
