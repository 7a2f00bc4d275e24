// qvser: a host that registers a small order model of its own and writes and reads it
// through the serializer formats.
//
//   qvser write json|xml [--sample N]  N sample orders (default 1) in the serializer JSON
//                                      or XML form, one line on standard output
//   qvser read json|xml [FILE|-]       reads that form (from the file or standard input)
//                                      into the model and writes it again; for what
//                                      "write" produced the output equals the input
//
// Exit codes: 0 done, 1 the input could not be read or converted (message on standard
// error), 2 usage error.
#include "QvsOrders.h"

#include "Components/xml/formats/uQvJSONSerializer.h"
#include "Components/xml/formats/uQvXMLSerializer.h"
#include "Components/xml/serializer/uQvSerializer.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

using namespace qv;

namespace {

int Usage() {
  std::cerr << "usage: qvser write json|xml [--sample N]\n"
               "       qvser read json|xml [FILE|-]\n";
  return 2;
}

std::string ReadBytes(std::string_view AName) {
  if (AName.empty() || AName == "-") {
    std::cin >> std::noskipws;
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::FILE* F = std::fopen(std::string(AName).c_str(), "rb");
  if (!F) throw EReadError("Cannot open the file \"" + std::string(AName) + "\"");
  std::string R;
  char Buf[65536];
  for (std::size_t N; (N = std::fread(Buf, 1, sizeof Buf, F)) > 0;) R.append(Buf, N);
  std::fclose(F);
  return R;
}

void WriteOut(const std::string& AText) {
  std::fwrite(AText.data(), 1, AText.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool ParseCount(std::string_view AText, int& ACount) {
  if (AText.empty() || AText.size() > 7) return false;
  int N = 0;
  for (char C : AText) {
    if (C < '0' || C > '9') return false;
    N = N * 10 + (C - '0');
  }
  ACount = N;
  return true;
}

int Write(TQvSerializeFormat AFormat, int AArgc, char** AArgv) {
  int Count = 1;
  for (int I = 3; I < AArgc; ++I) {
    const std::string_view A = AArgv[I];
    if (A == "--sample" && I + 1 < AArgc && ParseCount(AArgv[I + 1], Count)) {
      ++I;
      continue;
    }
    return Usage();
  }
  std::unique_ptr<qvs::TOrderBatch> Batch(qvs::SampleOrders(Count));
  WriteOut(std::string(QvSerialize(AFormat, TValue::FromObject(Batch.get()))));
  return 0;
}

int Read(TQvSerializeFormat AFormat, int AArgc, char** AArgv) {
  if (AArgc > 4) return Usage();
  const std::string Text = ReadBytes(AArgc == 4 ? AArgv[3] : "-");
  qvs::TOrderBatch Batch;
  (void)QvDeserialize(AFormat, TValue::FromObject(&Batch), TQvSerializedData(Text));
  WriteOut(std::string(QvSerialize(AFormat, TValue::FromObject(&Batch))));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view Form = argv[2];
  if (Form != "json" && Form != "xml") return Usage();
  const TQvSerializeFormat Format = Form == "xml" ? sfXML : sfJSON;
  const std::string_view Cmd = argv[1];
  try {
    if (Cmd == "write") return Write(Format, argc, argv);
    if (Cmd == "read") return Read(Format, argc, argv);
    return Usage();
  } catch (const Exception& E) {
    std::cerr << "qvser: " << E.ClassName() << ": " << E.Message() << "\n";
  } catch (const std::exception& E) {
    std::cerr << "qvser: " << E.what() << "\n";
  } catch (...) {
    std::cerr << "qvser: unknown failure\n";
  }
  return 1;
}
