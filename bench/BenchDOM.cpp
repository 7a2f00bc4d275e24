// Builds a tree of 1,000,000 elements (1000 x 1000 below a root) through the document
// model's API and walks it, beside libxml2's tree API building and walking the same
// shape. Two shapes: bare elements, and records (each leaf element with an attribute and
// a text child). Each case runs in a forked child so that its peak RSS is its own; bytes
// per node = (peak RSS - RSS before the build) / nodes. Walks go by sibling links and, for
// ours, by list index (GetItem(i) in order), which must be linear too.
#include "Components/xml/dom/uQvXMLDOM.h"

#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

constexpr int Fanout = 1000;

long StatusKB(const char* Key) {
  std::ifstream F("/proc/self/status");
  std::string Line;
  const std::size_t N = std::strlen(Key);
  while (std::getline(F, Line))
    if (Line.compare(0, N, Key) == 0) return std::atol(Line.c_str() + N + 1);
  return 0;
}

double Seconds(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
}

struct TResult {
  long Nodes = 0;
  double BuildSeconds = 0;
  double WalkSeconds = 0;
  double IndexSeconds = -1;
  long Bytes = 0;
};

void Print(const char* Library, const char* Shape, const TResult& R) {
  std::printf("%-8s %-8s nodes %8ld  build %7.3f s %6.2f Mnodes/s  walk %6.3f s %7.2f Mnodes/s", Library, Shape,
              R.Nodes, R.BuildSeconds, R.Nodes / R.BuildSeconds / 1e6, R.WalkSeconds, R.Nodes / R.WalkSeconds / 1e6);
  if (R.IndexSeconds >= 0) std::printf("  index walk %6.3f s", R.IndexSeconds);
  std::printf("  %6.1f bytes/node\n", static_cast<double>(R.Bytes) / static_cast<double>(R.Nodes));
  std::fflush(stdout);
}

TResult RunQv(bool ARecords) {
  TResult R;
  const long Before = StatusKB("VmRSS:");
  auto T0 = std::chrono::steady_clock::now();
  auto* Doc = new TQvDOMDocument;
  TQvDOMElement* Root = Doc->CreateRootNode("root");
  for (int I = 0; I < Fanout; ++I) {
    TQvDOMElement* Group = Root->AddElement("group");
    for (int J = 0; J < Fanout; ++J) {
      TQvDOMElement* Item = Group->AddElement("item");
      if (ARecords) {
        Item->AddAttribute("id")->SetNodeValue("42");
        Item->AddText("value");
      }
    }
  }
  R.BuildSeconds = Seconds(T0);
  R.Bytes = (StatusKB("VmHWM:") - Before) * 1024;
  // Walk every node by sibling links, depth first.
  T0 = std::chrono::steady_clock::now();
  long Count = 0;
  TQvDOMNode* N = Doc;
  while (N) {
    ++Count;
    if (N->FirstChild()) { N = N->FirstChild(); continue; }
    while (N && !N->NextSibling()) N = N->ParentNode();
    if (N) N = N->NextSibling();
  }
  R.WalkSeconds = Seconds(T0);
  R.Nodes = Count - 1;  // without the document node
  // Walk the groups' children by index.
  T0 = std::chrono::steady_clock::now();
  long Indexed = 0;
  for (TQvDOMElement* G = Root->FirstElement(); G; G = G->NextElement()) {
    TQvDOMNodeList* L = G->GetChildNodes();
    for (Integer I = 0, C = L->Count(); I < C; ++I) Indexed += L->GetItem(I) != nullptr;
  }
  R.IndexSeconds = Seconds(T0);
  if (Indexed != Fanout * Fanout) std::printf("index walk saw %ld items\n", Indexed);
  Doc->Free();
  return R;
}

TResult RunLibxml2(bool ARecords) {
  TResult R;
  const long Before = StatusKB("VmRSS:");
  auto T0 = std::chrono::steady_clock::now();
  xmlDocPtr Doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr Root = xmlNewNode(nullptr, BAD_CAST "root");
  xmlDocSetRootElement(Doc, Root);
  for (int I = 0; I < Fanout; ++I) {
    xmlNodePtr Group = xmlNewChild(Root, nullptr, BAD_CAST "group", nullptr);
    for (int J = 0; J < Fanout; ++J) {
      xmlNodePtr Item = xmlNewChild(Group, nullptr, BAD_CAST "item", ARecords ? BAD_CAST "value" : nullptr);
      if (ARecords) xmlNewProp(Item, BAD_CAST "id", BAD_CAST "42");
    }
  }
  R.BuildSeconds = Seconds(T0);
  R.Bytes = (StatusKB("VmHWM:") - Before) * 1024;
  T0 = std::chrono::steady_clock::now();
  long Count = 0;
  xmlNodePtr N = Root;
  while (N) {
    ++Count;
    Count += N->type == XML_ELEMENT_NODE && N->properties ? 1 : 0;  // attributes count as nodes, as in ours
    if (N->children) { N = N->children; continue; }
    while (N && !N->next) N = N->parent == reinterpret_cast<xmlNodePtr>(Doc) ? nullptr : N->parent;
    if (N) N = N->next;
  }
  R.WalkSeconds = Seconds(T0);
  R.Nodes = Count;
  xmlFreeDoc(Doc);
  return R;
}

template <class F>
void InChild(F&& AFunc) {
  std::fflush(stdout);
  pid_t P = fork();
  if (P == 0) {
    AFunc();
    std::_Exit(0);
  }
  int Status = 0;
  waitpid(P, &Status, 0);
}

}  // namespace

int main() {
  std::printf("DOM tree build and walk, %d x %d elements below a root\n", Fanout, Fanout);
  for (bool Records : {false, true}) {
    const char* Shape = Records ? "records" : "elements";
    InChild([&] { Print("qv", Shape, RunQv(Records)); });
    InChild([&] { Print("libxml2", Shape, RunLibxml2(Records)); });
  }
  return 0;
}
