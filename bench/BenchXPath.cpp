// Path selection beside pugixml (xpath_query, compiled once) and libxml2 (xmlXPathCompile
// once, xmlXPathCompiledEval per run) on twitter.xml and nes96.xml from
// $QV_BENCH_DATA/xml (default ../shared/corpus/xml); a generated document of the same
// shape stands in for a missing file. Three queries per corpus: a descendant search with
// an attribute predicate, a positional child path and a function predicate. Our dialect
// counts positions from 0 and is case-insensitive by default, so our side runs with
// soCaseSensitive and its own spelling of the same query. Benchmarks are named
// xpath-<query>/<corpus>/<library>; a table of queries/s and result counts ends the run.
#include "bench/BenchCorpus.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/xpath/uQvXPath_Functions.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;

namespace {

using qvbench::DataDir;
using qvbench::ReadFile;

// Runs each query of Queries through three XPath engines behind the common interface TLibrary.
// XPathSetup registers one benchmark per query and engine; BenchQuery then makes the engine, loads
// the corpus, prepares the query and times only the repeated Run calls. Rates and node counts go
// to Table, which XPathReport prints once the benchmarks are done. The node counts are printed
// side by side because the speeds compare only if the engines select the same nodes.
std::string GenerateTwitter() {
  std::string S = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><statuses>";
  for (int I = 0; I < 600; ++I) {
    S += "<item id=\"" + std::to_string(I) + "\"><user id=\"" + std::to_string(I * 3) + "\" screen_name=\"user" +
         std::to_string(I) + (I % 3 ? "a" : "b") + "\" lang=\"" + (I % 5 ? "ja" : "en") +
         "\"><description>text</description></user></item>";
  }
  return S + "</statuses></root>";
}

// Odd entries are named v96 and even ones V97, so the prefix query finds 700 of 1400. Every
// fiftieth has dcml "1", which leaves 1372 for the attribute query.
std::string GenerateNes() {
  std::string S = "<?xml version=\"1.0\"?>\n<codeBook><dataDscr>";
  for (int I = 0; I < 1400; ++I) {
    S += "<var name=\"" + std::string(I % 2 ? "v96" : "V97") + std::to_string(I) + "\" ID=\"x" + std::to_string(I) +
         "\" dcml=\"" + (I % 50 ? "0" : "1") + "\"><location width=\"4\"/><labl>label</labl>" +
         "<catgry><catValu>1</catValu><labl>one</labl></catgry></var>";
  }
  return S + "</dataDscr></codeBook>";
}

// Reads or generates a corpus once and keeps it. References into a std::map survive later
// insertions, so the result stays valid when another corpus is added.
const std::string& Corpus(const std::string& Name) {
  static std::map<std::string, std::string> Cache;
  auto It = Cache.find(Name);
  if (It != Cache.end()) return It->second;
  std::string S = ReadFile(DataDir() + "/xml/" + Name + ".xml");
  // An empty read counts as a missing file. Any name other than "twitter" gets the nes96 shape.
  if (S.empty()) S = Name == "twitter" ? GenerateTwitter() : GenerateNes();
  return Cache.emplace(Name, std::move(S)).first->second;
}

// Holds only pointers to string literals, so a copy kept by a registered benchmark stays valid.
struct TQuery {
  const char* Corpus;
  const char* Name;
  const char* Ours;     // our dialect
  const char* XPath10;  // the same query in XPath 1.0
};

// Both spellings must select the same nodes, so a position is one lower in ours: item[2] there is
// item[3] in XPath 1.0. The generated twitter document gives 480, 1 and 400 nodes for its three
// queries.
const TQuery Queries[] = {
    {"twitter", "attr", "//user[@lang=\"ja\"]", "//user[@lang='ja']"},
    {"twitter", "position", "/root/statuses/item[2]/user", "/root/statuses/item[3]/user"},
    {"twitter", "function", "//user[contains(@screen_name, \"a\")]", "//user[contains(@screen_name,'a')]"},
    {"nes96", "attr", "//var[@dcml=\"0\"]", "//var[@dcml='0']"},
    {"nes96", "position", "/codeBook/dataDscr/var[9]/labl", "/codeBook/dataDscr/var[10]/labl"},
    {"nes96", "function", "//var[starts-with(@name, \"v96\")]", "//var[starts-with(@name,'v96')]"},
};

// Lets unique_ptr release the document through Free instead of delete.
struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};

// Call order is Load, Prepare, then Run any number of times. Objects are deleted through this
// base, hence the virtual destructor.
struct TLibrary {
  virtual ~TLibrary() = default;
  virtual void Load(const std::string& AData) = 0;
  virtual void Prepare(const TQuery& AQuery) = 0;
  // The number of nodes selected.
  virtual std::size_t Run() = 0;
};

struct TQvLib : TLibrary {
  std::unique_ptr<TQvDOMDocument, TFree> Doc;
  std::string Path;
  void Load(const std::string& AData) override {
    Doc.reset(new TQvDOMDocument);
    QvDOMLoadDocumentXML(Doc.get(), AData);
  }
  // Only stores the text; the path is handed over anew in each Run, whereas the other two engines
  // compile here, outside the timed loop.
  void Prepare(const TQuery& AQuery) override { Path = AQuery.Ours; }
  std::size_t Run() override {
    return static_cast<std::size_t>(QvXPathCreateNodeList(Doc.get(), Path, {soCaseSensitive})->Count());
  }
};

