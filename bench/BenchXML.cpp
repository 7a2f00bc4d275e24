// The SAX reader beside expat and libxml2's SAX2 parser, each with handlers that do
// nothing, over the XML corpora (nes96, twitter, citm_catalog) from $QV_BENCH_DATA/xml
// (default ../shared/corpus/xml); a generated document of the same shape stands in for
// a missing file. Benchmarks are named sax/<corpus>/<library> and report bytes per
// second; a table of MB/s per corpus and parser is printed at the end.
#include "bench/BenchCorpus.h"
#include "Components/xml/sax/uQvSAX.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;

namespace {


// Times three SAX parsers on the same in-memory bytes and holds the program's main. Registered
// adds one benchmark per corpus and parser during static initialization, each with a runner
// function that parses a whole document and returns whether it succeeded. Bench tries the runner
// once, times it, and leaves MB/s in Table, which main prints after all benchmarks have run.
// XPathSetup adds its benchmarks from main, so it has to come before RunSpecifiedBenchmarks, and
// its report comes after.
const std::string& Corpus(const std::string& Name) { return qvbench::XMLCorpus(Name); }

// -- qv --------------------------------------------------------------------------------
class TNullHandler : public TInterfacedObject,
                     public virtual IQvSAXContentHandler,
                     public virtual IQvSAXErrorHandler {
public:
  // The only instance is a static inside RunQv, so nothing may delete it; automatic destruction is
  // switched off before the reader gets a pointer to it.
  TNullHandler() { SetAutoDestroy(false); }
  void SetDocumentLocator(IQvSAXLocator*) override {}
  void Characters(std::string_view) override {}
  void EndDocument() override {}
  void EndElement(std::string_view, std::string_view, std::string_view) override {}
  void EndPrefixMapping(std::string_view) override {}
  void IgnorableWhitespace(std::string_view) override {}
  void ProcessingInstruction(std::string_view, std::string_view) override {}
  void SkippedEntity(std::string_view) override {}
  void StartDocument() override {}
  void StartElement(std::string_view, std::string_view, std::string_view, IQvSAXAttributes*) override {}
  void StartPrefixMapping(std::string_view, std::string_view) override {}
  void Warning(IQvSAXLocator*, std::string_view) override {}
  void Error(IQvSAXLocator*, std::string_view) override {}
  void FatalError(IQvSAXLocator*, std::string_view) override {}
};

// Builds a new reader on each call, so its setup is part of the measured time, as it is for the
// other two runners. Only an exception derived from std::exception makes the result false; the
// handler's error callbacks are empty and do not affect it.
bool RunQv(const std::string& Data) {
  static TNullHandler Handler;
  TQvSAXXMLReader Reader;
  Reader.SetContentHandler(&Handler);
  Reader.SetErrorHandler(&Handler);
  try {
    Reader.ParseBuffer(Data.data(), Data.size(), 65001, "");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// -- expat -----------------------------------------------------------------------------
void XMLCALL ExpatStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ExpatEnd(void*, const XML_Char*) {}
void XMLCALL ExpatText(void*, const XML_Char*, int) {}

// A parser that has received its final chunk cannot take another document without a reset, so each
// call creates and frees its own.
bool RunExpat(const std::string& Data) {
  XML_Parser P = XML_ParserCreate(nullptr);
  XML_SetElementHandler(P, ExpatStart, ExpatEnd);
  XML_SetCharacterDataHandler(P, ExpatText);
  // The last argument marks this chunk as the final one, so elements still open at the end count
  // as an error. The length is an int, which limits a corpus to what an int can hold.
  bool Ok = XML_Parse(P, Data.data(), static_cast<int>(Data.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(P);
  return Ok;
}

// -- libxml2 SAX2 ------------------------------------------------------------------------
void Lx2Start(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
              const xmlChar**) {}
void Lx2End(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void Lx2Text(void*, const xmlChar*, int) {}

bool RunLibxml2(const std::string& Data) {
  // Zeroed so that the callbacks not set below are null; libxml2 then builds no element tree and
  // only the three empty handlers are called.
  xmlSAXHandler H{};
  // Without this mark libxml2 takes the struct for a SAX1 handler and does not call the two
  // namespace-aware element callbacks.
  H.initialized = XML_SAX2_MAGIC;
  H.startElementNs = Lx2Start;
  H.endElementNs = Lx2End;
  H.characters = Lx2Text;
  xmlParserCtxtPtr Ctx = xmlCreatePushParserCtxt(&H, nullptr, nullptr, 0, nullptr);
  // The product with 0 adds no flag, so only XML_PARSE_NONET is set and entity substitution stays
  // off.
  xmlCtxtUseOptions(Ctx, XML_PARSE_NONET | XML_PARSE_NOENT * 0);
  bool Ok = xmlParseChunk(Ctx, Data.data(), static_cast<int>(Data.size()), 1) == 0;
  xmlFreeParserCtxt(Ctx);
  return Ok;
}

using TRunner = bool (*)(const std::string&);
// Sorted by key, so the report lists citm_catalog, nes96, twitter, whatever the order of
// registration.
std::map<std::string, std::map<std::string, double>> Table;  // corpus -> library -> MB/s

void Bench(benchmark::State& State, std::string CorpusName, std::string Library, TRunner Run) {
  const std::string& Data = Corpus(CorpusName);
  // One untimed parse first: a parser that rejects the corpus is reported as an error, and its
  // Table entry stays unset.
  if (!Run(Data)) {
    State.SkipWithError("parse failed");
    return;
  }
  // The library calls Bench again with growing iteration counts, so the rate is taken here by wall
  // clock and each call overwrites the entry of the one before.
  auto T0 = std::chrono::steady_clock::now();
  std::int64_t N = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Run(Data));
    ++N;
  }
  double Secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  State.SetBytesProcessed(N * static_cast<std::int64_t>(Data.size()));
  // Decimal megabytes: 200 passes over 1,500,000 bytes in 0.5 s give 600 MB/s.
  if (Secs > 0) Table[CorpusName][Library] = static_cast<double>(N) * Data.size() / Secs / 1e6;
}

// The lambda runs before main, so these benchmarks are already known when the command line is
// read.
const int Registered = [] {
  for (const char* C : {"nes96", "twitter", "citm_catalog"}) {
    benchmark::RegisterBenchmark((std::string("sax/") + C + "/qv").c_str(), Bench, C, "qv", &RunQv);
    benchmark::RegisterBenchmark((std::string("sax/") + C + "/expat").c_str(), Bench, C, "expat", &RunExpat);
    benchmark::RegisterBenchmark((std::string("sax/") + C + "/libxml2").c_str(), Bench, C, "libxml2", &RunLibxml2);
  }
  return 0;
}();

}  // namespace

namespace qvbench {
// Defined in other sources of this program, so they are declared outside the unnamed namespace to
// have external linkage.
void DOMLoadSetup();
void DOMLoadReport();
void XPathSetup();
void XPathReport();
}  // namespace qvbench

// One program for the XML operations: SAX parse, document load and compact write, and
// path queries, each beside the peers in the same run.
int main(int Argc, char** Argv) {
  qvbench::DOMLoadSetup();
  qvbench::XPathSetup();
  benchmark::Initialize(&Argc, Argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-14s %10s %10s %10s %8s\n", "corpus", "qv MB/s", "expat", "libxml2", "qv/expat");
  for (auto& [CorpusName, Libs] : Table) {
    // operator[] inserts 0 for a parser that was filtered out or failed, which prints as 0.0; the
    // check on Ex keeps the ratio from dividing by that 0.
    double Qv = Libs["qv"], Ex = Libs["expat"], Lx = Libs["libxml2"];
    std::printf("%-14s %10.1f %10.1f %10.1f %8.2f\n", CorpusName.c_str(), Qv, Ex, Lx, Ex > 0 ? Qv / Ex : 0.0);
  }
  qvbench::DOMLoadReport();
  qvbench::XPathReport();
  // Frees libxml2's global state, so it comes after the last use of the library.
  xmlCleanupParser();
  return 0;
}
