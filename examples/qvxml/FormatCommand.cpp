// qvxml format and qvxml xslt: a document loaded and written back by the writer, and an
// XSLT style sheet run over a loaded document.
//
//   qvxml format [--compact] [FILE|-]   the document written formatted (two-space
//                                       indents, CR LF) or compact, in the code page
//                                       the input was read in (UTF-16 with its mark)
//   qvxml xslt STYLESHEET [FILE|-]      the transformation's result as UTF-8
#include "examples/qvxml/FormatCommand.h"

#include "Components/common/uQvStreams.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Platform/rtl/Streams.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace qv {

std::string OneLine(std::string_view AText) {
  std::string R;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n') ++I;
    R += C == '\r' || C == '\n' ? ' ' : C;
  }
  return R;
}

int ReportFailure(const std::exception& AError) {
  std::cout.flush();
  std::cerr << "qvxml: " << OneLine(AError.what()) << '\n';
  return 1;
}

namespace {

struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};
using TDocPtr = std::unique_ptr<TQvDOMDocument, TFree>;

bool ReadInput(const std::string& AFile, std::string& AData) {
  if (AFile == "-") {
    AData.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream F(AFile, std::ios::binary);
  if (!F) return false;
  std::ostringstream S;
  S << F.rdbuf();
  AData = S.str();
  return true;
}

// Loads the input as a document; on failure prints the message and answers nullptr.
TDocPtr LoadInput(const std::string& AFile, Word& ACodePage) {
  std::string Data;
  if (!ReadInput(AFile, Data)) {
    std::cerr << "qvxml: cannot read \"" << AFile << "\"\n";
    return nullptr;
  }
  TDocPtr D(new TQvDOMDocument);
  try {
    TQvMemoryStream S(Data.data(), Data.size());
    ACodePage = QvDOMProbeCodePage(&S);
    S.SetPosition(0);
    QvDOMLoadDocument(D.get(), &S);
  } catch (const std::exception& E) {
    ReportFailure(E);
    return nullptr;
  }
  return D;
}

void WriteOut(std::string_view ABytes) {
  std::fwrite(ABytes.data(), 1, ABytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int FormatCommand(int Argc, char** Argv) {
  bool Compact = false;
  std::string File = "-";
  int Files = 0;
  for (int I = 2; I < Argc; ++I) {
    std::string_view A = Argv[I];
    if (A == "--compact") {
      Compact = true;
    } else if (Files++ == 0 && (A == "-" || A.substr(0, 1) != "-")) {
      File = A;
    } else {
      std::cerr << "usage: qvxml format [--compact] [FILE|-]\n";
      return 2;
    }
  }
  Word CP = 65001;
  TDocPtr D = LoadInput(File, CP);
  if (!D) return 1;
  try {
    TMemoryStream Out;
    QvDOMSaveDocument(D.get(), &Out, CP, !Compact, CP == 1200 || CP == 1201);
    WriteOut(std::string_view(static_cast<const char*>(Out.Memory()), static_cast<std::size_t>(Out.GetSize())));
  } catch (const std::exception& E) {
    return ReportFailure(E);
  }
  return 0;
}

int XsltCommand(int Argc, char** Argv) {
  if (Argc < 3 || Argc > 4) {
    std::cerr << "usage: qvxml xslt STYLESHEET [FILE|-]\n";
    return 2;
  }
  std::string Sheet;
  if (!ReadInput(Argv[2], Sheet) || std::string_view(Argv[2]) == "-") {
    std::cerr << "qvxml: cannot read the style sheet \"" << Argv[2] << "\"\n";
    return 1;
  }
  Word CP = 65001;
  TDocPtr D = LoadInput(Argc == 4 ? Argv[3] : "-", CP);
  if (!D) return 1;
  try {
    WriteOut(QvDOMTransform(D.get(), Sheet));
  } catch (const std::exception& E) {
    return ReportFailure(E);
  }
  return 0;
}

}  // namespace qv
