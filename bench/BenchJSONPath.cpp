// Path selection over loaded JSON documents: recursive descent and filters on the
// twitter and citm_catalog corpora. Each path-<query> run reports selections per second,
// the nodes each selection returns, and its time relative to loading the same document
// (load-<corpus>, measured in the same process), so the cost of a query reads against
// the cost of getting the tree in the first place. No peer library offers this dialect.
#include "bench/BenchCorpus.h"
#include "Components/xml/json/uQvJSON_Path.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace qv;

namespace {

using qvbench::DataDir;
using qvbench::ReadFile;

// Stand-ins of the same shape when the corpus is absent.
std::string GenerateTwitter() {
  std::string S = "{\"statuses\": [";
  for (int I = 0; I < 100; ++I) {
    if (I) S += ", ";
    S += "{\"id\": " + std::to_string(1000 + I) + ", \"text\": \"t" + std::to_string(I) +
         "\", \"retweet_count\": " + std::to_string(I % 4) + ", \"user\": {\"id\": " + std::to_string(I) +
         ", \"followers_count\": " + std::to_string(I * 50) +
         "}, \"entities\": {\"hashtags\": [], \"urls\": [{\"url\": \"u\", \"indices\": [1, 2]}]}}";
  }
  return S + "], \"search_metadata\": {\"count\": 100}}";
}

std::string GenerateCitm() {
  std::string S = "{\"events\": {";
  for (int I = 0; I < 200; ++I) {
    if (I) S += ", ";
    S += "\"" + std::to_string(I) + "\": {\"id\": " + std::to_string(I) + ", \"name\": \"e\", \"subTopicIds\": [1, 2]}";
  }
  S += "}, \"performances\": [";
  for (int I = 0; I < 243; ++I) {
    if (I) S += ", ";
    S += "{\"eventId\": " + std::to_string(I % 200) + ", \"id\": " + std::to_string(5000 + I) +
         ", \"prices\": [{\"amount\": " + std::to_string(I * 500) +
         ", \"seatCategoryId\": 1}], \"seatCategories\": [{\"areas\": [{\"areaId\": 1, \"blockIds\": []}]}]}";
  }
  return S + "]}";
}

const std::string& Corpus(const std::string& AName) {
  static std::map<std::string, std::string> Texts;
  auto It = Texts.find(AName);
  if (It != Texts.end()) return It->second;
  std::string S = ReadFile(DataDir() + "/json/" + AName + ".json");
  if (S.empty()) S = AName == "twitter" ? GenerateTwitter() : GenerateCitm();
  return Texts.emplace(AName, std::move(S)).first->second;
}

using TClock = std::chrono::steady_clock;

// Seconds per load of the corpus, measured right before the selections it is set against.
double LoadSeconds(const std::string& AName) {
  const std::string& Text = Corpus(AName);
  const int N = 10;
  const auto T0 = TClock::now();
  for (int I = 0; I < N; ++I) {
    IRef<TQvJSONDocument> Doc(TQvJSONDocument::CreateFromJSON(Text));
    benchmark::DoNotOptimize(Doc.get());
  }
  return std::chrono::duration<double>(TClock::now() - T0).count() / N;
}

void BM_Load(benchmark::State& State, const std::string& AName) {
  const std::string& Text = Corpus(AName);
  for (auto _ : State) {
    IRef<TQvJSONDocument> Doc(TQvJSONDocument::CreateFromJSON(Text));
    benchmark::DoNotOptimize(Doc.get());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

void BM_Path(benchmark::State& State, const std::string& AName, const std::string& APath) {
  const double Load = LoadSeconds(AName);
  IRef<TQvJSONDocument> Doc(TQvJSONDocument::CreateFromJSON(Corpus(AName)));
  int Selected = 0;
  const auto T0 = TClock::now();
  for (auto _ : State) {
    TQvJSONArray* L = QvJSONCreateNodeList(Doc.get(), APath, TQvJDOCSelectOptions{});
    Selected = L->Count();
    L->Free();
  }
  const double PerSelection = std::chrono::duration<double>(TClock::now() - T0).count() /
                              static_cast<double>(State.iterations());
  State.counters["selections/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  State.counters["nodes"] = Selected;
  State.counters["x_load"] = PerSelection / Load;
}

const char* const cTwitterQueries[] = {
    "$..id",
    "$.statuses[?(@.retweet_count >= 1)].id",
    "$.statuses[?(@.user.followers_count > 1000)].id",
};
const char* const cCitmQueries[] = {
    "$..id",
    "$.performances[?(@.eventId == 138586341)].id",
    "$..prices[?(@.amount > 50000)].seatCategoryId",
};

const bool GRegistered = [] {
  // path-<query>/<corpus>/qv, beside the loads of the same documents
  benchmark::RegisterBenchmark("path-load/twitter/qv", BM_Load, std::string("twitter"));
  for (const char* Q : cTwitterQueries)
    benchmark::RegisterBenchmark((std::string("path-") + Q + "/twitter/qv").c_str(), BM_Path, std::string("twitter"),
                                 std::string(Q));
  benchmark::RegisterBenchmark("path-load/citm_catalog/qv", BM_Load, std::string("citm_catalog"));
  for (const char* Q : cCitmQueries)
    benchmark::RegisterBenchmark((std::string("path-") + Q + "/citm_catalog/qv").c_str(), BM_Path,
                                 std::string("citm_catalog"), std::string(Q));
  return true;
}();

}  // namespace

