// qvxml: a host program over the XML library, one subcommand per task.
//
//   qvxml events [FILE|-]   one line per SAX event, as the handler receives it: the event
//                           name, then its texts as name="value" (C-style escapes for
//                           quotes, backslashes and control characters), each attribute
//                           of a start tag as [attr qname= local= uri= value=]
//   qvxml select PATH [FILE|-]
//                           each node the path selects on its own line, in result order:
//                           elements (and other nodes) as compact XML, attributes as
//                           name="value", text as text; no match prints nothing
//   qvxml tojson [--compact] [FILE|-]
//                           the document's JSON form (formatted unless --compact)
//
//   qvxml format [--compact] [FILE|-]   the document written back by the writer,
//                           formatted (CR LF, two-space indents) or compact
//   qvxml xslt STYLESHEET [FILE|-]   the result of the style sheet over the document
//
// Exit codes: 0 done, 1 the input could not be read or parsed or the path is bad
// (message on standard error), 2 usage error.
#include "Components/xml/sax/uQvSAX.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "examples/qvxml/FormatCommand.h"
#include "Components/common/uQvStreams.h"
#include "Components/xml/dom/uQvXMLDOM_Typed.h"

#include "Platform/rtl/Streams.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

using namespace qv;

namespace {

// A text in double quotes with the characters that would break the line escaped.
std::string Quoted(std::string_view S) {
  std::string R = "\"";
  for (char C : S) {
    auto U = static_cast<unsigned char>(C);
    switch (C) {
      case '"': R += "\\\""; break;
      case '\\': R += "\\\\"; break;
      case '\n': R += "\\n"; break;
      case '\r': R += "\\r"; break;
      case '\t': R += "\\t"; break;
      default:
        if (U < 0x20 || U == 0x7F) {
          char Buf[8];
          std::snprintf(Buf, sizeof Buf, "\\x%02X", U);
          R += Buf;
        } else {
          R += C;
        }
    }
  }
  R += '"';
  return R;
}

// Prints every event of all three handler interfaces.
class TEventPrinter : public TInterfacedObject,
                      public virtual IQvSAXContentHandler,
                      public virtual IQvSAXLexicalHandler,
                      public virtual IQvSAXErrorHandler {
public:
  explicit TEventPrinter(std::ostream& AOut) : FOut(AOut) { SetAutoDestroy(false); }

  void SetDocumentLocator(IQvSAXLocator*) override {}
  void Characters(std::string_view AText) override { FOut << "characters " << Quoted(AText) << '\n'; }
  void EndDocument() override { FOut << "endDocument\n"; }
  void EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) override {
    FOut << "endElement uri=" << Quoted(AURI) << " local=" << Quoted(ALocalName) << " qname=" << Quoted(AQName)
         << '\n';
  }
  void EndPrefixMapping(std::string_view APrefix) override {
    FOut << "endPrefixMapping prefix=" << Quoted(APrefix) << '\n';
  }
  void IgnorableWhitespace(std::string_view AText) override {
    FOut << "ignorableWhitespace " << Quoted(AText) << '\n';
  }
  void ProcessingInstruction(std::string_view ATarget, std::string_view AData) override {
    FOut << "processingInstruction target=" << Quoted(ATarget) << " data=" << Quoted(AData) << '\n';
  }
  void SkippedEntity(std::string_view AName) override { FOut << "skippedEntity " << Quoted(AName) << '\n'; }
  void StartDocument() override { FOut << "startDocument\n"; }
  void StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override {
    FOut << "startElement uri=" << Quoted(AURI) << " local=" << Quoted(ALocalName) << " qname=" << Quoted(AQName);
    for (PQvSAXXMAttribute A = AAttributes->FirstAttribute(); A; A = A->Next)
      FOut << " [attr qname=" << Quoted(A->QName) << " local=" << Quoted(A->LocalName) << " uri=" << Quoted(A->URI)
           << " value=" << Quoted(A->Value) << ']';
    FOut << '\n';
  }
  void StartPrefixMapping(std::string_view APrefix, std::string_view AURI) override {
    FOut << "startPrefixMapping prefix=" << Quoted(APrefix) << " uri=" << Quoted(AURI) << '\n';
  }
  void Comment(std::string_view AText) override { FOut << "comment " << Quoted(AText) << '\n'; }
  void StartCDATA() override { FOut << "startCDATA\n"; }
  void StartDTD() override { FOut << "startDTD\n"; }
  void StartEntity(std::string_view AName) override { FOut << "startEntity " << Quoted(AName) << '\n'; }
  void EndCDATA() override { FOut << "endCDATA\n"; }
  void EndDTD() override { FOut << "endDTD\n"; }
  void EndEntity(std::string_view AName) override { FOut << "endEntity " << Quoted(AName) << '\n'; }
  void Warning(IQvSAXLocator*, std::string_view) override {}
  void Error(IQvSAXLocator*, std::string_view) override {}
  void FatalError(IQvSAXLocator* ALocator, std::string_view) override {
    FLine = ALocator->GetLineNr();
    FCol = ALocator->GetColNr();
  }

  Integer FLine = -1;
  Integer FCol = -1;

private:
  std::ostream& FOut;
};

