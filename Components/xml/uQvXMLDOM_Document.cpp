// The document's load and save entry points: byte-order mark and declaration probe,
// loads from streams and text, and the pretty printer built on them.
#include "Components/xml/uQvXMLDOM_IO.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>

namespace qv {

namespace {
constexpr std::size_t cProbeMax = 1025;

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// The encoding name of an XML declaration, or "" when the probe is no declaration or
// names none. Only the declaration counts: an attribute named encoding on the root
// element is not looked at.
std::string DeclaredEncoding(std::string_view AProbe) {
  if (AProbe.size() < 6 || AProbe.substr(0, 5) != "<?xml" || !IsBlank(AProbe[5])) return {};
  auto End = AProbe.find("?>");
  std::string_view D = AProbe.substr(5, End == std::string_view::npos ? std::string_view::npos : End - 5);
  auto P = D.find("encoding");
  if (P == std::string_view::npos) return {};
  D.remove_prefix(P + 8);
  while (!D.empty() && IsBlank(D.front())) D.remove_prefix(1);
  if (D.empty() || D.front() != '=') return {};
  D.remove_prefix(1);
  while (!D.empty() && IsBlank(D.front())) D.remove_prefix(1);
  if (D.empty() || (D.front() != '"' && D.front() != '\'')) return {};
  const char Q = D.front();
  D.remove_prefix(1);
  auto Close = D.find(Q);
  if (Close == std::string_view::npos) return {};
  D = D.substr(0, Close);
  while (!D.empty() && IsBlank(D.front())) D.remove_prefix(1);
  while (!D.empty() && IsBlank(D.back())) D.remove_suffix(1);
  return std::string(D);
}
}  // namespace

Word QvDOMProbeCodePage(TStream* AStream) {
  Word CP = static_cast<Word>(QvGetCodePage(*AStream));
  const int Width = (CP == 1200 || CP == 1201) ? 2 : 1;
  unsigned char B[2] = {0, 0};
  unsigned First = 0;
  for (;;) {
    if (AStream->Read(B, Width) != Width) {
      First = 0;
      break;
    }
    First = Width == 1 ? B[0] : CP == 1200 ? static_cast<unsigned>(B[0] | (B[1] << 8)) : static_cast<unsigned>((B[0] << 8) | B[1]);
    if (First > 32) break;
  }
  AStream->Seek(-Width, soCurrent);
  const Int64 P = AStream->GetPosition();
  if (CP != 0) return CP;
  if (First != '<') return 65001;
  std::string Probe;
  char C = 0;
  while (Probe.size() < cProbeMax && AStream->Read(&C, 1) == 1) {
    Probe += static_cast<char>((C >= 'A' && C <= 'Z') ? C + 32 : C);
    if (C == '>') break;
  }
  AStream->SetPosition(P);
  const std::string Name = DeclaredEncoding(Probe);
  if (Name.empty()) return 65001;
  try {
    return static_cast<Word>(QvCodePage(Name));
  } catch (const Exception&) {
    throw EQvDomNotSupported(Format("The specified encoding (%s) is not supported!", Name));
  }
}

void QvDOMLoadDocument(TQvDOMDocument* ADocument, TStream* AStream) {
  ADocument->SetLoadState(lsLoading);
  try {
    const Word CP = QvDOMProbeCodePage(AStream);
    QvDOMLoadFromStream(ADocument, AStream, CP);
  } catch (...) {
    ADocument->SetLoadState(lsLoaded);
    throw;
  }
  ADocument->SetLoadState(lsLoaded);
}

void QvDOMLoadDocumentXML(TQvDOMDocument* ADocument, std::string_view AXML) {
  ADocument->Clear();
  if (AXML.empty()) return;
  // The text is UTF-8 whatever its declaration says: it is read in place as such.
  TQvMemoryStream S(AXML.data(), AXML.size());
  ADocument->SetLoadState(lsLoading);
  try {
    QvDOMLoadFromStream(ADocument, &S, 65001);
  } catch (...) {
    ADocument->SetLoadState(lsLoaded);
    throw;
  }
  ADocument->SetLoadState(lsLoaded);
}

std::string QvFormatXML(std::string_view AXML) {
  struct TFree {
    void operator()(TObject* O) const { O->Free(); }
  };
  std::unique_ptr<TQvDOMDocument, TFree> D(new TQvDOMDocument);
  QvDOMLoadDocumentXML(D.get(), AXML);
  return QvDOMGetXML(D.get(), true);
}

}  // namespace qv
