// Dataset writers over a 100,000-row SQLite table with ten columns of mixed types:
// packet/xml/json (ours, through the dataset) beside sqlite3 -json style output of the
// same query written with nlohmann-json and with a hand-written RapidJSON writer, and the
// ADO path (recordset saved as a TableGram stream and parsed) as ado_packet/ado_json.
// Rows per second are reported as items.
#include "Components/xmldb/uQvADOSerializer.h"
#include "Components/xmldb/uQvDatasetSerializer.h"
#include "Platform/db/SQLiteDataSet.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

using namespace qv;

namespace {

constexpr int cRows = 100000;
const char* const cQuery = "SELECT * FROM t";

struct TBenchDB {
  std::string Path;
  TQvSQLiteConnection Conn{nullptr};
  TBenchDB() {
    Path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv_bench_dataset.db";
    // A file left by an earlier run would make CREATE TABLE fail.
    std::remove(Path.c_str());
    Conn.Open(Path);
    // The script leaves a transaction open for the inserts that follow; committing each of the
    // 100,000 rows by itself would make the setup far slower.
    Conn.ExecScript(
        "CREATE TABLE t (id INTEGER, name VARCHAR(40), price CURRENCY, qty SMALLINT, ratio REAL, big BIGINT,"
        " flag BOOLEAN, created DATETIME, note TEXT, code CHAR(4));"
        "BEGIN;");
    for (int I = 0; I < cRows; ++I) {
      std::vector<Variant> P = {
          Variant(I),
          Variant("Customer " + std::to_string(I * 7919 % 100000) + (I % 10 == 0 ? " & \"Sons\"" : "")),
          Variant((I % 100000) / 100.0),
          Variant(I % 500),
          Variant(I / 3.0),
          Variant(static_cast<long long>(I) * 1000003LL),
          Variant(I % 2 == 0),
          Variant("2024-0" + std::to_string(1 + I % 9) + "-1" + std::to_string(I % 10) + " 12:34:56"),
          I % 5 == 0 ? Null() : Variant("note <" + std::to_string(I) + "> caf\xC3\xA9"),
          Variant(std::string(1, static_cast<char>('A' + I % 26)) + "X")};
      Conn.ExecSQL("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", P);
    }
    Conn.ExecScript("COMMIT;");
  }
  // The connection is closed before its file is removed.
  ~TBenchDB() {
    Conn.Close();
    std::remove(Path.c_str());
  }
};

// The table is filled on the first call. The benchmarks make that call ahead of their timing
// loops, so the setup is not measured.
TBenchDB& DB() {
  static TBenchDB D;
  return D;
}

// One writer of the registry over the query: the dataset path (TQvSQLiteDataSet) or the
// ADO path (TADODataSet, whose recordset is saved and parsed in each run).
template <class TData, class TEx>
void Run(benchmark::State& S, TQvSerializeFormat AFormat) {
  TData D(nullptr);
  D.SetConnection(&DB().Conn);
  D.SetSQL(cQuery);
  TMemoryStream Out;
  for (auto _ : S) {
    // Emptying the stream makes each run write from the start, so that after the loop it holds
    // exactly one output, whose size stands for every run in the byte count.
    Out.SetSize(0);
    TQvSerializerPtr Ser = QvCreateSerializer(AFormat, TValue::FromObject(&D));
    // If the serializer is not a TEx the cast gives null and the setting is silently skipped, so
    // TEx has to fit TData and the format.
    if (auto* Ex = dynamic_cast<TEx*>(Ser.get())) Ex->SetSerializeFieldInfo(false);
    Ser->Serialize(&Out);
    benchmark::DoNotOptimize(Out.Memory());
  }
  S.SetItemsProcessed(S.iterations() * cRows);
  S.SetBytesProcessed(S.iterations() * Out.GetSize());
}

// Pairs the dataset class with the serializer class that Run casts to; OursADO does the same for
// the ADO path.
void Ours(benchmark::State& S, TQvSerializeFormat AFormat) { Run<TQvSQLiteDataSet, TQvDatasetSerializerEx>(S, AFormat); }
void OursADO(benchmark::State& S, TQvSerializeFormat AFormat) { Run<TADODataSet, TQvADODatasetSerializerEx>(S, AFormat); }

void BM_ADOPacket(benchmark::State& S) { OursADO(S, sfDataPacket); }
void BM_ADOJSON(benchmark::State& S) { OursADO(S, sfJSON); }
void BM_Packet(benchmark::State& S) { Ours(S, sfDataPacket); }
void BM_XML(benchmark::State& S) { Ours(S, sfXML); }
void BM_JSON(benchmark::State& S) { Ours(S, sfJSON); }

// sqlite3 -json style: an array of objects, NULLs as null.
void BM_RapidJSON(benchmark::State& S) {
  sqlite3* H = DB().Conn.Handle();
  sqlite3_stmt* St = nullptr;
  // Prepared once outside the loop; each run only rewinds it with sqlite3_reset, so parsing the
  // SQL is not timed.
  sqlite3_prepare_v2(H, cQuery, -1, &St, nullptr);
  rapidjson::StringBuffer Buf;
  for (auto _ : S) {
    Buf.Clear();
    // A writer keeps the nesting state of one document, so each run takes a new one, while Clear
    // lets the buffer keep its memory.
    rapidjson::Writer<rapidjson::StringBuffer> W(Buf);
    sqlite3_reset(St);
    int N = sqlite3_column_count(St);
    W.StartArray();
    while (sqlite3_step(St) == SQLITE_ROW) {
      W.StartObject();
      for (int I = 0; I < N; ++I) {
        W.Key(sqlite3_column_name(St, I));
        // The type is that of the value in this row, not the declared one: note is text in row 1
        // and null in row 5.
        switch (sqlite3_column_type(St, I)) {
          case SQLITE_INTEGER: W.Int64(sqlite3_column_int64(St, I)); break;
          case SQLITE_FLOAT: W.Double(sqlite3_column_double(St, I)); break;
          case SQLITE_NULL: W.Null(); break;
          default:
            W.String(reinterpret_cast<const char*>(sqlite3_column_text(St, I)),
                     static_cast<rapidjson::SizeType>(sqlite3_column_bytes(St, I)));
        }
      }
      W.EndObject();
    }
    W.EndArray();
    benchmark::DoNotOptimize(Buf.GetString());
  }
  S.SetItemsProcessed(S.iterations() * cRows);
  S.SetBytesProcessed(S.iterations() * static_cast<int64_t>(Buf.GetSize()));
  // SQLite refuses to close a connection with open statements, so this must happen before TBenchDB
  // closes it at exit.
  sqlite3_finalize(St);
}

// Unlike the RapidJSON case, this builds the whole result as a tree in memory and turns it into
// text at the end. The default object type sorts its keys, so each row starts with "big" and not
// with "id".
void BM_Nlohmann(benchmark::State& S) {
  sqlite3* H = DB().Conn.Handle();
  sqlite3_stmt* St = nullptr;
  sqlite3_prepare_v2(H, cQuery, -1, &St, nullptr);
  std::string Text;
  for (auto _ : S) {
    sqlite3_reset(St);
    int N = sqlite3_column_count(St);
    nlohmann::json A = nlohmann::json::array();
    while (sqlite3_step(St) == SQLITE_ROW) {
      nlohmann::json O = nlohmann::json::object();
      for (int I = 0; I < N; ++I) {
        const char* K = sqlite3_column_name(St, I);
        switch (sqlite3_column_type(St, I)) {
          case SQLITE_INTEGER: O[K] = sqlite3_column_int64(St, I); break;
          case SQLITE_FLOAT: O[K] = sqlite3_column_double(St, I); break;
          case SQLITE_NULL: O[K] = nullptr; break;
          default:
            // The text is copied because SQLite's pointer is valid only until the next step or
            // reset.
            O[K] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(St, I)),
                               static_cast<std::size_t>(sqlite3_column_bytes(St, I)));
        }
      }
      // Moving the row avoids a deep copy of its ten members.
      A.push_back(std::move(O));
    }
    Text = A.dump();
    benchmark::DoNotOptimize(Text.data());
  }
  S.SetItemsProcessed(S.iterations() * cRows);
  S.SetBytesProcessed(S.iterations() * static_cast<int64_t>(Text.size()));
  sqlite3_finalize(St);
}

}  // namespace

// The last part of a name tells the writer, so the three json/rows100k lines compare directly.
BENCHMARK(BM_Packet)->Name("packet/rows100k/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XML)->Name("xml/rows100k/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSON)->Name("json/rows100k/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ADOPacket)->Name("ado_packet/rows100k/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ADOJSON)->Name("ado_json/rows100k/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJSON)->Name("json/rows100k/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann)->Name("json/rows100k/nlohmann")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
