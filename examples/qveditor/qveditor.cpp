// qveditor FILE [--lang pascal|vb|js|xml|sql]
//   opens FILE in a window (X11 back end, $DISPLAY) with the code editor.
// qveditor --png OUT.png [--size WxH] [--select C1,L1-C2,L2] [--top LINE] [--lang L] FILE
//   renders the editor headless to a PNG.
// Without --lang the language follows the file's extension.
#include "Components/codeeditor/uQvCodeEdit.h"
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Components/codeeditor/uQvCodeSqlParser.h"
#include "Components/codeeditor/uQvCodeVBParser.h"
#include "Components/codeeditor/uQvCodeXmlParser.h"
#include "Platform/vcl/Forms.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace qv;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qveditor FILE [--lang pascal|vb|js|xml|sql]\n"
               "       qveditor --png OUT.png [--size WxH] [--select C1,L1-C2,L2] [--top LINE] [--lang L] FILE\n");
  return 2;
}

std::string LangOf(const std::string& File) {
  const auto Dot = File.rfind('.');
  const std::string Ext = Dot == std::string::npos ? std::string() : File.substr(Dot + 1);
  if (Ext == "pas" || Ext == "dpr" || Ext == "pp" || Ext == "inc") return "pascal";
  if (Ext == "vbs" || Ext == "bas" || Ext == "vb") return "vb";
  if (Ext == "js") return "js";
  if (Ext == "xml" || Ext == "xsd" || Ext == "xsl" || Ext == "html") return "xml";
  if (Ext == "sql") return "sql";
  return {};
}

TQvLangParser* MakeParser(const std::string& Lang, TComponent* Owner) {
  if (Lang == "pascal") return new TQvCodePascalParser(Owner);
  if (Lang == "vb") return new TQvCodeVBParser(Owner);
  if (Lang == "js") return new TQvCodeJSParser(Owner);
  if (Lang == "xml") return new TQvCodeXMLParser(Owner);
  if (Lang == "sql") return new TQvCodeSqlParser(Owner);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string File, Png, Lang, Select;
  int W = 800, H = 600, Top = 0;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Next = [&]() -> std::string { return I + 1 < argc ? argv[++I] : std::string(); };
    if (A == "--png") Png = Next();
    else if (A == "--lang") Lang = Next();
    else if (A == "--select") Select = Next();
    else if (A == "--top") Top = std::atoi(Next().c_str());
    else if (A == "--size") {
      if (std::sscanf(Next().c_str(), "%dx%d", &W, &H) != 2 || W < 50 || H < 50) return Usage();
    } else if (!A.empty() && A[0] == '-') return Usage();
    else File = A;
  }
  if (File.empty()) return Usage();
  if (Lang.empty()) Lang = LangOf(File);
  try {
    if (Png.empty()) QvUseBackend(bkX11);
    TForm Form(nullptr);
    Form.SetText("qveditor - " + File);
    Form.SetBounds(40, 40, W, H);
    auto* Ed = new TQvCodeEdit(&Form);
    Ed->SetName("Editor");
    Ed->SetParent(&Form);
    Ed->SetAlign(alClient);
    if (TQvLangParser* P = MakeParser(Lang, &Form)) Ed->SetParser(P);
    Ed->LoadFromFile(File);
    Form.Show();
    Ed->SetFocus();
    if (Png.empty()) {
      Application()->Run();
      return 0;
    }
    (void)Ed->Snapshot();
    // Painting stores each line's start state; walk down to the top line so a comment
    // opened above it is coloured as the editor shows it after scrolling there.
    const int Page = Ed->VScrollBar()->GetPageSize() > 0 ? Ed->VScrollBar()->GetPageSize() : 1;
    for (int P = 0; P < Top; P += Page) {
      Ed->VScrollBar()->SetPosition(P);
      (void)Ed->Snapshot();
    }
    Ed->VScrollBar()->SetPosition(Top);
    if (!Select.empty()) {
      int C1, L1, C2, L2;
      if (std::sscanf(Select.c_str(), "%d,%d-%d,%d", &C1, &L1, &C2, &L2) != 4) return Usage();
      Ed->SetSelEnd(TPoint{C1, L1});
      Ed->SetSelStart(TPoint{C2, L2});
    }
    const auto Shot = Ed->Snapshot();
    Shot->SaveToPNG(Png);
    std::printf("%s: %dx%d written\n", Png.c_str(), Shot->Width(), Shot->Height());
    return 0;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "qveditor: %s\n", E.what());
    return 1;
  }
}