struct TPugiLib : TLibrary {
  pugi::xml_document Doc;
  std::unique_ptr<pugi::xpath_query> Query;
  // load_buffer parses a copy of its own, so the document does not depend on AData afterwards.
  void Load(const std::string& AData) override { Doc.load_buffer(AData.data(), AData.size()); }
  void Prepare(const TQuery& AQuery) override { Query = std::make_unique<pugi::xpath_query>(AQuery.XPath10); }
  std::size_t Run() override { return Query->evaluate_node_set(Doc).size(); }
};

// Owns three raw libxml2 pointers, released in the destructor. Load overwrites Doc and Ctx without
// freeing them, so call it once per object.
struct TLibxml2Lib : TLibrary {
  xmlDocPtr Doc = nullptr;
  xmlXPathContextPtr Ctx = nullptr;
  xmlXPathCompExprPtr Expr = nullptr;
  void Load(const std::string& AData) override {
    Doc = xmlReadMemory(AData.data(), static_cast<int>(AData.size()), nullptr, nullptr, XML_PARSE_NONET);
    Ctx = xmlXPathNewContext(Doc);
  }
  void Prepare(const TQuery& AQuery) override {
    // Expr is null before the first query; a later Prepare frees the previous expression first.
    if (Expr) xmlXPathFreeCompExpr(Expr);
    Expr = xmlXPathCompile(reinterpret_cast<const xmlChar*>(AQuery.XPath10));
  }
  std::size_t Run() override {
    xmlXPathObjectPtr R = xmlXPathCompiledEval(Expr, Ctx);
    // libxml2 may return a null node set when nothing matches, which counts as 0, as does a failed
    // evaluation.
    const std::size_t N = R && R->nodesetval ? static_cast<std::size_t>(R->nodesetval->nodeNr) : 0;
    // The caller owns the result object; without this each timed pass would leave one behind.
    xmlXPathFreeObject(R);
    return N;
  }
  ~TLibxml2Lib() override {
    if (Expr) xmlXPathFreeCompExpr(Expr);
    // The context points into the document, so it is freed first.
    if (Ctx) xmlXPathFreeContext(Ctx);
    if (Doc) xmlFreeDoc(Doc);
  }
};

// Any name other than "qv" and "pugixml" gives libxml2, so the names must match those in
// XPathSetup.
std::unique_ptr<TLibrary> MakeLib(const std::string& AName) {
  if (AName == "qv") return std::make_unique<TQvLib>();
  if (AName == "pugixml") return std::make_unique<TPugiLib>();
  return std::make_unique<TLibxml2Lib>();
}

struct TResult {
  double PerSecond = 0;
  std::size_t Count = 0;
};
// Separate from the Table in BenchXML.cpp, though both are in one program, because each is in an
// unnamed namespace.
std::map<std::string, std::map<std::string, TResult>> Table;  // query/corpus -> lib -> result

void BenchQuery(benchmark::State& State, TQuery AQuery, std::string ALib) {
  auto Lib = MakeLib(ALib);
  Lib->Load(Corpus(AQuery.Corpus));
  Lib->Prepare(AQuery);
  std::size_t Count = 0;
  // Taken after loading and preparing, so neither counts towards the rate.
  const auto Start = std::chrono::steady_clock::now();
  for (auto _ : State) {
    Count = Lib->Run();
    benchmark::DoNotOptimize(Count);
  }
  const double Secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  State.counters["nodes"] = static_cast<double>(Count);
  // The library may call this function several times with growing iteration counts; the last
  // call's figures remain.
  TResult& R = Table[std::string(AQuery.Name) + "/" + AQuery.Corpus][ALib];
  R.Count = Count;
  // For example, 5,000 passes in 0.25 s are 20,000 queries per second.
  if (Secs > 0) R.PerSecond = static_cast<double>(State.iterations()) / Secs;
}

}  // namespace

namespace qvbench {
// Registers 18 benchmarks, six queries by three engines. It must be called before the benchmarks
// are run.
void XPathSetup() {
  for (const TQuery& Q : Queries)
    for (const char* Lib : {"qv", "pugixml", "libxml2"})
      benchmark::RegisterBenchmark((std::string("xpath-") + Q.Name + "/" + Q.Corpus + "/" + Lib).c_str(), BenchQuery, Q,
                                   std::string(Lib));
}

void XPathReport() {
  std::printf("\n%-22s %14s %14s %14s   nodes (qv/pugixml/libxml2)\n", "queries/s", "qv", "pugixml", "libxml2");
  for (const auto& [Query, Libs] : Table) {
    // Looks up without inserting, since Libs is const here; an engine that was filtered out is
    // printed with zeros.
    auto Get = [&](const char* L) {
      auto It = Libs.find(L);
      return It == Libs.end() ? TResult{} : It->second;
    };
    const TResult Q = Get("qv"), P = Get("pugixml"), X = Get("libxml2");
    std::printf("xpath-%-16s %14.0f %14.0f %14.0f   %zu/%zu/%zu\n", Query.c_str(), Q.PerSecond, P.PerSecond,
                X.PerSecond, Q.Count, P.Count, X.Count);
  }
}
}  // namespace qvbench
