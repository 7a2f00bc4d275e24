// qvjson: a host program over the JSON document model, one subcommand per task.
//
//   qvjson format [--compact] [FILE|-]  loads the file (or standard input) into a JSON
//                                       document and writes it formatted, or compact
//   qvjson events [FILE|-]              one line per reader event: the event name, then
//                                       its texts in double quotes as the reader reports
//                                       them (escapes of the input still in place)
//   qvjson form TEXT                    the form-urlencoded TEXT read as JSON, compact
//   qvjson path EXPR [FILE|-]           each node the JSON path EXPR selects, compact, one
//                                       a line in the order of the walk; no match prints
//                                       nothing
//
// Exit codes: 0 done, 1 the input could not be read or parsed (message and code on
// standard error), 2 usage error.
#include "Components/common/uQvStreams.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/json/uQvJSON_Path.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

using namespace qv;

namespace {

int Usage() {
  std::cerr << "usage: qvjson format [--compact] [FILE|-]\n"
               "       qvjson events [FILE|-]\n"
               "       qvjson form TEXT\n"
               "       qvjson path EXPR [FILE|-]\n";
  return 2;
}

// The bytes of the input as they are (the reader detects a byte-order mark).
std::string ReadBytes(std::string_view AName) {
  if (AName.empty() || AName == "-") {
    std::cin >> std::noskipws;
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::FILE* F = std::fopen(std::string(AName).c_str(), "rb");
  if (!F) throw EReadError(Format(_cQvJSONNoFile, std::string(AName)));
  std::string R;
  char Buf[65536];
  for (std::size_t N; (N = std::fread(Buf, 1, sizeof Buf, F)) > 0;) R.append(Buf, N);
  std::fclose(F);
  return R;
}

std::string Quoted(std::string_view S) {
  std::string R = "\"";
  for (char C : S) {
    const auto U = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      R += '\\';
      R += C;
    } else if (U < 0x20) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\x%02X", U);
      R += Buf;
    } else {
      R += C;
    }
  }
  return R + '"';
}

class TEventPrinter : public TInterfacedObject,
                      public virtual IQvJSONContentHandler,
                      public virtual IQvJSONErrorHandler {
public:
  TEventPrinter() { SetAutoDestroy(false); }
  std::string Out;

  void SetDocumentLocator(const IRef<IQvJSONLocator>&) override {}
  void StartDocument() override { Out += "StartDocument\n"; }
  void StartObject() override { Out += "StartObject\n"; }
  void StartMember(std::string_view AName) override { Out += "StartMember " + Quoted(AName) + "\n"; }
  void StartArray() override { Out += "StartArray\n"; }
  void Value(TQvJSONDataType AType, std::string_view AValue) override {
    static constexpr const char* cNames[] = {"null", "string", "number", "boolean", "object", "array"};
    Out += std::string("Value ") + cNames[AType] + " " + Quoted(AValue) + "\n";
  }
  void EndArray() override { Out += "EndArray\n"; }
  void EndMember() override { Out += "EndMember\n"; }
  void EndObject() override { Out += "EndObject\n"; }
  void EndDocument() override { Out += "EndDocument\n"; }
  void Warning(const IRef<IQvJSONLocator>&, std::string_view) override {}
  void Error(const IRef<IQvJSONLocator>&, std::string_view) override {}
  void FatalError(const IRef<IQvJSONLocator>&, std::string_view) override {}
};

int RunFormat(std::string_view AFile, bool ACompact) {
  const std::string Bytes = ReadBytes(AFile);
  TQvMemoryStream S(Bytes.data(), Bytes.size());
  TQvJSONDocument D;
  D.LoadFromStream(&S);
  std::cout << D.SaveToString(!ACompact) << "\n";
  return 0;
}

int Events(std::string_view AFile) {
  const std::string Bytes = ReadBytes(AFile);
  TEventPrinter P;
  TQvJSONReader R;
  R.SetContentHandler(IRef<IQvJSONContentHandler>(&P));
  R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&P));
  try {
    R.ParseBuffer(Bytes.data(), static_cast<Cardinal>(Bytes.size()), 0, AFile);
  } catch (...) {
    std::cout << P.Out;  // the events before the failure
    throw;
  }
  std::cout << P.Out;
  return 0;
}

int Form(std::string_view AText) {
  TQvStringStream S(AText, 65001);
  TQvJSONDocument D;
  D.LoadFromStream(&S, 65001, true);
  std::cout << D.SaveToString(false) << "\n";
  return 0;
}

int Path(std::string_view AExpr, std::string_view AFile) {
  const std::string Bytes = ReadBytes(AFile);
  TQvMemoryStream S(Bytes.data(), Bytes.size());
  TQvJSONDocument D;
  D.LoadFromStream(&S);
  const std::unique_ptr<TQvJSONArray, void (*)(TQvJSONArray*)> L(
      QvJSONCreateNodeList(&D, AExpr, TQvJDOCSelectOptions{}), [](TQvJSONArray* A) { A->Free(); });
  for (int I = 0; I < L->Count(); ++I) std::cout << L->Item(I)->GetAsJSON() << "\n";
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view Cmd = argv[1];
  if (Cmd == "format") {
    bool Compact = false;
    int I = 2;
    if (I < argc && std::string_view(argv[I]) == "--compact") {
      Compact = true;
      ++I;
    }
    if (argc - I > 1) return Usage();
    return RunFormat(I < argc ? argv[I] : "-", Compact);
  }
  if (Cmd == "events") {
    if (argc > 3) return Usage();
    return Events(argc == 3 ? argv[2] : "-");
  }
  if (Cmd == "path") {
    if (argc < 3 || argc > 4) return Usage();
    return Path(argv[2], argc == 4 ? argv[3] : "-");
  }
  if (Cmd == "form") {
    if (argc != 3) return Usage();
    return Form(argv[2]);
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const EQvException& E) {
    std::cerr << "qvjson: " << E.Message() << " (code " << E.ErrorCode() << ")\n";
  } catch (const Exception& E) {
    std::cerr << "qvjson: " << E.Message() << "\n";
  } catch (const std::exception& E) {
    std::cerr << "qvjson: " << E.what() << "\n";
  }
  return 1;
}
