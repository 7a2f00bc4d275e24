// The text parser's skip loops beside plain byte loops doing the same scans, over a
// UTF-8 corpus: an XML file scanned for "<" (skip until one character) and for the
// markup stops "<", "&", quote (skip until a set), and a JSON file scanned for the string
// stops quote and backslash. Each scan counts the stops it finds, so both sides do the
// same work; the counts are checked to agree. Each stop is published to the optimiser on
// both sides, as a reader would act there.
#include "bench/BenchCorpus.h"
#include "Components/common/uQvTextParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace qv;

namespace {

using qvbench::DataDir;
using qvbench::ReadFile;

using qvbench::GenerateXML;

// A stand-in of the same shape when the corpus is absent: about 2 MB.
std::string GenerateJSON() {
  std::string S = "{\"statuses\":[";
  for (int I = 0; S.size() < 2'000'000; ++I) {
    if (I) S += ',';
    S += "{\"id\":" + std::to_string(1000000 + I) + ",\"text\":\"Caf\xC3\xA9 \\\"quoted\\\" text number " +
         std::to_string(I) + " with some words\",\"user\":{\"name\":\"n" + std::to_string(I) +
         "\",\"followers_count\":" + std::to_string(I * 3) + "}}";
  }
  return S + "]}";
}

const std::string& Corpus(bool XML) {
  static const std::string X = [] {
    std::string S = ReadFile(DataDir() + "/xml/nes96.xml");
    if (S.empty()) {
      std::fprintf(stderr, "xml/nes96.xml not found under %s: generated data\n", DataDir().c_str());
      S = GenerateXML();
    }
    return S;
  }();
  static const std::string J = [] {
    std::string S = ReadFile(DataDir() + "/json/twitter.json");
    if (S.empty()) {
      std::fprintf(stderr, "json/twitter.json not found under %s: generated data\n", DataDir().c_str());
      S = GenerateJSON();
    }
    return S;
  }();
  return XML ? X : J;
}

constexpr TQvCharSet cMarkupStops("<&\"");
constexpr TQvCharSet cStringStops("\"\\");

// -- plain byte loops --------------------------------------------------------------
std::size_t PlainUntilChar(const std::string& S, char C) {
  const char* P = S.data();
  const char* E = P + S.size();
  std::size_t N = 0;
  for (;;) {
    while (P != E && *P != C) ++P;
    if (P == E) break;
    // Publishing each stop keeps the compiler from fusing the scan into a byte count:
    // a reader acts at every stop, so the loop must stop there too.
    benchmark::DoNotOptimize(P);
    ++N;
    ++P;
  }
  return N;
}

std::size_t PlainUntilSet(const std::string& S, const char* Stops) {
  bool T[256] = {};
  for (const char* Q = Stops; *Q; ++Q) T[static_cast<unsigned char>(*Q)] = true;
  const char* P = S.data();
  const char* E = P + S.size();
  std::size_t N = 0;
  for (;;) {
    while (P != E && !T[static_cast<unsigned char>(*P)]) ++P;
    if (P == E) break;
    // Publishing each stop keeps the compiler from fusing the scan into a byte count:
    // a reader acts at every stop, so the loop must stop there too.
    benchmark::DoNotOptimize(P);
    ++N;
    ++P;
  }
  return N;
}

// -- the parser --------------------------------------------------------------------
std::size_t ParserUntilChar(const std::string& S, char C) {
  TQvTextParser P(S.data(), S.size(), 65001);
  std::size_t N = 0;
  for (;;) {
    P.SkipWhile(tpsUntilEqual, C);
    if (P.Eof()) break;
    const char* Stop = P.CurPtr();
    benchmark::DoNotOptimize(Stop);
    ++N;
    P.Next();
  }
  return N;
}

std::size_t ParserUntilSet(const std::string& S, const TQvCharSet& Set) {
  TQvTextParser P(S.data(), S.size(), 65001);
  std::size_t N = 0;
  for (;;) {
    P.SkipWhile(tpsUntilInSet, Set);
    if (P.Eof()) break;
    const char* Stop = P.CurPtr();
    benchmark::DoNotOptimize(Stop);
    ++N;
    P.Next();
  }
  return N;
}

template <class F>
void Run(benchmark::State& State, const std::string& S, F Scan) {
  std::size_t N = 0;
  for (auto _ : State) {
    N = Scan();
    benchmark::DoNotOptimize(N);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(S.size()));
  State.counters["stops"] = static_cast<double>(N);
}

void BM_Plain_XML_UntilLt(benchmark::State& St) {
  const auto& S = Corpus(true);
  Run(St, S, [&] { return PlainUntilChar(S, '<'); });
}
void BM_Parser_XML_UntilLt(benchmark::State& St) {
  const auto& S = Corpus(true);
  Run(St, S, [&] { return ParserUntilChar(S, '<'); });
}
void BM_Plain_XML_UntilMarkupSet(benchmark::State& St) {
  const auto& S = Corpus(true);
  Run(St, S, [&] { return PlainUntilSet(S, "<&\""); });
}
void BM_Parser_XML_UntilMarkupSet(benchmark::State& St) {
  const auto& S = Corpus(true);
  Run(St, S, [&] { return ParserUntilSet(S, cMarkupStops); });
}
void BM_Plain_JSON_UntilStringStop(benchmark::State& St) {
  const auto& S = Corpus(false);
  Run(St, S, [&] { return PlainUntilSet(S, "\"\\"); });
}
void BM_Parser_JSON_UntilStringStop(benchmark::State& St) {
  const auto& S = Corpus(false);
  Run(St, S, [&] { return ParserUntilSet(S, cStringStops); });
}

}  // namespace

BENCHMARK(BM_Plain_XML_UntilLt);
BENCHMARK(BM_Parser_XML_UntilLt);
BENCHMARK(BM_Plain_XML_UntilMarkupSet);
BENCHMARK(BM_Parser_XML_UntilMarkupSet);
BENCHMARK(BM_Plain_JSON_UntilStringStop);
BENCHMARK(BM_Parser_JSON_UntilStringStop);

int main(int argc, char** argv) {
  // Both sides must find the same stops, or the figures compare different work.
  const auto& X = Corpus(true);
  const auto& J = Corpus(false);
  if (PlainUntilChar(X, '<') != ParserUntilChar(X, '<') ||
      PlainUntilSet(X, "<&\"") != ParserUntilSet(X, cMarkupStops) ||
      PlainUntilSet(J, "\"\\") != ParserUntilSet(J, cStringStops)) {
    std::fprintf(stderr, "parser and plain loop disagree\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
