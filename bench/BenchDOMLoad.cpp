// Document load from a UTF-8 buffer and compact write to memory, beside pugixml
// (load_buffer; save with format_raw to a string) and libxml2 (xmlReadMemory,
// xmlDocDumpMemory), over the XML corpora
// (nes96, twitter, citm_catalog) from $QV_BENCH_DATA/xml (default ../shared/corpus/xml);
// a generated document of the same shape stands in for a missing file. Benchmarks are
// named dom/<operation>/<corpus>/<library>. At the end a table gives MB/s of input per
// operation and the heap that one loaded document holds, in MB per MB of input. The heap
// is measured with mallinfo2 in a child process per library and corpus, before any
// timed run, so that no allocator cache of an earlier load hides a document's memory.
#include "bench/BenchCorpus.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using namespace qv;

namespace {


const std::string& Corpus(const std::string& Name) { return qvbench::XMLCorpus(Name); }

struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};

// One library: load the buffer into a document it keeps, write it compact, drop it.
struct TLibrary {
  virtual ~TLibrary() = default;
  virtual bool Load(const std::string& AData) = 0;
  virtual std::size_t WriteCompact() = 0;
  virtual void Drop() = 0;
};

struct TQvLib : TLibrary {
  std::unique_ptr<TQvDOMDocument, TFree> Doc;
  bool Load(const std::string& AData) override {
    Doc.reset(new TQvDOMDocument);
    try {
      QvDOMLoadDocumentXML(Doc.get(), AData);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "qv: %s\n", E.what());
      return false;
    }
    return true;
  }
  std::size_t WriteCompact() override { return QvDOMGetXML(Doc.get(), false).size(); }
  void Drop() override { Doc.reset(); }
};

struct TPugiLib : TLibrary {
  std::unique_ptr<pugi::xml_document> Doc;
  struct TWriter : pugi::xml_writer {
    std::string Out;
    void write(const void* D, std::size_t N) override { Out.append(static_cast<const char*>(D), N); }
  };
  bool Load(const std::string& AData) override {
    Doc = std::make_unique<pugi::xml_document>();
    return static_cast<bool>(Doc->load_buffer(AData.data(), AData.size()));
  }
  std::size_t WriteCompact() override {
    TWriter W;
    Doc->save(W, "", pugi::format_raw);
    return W.Out.size();
  }
  void Drop() override { Doc.reset(); }
};

struct TLibxml2Lib : TLibrary {
  xmlDocPtr Doc = nullptr;
  bool Load(const std::string& AData) override {
    Drop();
    Doc = xmlReadMemory(AData.data(), static_cast<int>(AData.size()), nullptr, nullptr, XML_PARSE_NONET);
    return Doc != nullptr;
  }
  std::size_t WriteCompact() override {
    xmlChar* Mem = nullptr;
    int Size = 0;
    xmlDocDumpMemory(Doc, &Mem, &Size);
    xmlFree(Mem);
    return static_cast<std::size_t>(Size);
  }
  void Drop() override {
    if (Doc) xmlFreeDoc(Doc);
    Doc = nullptr;
  }
  ~TLibxml2Lib() override { Drop(); }
};

std::unique_ptr<TLibrary> MakeLib(const std::string& AName) {
  if (AName == "qv") return std::make_unique<TQvLib>();
  if (AName == "pugixml") return std::make_unique<TPugiLib>();
  return std::make_unique<TLibxml2Lib>();
}

std::map<std::string, std::map<std::string, std::map<std::string, double>>> Table;  // op -> corpus -> lib -> MB/s
std::map<std::string, std::map<std::string, double>> Memory;  // corpus -> lib -> MB per MB

void Record(benchmark::State& State, const std::string& AOp, const std::string& ACorpus, const std::string& ALib,
            std::int64_t AIterations, double ASecs, std::size_t ABytes) {
  State.SetBytesProcessed(AIterations * static_cast<std::int64_t>(ABytes));
  if (ASecs > 0) Table[AOp][ACorpus][ALib] = static_cast<double>(AIterations) * ABytes / ASecs / 1e6;
}

