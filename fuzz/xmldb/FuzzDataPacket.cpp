// Fuzz target of the client dataset's packet loader: each input is loaded as a data
// packet (binary or XML, told apart by the first bytes). The loader refuses what it
// cannot read with EDatabaseError only; what loads is saved in both forms, and each save
// loads again into the same binary packet.
#include "Components/xmldb/DBClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace qv;

namespace {
std::string Save(TClientDataSet& C, TDataPacketFormat F) {
  TStringStream S;
  C.SaveToStream(&S, F);
  return S.DataString();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TClientDataSet C(nullptr);
  try {
    TStringStream In(std::string(reinterpret_cast<const char*>(Data), Size));
    C.LoadFromStream(&In);
  } catch (const EDatabaseError&) {
    return 0;
  }
  const std::string Binary = Save(C, dfBinary);
  std::string Xml;
  try {
    Xml = Save(C, dfXML);
  } catch (const EDatabaseError&) {
    Xml.clear();  // a value the XML form cannot hold
  }
  for (const std::string* P : {&Binary, static_cast<const std::string*>(&Xml)}) {
    if (P->empty()) continue;
    TClientDataSet Again(nullptr);
    TStringStream S(*P);
    try {
      Again.LoadFromStream(&S);
    } catch (const EDatabaseError&) {
      std::abort();  // our own packet must load
    }
    if (Save(Again, dfBinary) != Binary) std::abort();
  }
  return 0;
}
