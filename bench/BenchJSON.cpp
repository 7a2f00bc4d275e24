// The JSON document beside RapidJSON and nlohmann-json over the JSON corpora (twitter,
// citm_catalog, canada) from $QV_BENCH_DATA/json (default ../shared/corpus/json); a
// generated document of the same shape stands in for a missing file. Operations: load a
// document from a UTF-8 buffer, write it compact, write it formatted. Benchmarks are
// named <operation>/<corpus>/<library> and report bytes of the corpus per second; a
// table of MB/s per operation, corpus and library is printed at the end.
#include "bench/BenchCorpus.h"
#include "Components/xml/json/uQvJSON.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

using namespace qv;

namespace {

using qvbench::DataDir;
using qvbench::ReadFile;

// Appends whole items until the text has reached 2,000,000 bytes, so the result runs a little past
// that size. The content depends on the counter alone, which makes every call return the same
// text.
std::string Generate() {
  std::string S = "{\"items\":[";
  for (int I = 0; S.size() < 2'000'000; ++I) {
    if (I) S += ',';
    // Item 1 gets the price 0.250000, since to_string prints six decimals. The two hex escapes are
    // the UTF-8 bytes of é, so loading and writing also meet non-ASCII text.
    S += "{\"id\":" + std::to_string(I) + ",\"name\":\"item " + std::to_string(I) +
         " caf\xC3\xA9\",\"tags\":[\"a\",\"b\"],\"price\":" + std::to_string(I * 0.25) +
         ",\"ok\":true,\"note\":null}";
  }
  return S + "]}";
}

// An empty read selects the generated text, which is then the same for all three corpus names. The
// returned reference stays valid while later names are added, because std::map does not move its
// elements.
const std::string& Corpus(const std::string& Name) {
  static std::map<std::string, std::string> Cache;
  auto It = Cache.find(Name);
  if (It != Cache.end()) return It->second;
  std::string S = ReadFile(DataDir() + "/json/" + Name + ".json");
  if (S.empty()) S = Generate();
  return Cache.emplace(Name, std::move(S)).first->second;
}

// operation -> corpus -> library -> MB/s
std::map<std::string, std::map<std::string, std::map<std::string, double>>> Table;

using TRun = std::function<std::size_t(const std::string&)>;

// Prepare runs before the clock starts, so its cost stays out of the result. Prepare and Run get
// the same cached text.
void Bench(benchmark::State& State, std::string Op, std::string CorpusName, std::string Library, TRun Prepare,
           TRun Run) {
  const std::string& Data = Corpus(CorpusName);
  Prepare(Data);
  std::size_t N = 0, Sink = 0;
  auto T0 = std::chrono::steady_clock::now();
  for (auto _ : State) {
    // Summing the results and handing the sum to DoNotOptimize keeps the compiler from dropping
    // the measured work.
    Sink += Run(Data);
    ++N;
  }
  const double Secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  benchmark::DoNotOptimize(Sink);
  State.SetBytesProcessed(static_cast<int64_t>(N * Data.size()));
  // Bytes are those of the input, for writes too: 100 runs over 2,000,000 bytes in 0.5 s give 400
  // MB/s. A later call with the same three keys overwrites the entry.
  if (Secs > 0) Table[Op][CorpusName][Library] = static_cast<double>(N) * Data.size() / Secs / 1e6;
}

// Documents loaded once for the write benchmarks.
TQvJSONDocument* QvDoc = nullptr;
rapidjson::Document* RjDoc = nullptr;
nlohmann::json* NlDoc = nullptr;

std::size_t NoPrepare(const std::string&) { return 0; }

// Must run before WriteQv, which dereferences QvDoc unchecked. Deleting the previous document
// first also works on the first call, when the pointer is null.
std::size_t PrepareQv(const std::string& D) {
  delete QvDoc;
  QvDoc = new TQvJSONDocument;
  QvDoc->SetAsJSON(D);
  return 0;
}
std::size_t PrepareRj(const std::string& D) {
  delete RjDoc;
  RjDoc = new rapidjson::Document;
  RjDoc->Parse(D.data(), D.size());
  return 0;
}
std::size_t PrepareNl(const std::string& D) {
  delete NlDoc;
  NlDoc = new nlohmann::json(nlohmann::json::parse(D));
  return 0;
}

// The document is a local, so each timed load includes freeing the tree again. The other two
// loaders do the same.
std::size_t LoadQv(const std::string& D) {
  TQvJSONDocument Doc;
  Doc.SetAsJSON(D);
  return Doc.Children().size();
}
std::size_t LoadRj(const std::string& D) {
  rapidjson::Document Doc;
  Doc.Parse(D.data(), D.size());
  return Doc.HasParseError() ? 0 : 1;
}
std::size_t LoadNl(const std::string& D) {
  nlohmann::json J = nlohmann::json::parse(D);
  return J.size();
}

std::size_t WriteQv(bool AFormatted) { return QvDoc->SaveToString(AFormatted).size(); }
// Accept is a template on the handler type and the writers' methods are not virtual, so each style
// needs its own branch.
std::size_t WriteRj(bool AFormatted) {
  rapidjson::StringBuffer B;
  if (AFormatted) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> W(B);
    RjDoc->Accept(W);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> W(B);
    RjDoc->Accept(W);
  }
  return B.GetSize();
}
// An indent of -1 selects single-line output, 2 a line per value with two spaces per level.
std::size_t WriteNl(bool AFormatted) { return NlDoc->dump(AFormatted ? 2 : -1).size(); }