void BenchLoad(benchmark::State& State, std::string ACorpus, std::string ALib) {
  const std::string& Data = Corpus(ACorpus);
  auto L = MakeLib(ALib);
  if (!L->Load(Data)) {
    State.SkipWithError("load failed");
    return;
  }
  L->Drop();
  auto T0 = std::chrono::steady_clock::now();
  std::int64_t N = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(L->Load(Data));
    L->Drop();
    ++N;
  }
  Record(State, "load", ACorpus, ALib, N, std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count(),
         Data.size());
}

void BenchWrite(benchmark::State& State, std::string ACorpus, std::string ALib) {
  const std::string& Data = Corpus(ACorpus);
  auto L = MakeLib(ALib);
  if (!L->Load(Data)) {
    State.SkipWithError("load failed");
    return;
  }
  auto T0 = std::chrono::steady_clock::now();
  std::int64_t N = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(L->WriteCompact());
    ++N;
  }
  // Throughput counts the input's bytes, so that load and write compare per document.
  Record(State, "write_compact", ACorpus, ALib, N,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count(), Data.size());
}

const char* const cLibraries[] = {"qv", "pugixml", "libxml2"};
const char* const cCorpora[] = {"nes96", "twitter", "citm_catalog"};

std::size_t HeapInUse() {
  struct mallinfo2 M = mallinfo2();
  return M.uordblks + M.hblkhd;
}

// Heap held by one loaded document, measured in a child so that each library starts
// from the same clean heap; -1 when the load failed.
double HeapPerMB(const std::string& ACorpus, const std::string& ALib) {
  const std::string& Data = Corpus(ACorpus);
  int Pipe[2];
  if (pipe(Pipe) != 0) return -1;
  pid_t Pid = fork();
  if (Pid == 0) {
    close(Pipe[0]);
    auto L = MakeLib(ALib);
    const std::size_t Before = HeapInUse();
    double R = L->Load(Data) ? static_cast<double>(HeapInUse() - Before) / static_cast<double>(Data.size()) : -1;
    (void)!write(Pipe[1], &R, sizeof R);
    _exit(0);
  }
  close(Pipe[1]);
  double R = -1;
  if (Pid < 0 || read(Pipe[0], &R, sizeof R) != sizeof R) R = -1;
  close(Pipe[0]);
  if (Pid > 0) waitpid(Pid, nullptr, 0);
  return R;
}

std::string Name(const char* AOp, const char* ACorpus, const char* ALib) {
  std::string N;
  N += AOp;
  N += '/';
  N += ACorpus;
  N += '/';
  N += ALib;
  return N;
}

const int Registered = [] {
  for (const char* Lib : cLibraries)
    for (const char* C : cCorpora) {
      benchmark::RegisterBenchmark(Name("load", C, Lib).c_str(), BenchLoad, C, Lib);
      benchmark::RegisterBenchmark(Name("write_compact", C, Lib).c_str(), BenchWrite, C, Lib);
    }
  return 0;
}();

}  // namespace

namespace qvbench {
// Measured before the timed runs, in fresh children.
void DOMLoadSetup() {
  for (const char* C : cCorpora)
    for (const char* Lib : cLibraries) Memory[C][Lib] = HeapPerMB(C, Lib);
}

void DOMLoadReport() {
  for (auto& [Op, Corpora] : Table) {
    std::printf("\n%-14s %-14s %10s %10s %10s %9s %9s\n", Op.c_str(), "corpus", "qv MB/s", "pugixml", "libxml2",
                "qv/lx2", "qv/pugi");
    for (auto& [C, Libs] : Corpora) {
      double Qv = Libs["qv"], Pg = Libs["pugixml"], Lx = Libs["libxml2"];
      std::printf("%-14s %-14s %10.1f %10.1f %10.1f %9.2f %9.2f\n", "", C.c_str(), Qv, Pg, Lx, Lx > 0 ? Qv / Lx : 0.0,
                  Pg > 0 ? Qv / Pg : 0.0);
    }
  }
  std::printf("\n%-14s %-14s %10s %10s %10s  (heap held by one loaded document, MB per MB of input)\n", "memory", "corpus", "qv",
              "pugixml", "libxml2");
  for (auto& [C, Libs] : Memory)
    std::printf("%-14s %-14s %10.2f %10.2f %10.2f\n", "", C.c_str(), Libs["qv"], Libs["pugixml"], Libs["libxml2"]);
}
}  // namespace qvbench