int Events(int Argc, char** Argv) {
  if (Argc > 3) {
    std::cerr << "usage: qvxml events [FILE|-]\n";
    return 2;
  }
  std::string File = Argc == 3 ? Argv[2] : "-";
  TEventPrinter Printer(std::cout);
  TQvSAXXMLReader Reader;
  Reader.SetContentHandler(&Printer);
  Reader.SetLexicalHandler(&Printer);
  Reader.SetErrorHandler(&Printer);
  try {
    if (File == "-") {
      std::string Input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      Reader.ParseBuffer(Input.data(), Input.size(), 0, "");
    } else {
      Reader.ParseFile(File, fmOpenRead | fmShareDenyWrite, File);
    }
  } catch (const EQvException& E) {
    std::cout.flush();
    std::cerr << "qvxml: error " << E.ErrorCode();
    if (Printer.FLine > 0) std::cerr << " at line " << Printer.FLine << ", column " << Printer.FCol;
    std::cerr << ": " << OneLine(E.Message()) << '\n';
    return 1;
  } catch (const std::exception& E) {
    return ReportFailure(E);
  }
  return 0;
}

// The document's JSON form: the root element as an object of its members.
int ToJSON(int Argc, char** Argv) {
  bool Compact = false;
  std::string File = "-";
  int Files = 0;
  for (int I = 2; I < Argc; ++I) {
    std::string_view A = Argv[I];
    if (A == "--compact") {
      Compact = true;
    } else if (Files++ == 0) {
      File = Argv[I];
    } else {
      std::cerr << "usage: qvxml tojson [--compact] [FILE|-]\n";
      return 2;
    }
  }
  try {
    TQvDOMDocument Doc;
    if (File == "-") {
      std::string Input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      TQvStringStream S(Input, 65001);
      QvDOMLoadDocument(&Doc, &S);
    } else {
      TFileStream S(File, fmOpenRead | fmShareDenyWrite);
      QvDOMLoadDocument(&Doc, &S);
    }
    if (Compact && Doc.RootNode()) {
      TQvStringStream Out(65001);
      QvDOMSaveToJSONStream(Doc.RootNode(), &Out, 65001, false);
      std::cout << Out.GetString() << '\n';
    } else {
      std::cout << (Compact ? std::string("{}") : QvDOMGetAsFormattedJSON(&Doc)) << '\n';
    }
  } catch (const std::exception& E) {
    return ReportFailure(E);
  }
  return 0;
}

// One line per selected node: elements (and other nodes) as compact XML, attributes as
// name="value", text and CDATA as their text.
int Select(int Argc, char** Argv) {
  if (Argc < 3 || Argc > 4) {
    std::cerr << "usage: qvxml select PATH [FILE|-]\n";
    return 2;
  }
  const std::string Path = Argv[2];
  const std::string File = Argc == 4 ? Argv[3] : "-";
  TQvDOMDocument Doc;
  try {
    if (File == "-") {
      std::string Input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      QvDOMLoadDocumentXML(&Doc, Input);
    } else {
      TFileStream S(File, fmOpenRead | fmShareDenyWrite);
      QvDOMLoadDocument(&Doc, &S);
    }
  } catch (const std::exception& E) {
    return ReportFailure(E);
  }
  try {
    const std::unique_ptr<TQvDOMNodeList> Nodes(Doc.CreateNodeList(Path, {}));
    for (TQvDOMNode* N : *Nodes) {
      switch (N->GetNodeType()) {
        case ntAttribute:
          std::cout << N->GetQualifiedName() << "=\"" << static_cast<TQvDOMAttribute*>(N)->GetStoredValue() << "\"\n";
          break;
        case ntText:
        case ntCDATA:
          std::cout << N->GetNodeValue() << '\n';
          break;
        default:
          std::cout << QvDOMGetXML(N, false) << '\n';
      }
    }
  } catch (const std::exception& E) {
    return ReportFailure(E);
  }
  return 0;
}

// The subcommands; a new one is a function and a row here.
struct TCommand {
  std::string_view Name;
  std::string_view Help;
  int (*Run)(int Argc, char** Argv);
};

const TCommand Commands[] = {
    {"events", "events [FILE|-]   print one line per SAX event of the XML input", &Events},
    {"select", "select PATH [FILE|-]   print the nodes the path selects, one per line", &Select},
    {"tojson", "tojson [--compact] [FILE|-]   write the document's JSON form", &ToJSON},
    {"format", "format [--compact] [FILE|-]   write the document (XML or JSON input) formatted or compact", &qv::FormatCommand},
    {"xslt", "xslt STYLESHEET [FILE|-]   write the result of the style sheet over the document", &qv::XsltCommand},
};

void Usage() {
  std::cerr << "usage: qvxml <command> [arguments]\ncommands:\n";
  for (const auto& C : Commands) std::cerr << "  " << C.Help << '\n';
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 2) {
    Usage();
    return 2;
  }
  std::string_view Name = Argv[1];
  for (const auto& C : Commands) {
    if (C.Name != Name) continue;
    try {
      return C.Run(Argc, Argv);
    } catch (...) {
      std::cerr << "qvxml: unexpected failure\n";
      return 1;
    }
  }
  Usage();
  return 2;
}