// The initializer runs before main, so the benchmarks are registered by the time main starts them.
const int Registered = [] {
  for (const char* C : {"twitter", "citm_catalog", "canada"}) {
    const std::string Cs = C;
    auto Reg = [&](const std::string& Op, const std::string& Lib, TRun Prepare, TRun Run) {
      benchmark::RegisterBenchmark((Op + "/" + Cs + "/" + Lib).c_str(), Bench, Op, Cs, Lib, Prepare, Run);
    };
    Reg("load", "qv", NoPrepare, LoadQv);
    Reg("load", "rapidjson", NoPrepare, LoadRj);
    Reg("load", "nlohmann", NoPrepare, LoadNl);
    // The lambda ignores the text it is passed: the document comes from the global that the
    // Prepare step filled.
    Reg("write", "qv", PrepareQv, [](const std::string&) { return WriteQv(false); });
    Reg("write", "rapidjson", PrepareRj, [](const std::string&) { return WriteRj(false); });
    Reg("write", "nlohmann", PrepareNl, [](const std::string&) { return WriteNl(false); });
    Reg("formatted", "qv", PrepareQv, [](const std::string&) { return WriteQv(true); });
    Reg("formatted", "rapidjson", PrepareRj, [](const std::string&) { return WriteRj(true); });
    Reg("formatted", "nlohmann", PrepareNl, [](const std::string&) { return WriteNl(true); });
  }
  return 0;
}();

}  // namespace

int main(int Argc, char** Argv) {
  benchmark::Initialize(&Argc, Argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-10s %-14s %10s %10s %10s %8s %8s\n", "operation", "corpus", "qv MB/s", "rapidjson", "nlohmann",
              "qv/rj", "qv/nl");
  // Indexing Libs with a library that did not run, for example because of a filter, inserts 0,
  // hence the guards on the ratios. A ratio above 1 means qv was faster.
  for (auto& [Op, Corpora] : Table)
    for (auto& [CorpusName, Libs] : Corpora) {
      const double Qv = Libs["qv"], Rj = Libs["rapidjson"], Nl = Libs["nlohmann"];
      std::printf("%-10s %-14s %10.1f %10.1f %10.1f %8.2f %8.2f\n", Op.c_str(), CorpusName.c_str(), Qv, Rj, Nl,
                  Rj > 0 ? Qv / Rj : 0.0, Nl > 0 ? Qv / Nl : 0.0);
    }
  delete QvDoc;
  delete RjDoc;
  delete NlDoc;
  return 0;
}
