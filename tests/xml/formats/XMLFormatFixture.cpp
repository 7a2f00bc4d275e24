/*
 * Registers the order model shared by the XML format tests and supplies their check for
 * well-formed output. The registrations run during static initialisation, so tests can serialize
 * these types with no set-up call. XmlLint hands its text to the external xmllint program and
 * turns every outcome, including a failure to run it, into a string that is empty only on success.
 */
#include "XMLFormatFixture.h"

#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/Rtti.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace qv::test {

namespace {
const TQvRegistration Registration([] {
  // The names follow the order of the enum values, xcRed first. The hint holds the prefix that all
  // three share.
  QvRegisterEnum<TXfColor>("uXfTest.TXfColor", {"xcRed", "xcGreen", "xcBlue"})
      .Attribute<SerializerHint>(shoEnumPrefix, "xc");
  QvRegisterTypeName<TXfColors>("uXfTest.TXfColors");
  QvRegisterRecord<TXfPoint>("uXfTest.TXfPoint").Field("X", &TXfPoint::X).Field("Y", &TXfPoint::Y);
  QvRegisterType<TXfLine>("uXfTest.TXfLine")
      .Parent<TObject>()
      .Property("Sku", &TXfLine::FSku, &TXfLine::FSku)
      .Property("Qty", &TXfLine::FQty, &TXfLine::FQty)
      .Property("Price", &TXfLine::FPrice, &TXfLine::FPrice);
  // Only Note is registered here; Sku, Qty and Price come from the parent registration.
  QvRegisterType<TXfLineEx>("uXfTest.TXfLineEx").Parent<TXfLine>().Property("Note", &TXfLineEx::FNote, &TXfLineEx::FNote);
  // The point and the vectors are added with Field after the properties, so At follows Main here
  // although the class declares it first.
  QvRegisterType<TXfOrder>("uXfTest.TXfOrder")
      .Parent<TObject>()
      .Property("Count", &TXfOrder::FCount, &TXfOrder::FCount)
      .Property("Name", &TXfOrder::FName, &TXfOrder::FName)
      .Property("Paid", &TXfOrder::FPaid, &TXfOrder::FPaid)
      .Property("Color", &TXfOrder::FColor, &TXfOrder::FColor)
      .Property("Colors", &TXfOrder::FColors, &TXfOrder::FColors)
      .Property("When", &TXfOrder::FWhen, &TXfOrder::FWhen)
      .Property("Total", &TXfOrder::FTotal, &TXfOrder::FTotal)
      .Property("Big", &TXfOrder::FBig, &TXfOrder::FBig)
      .Property("Rate", &TXfOrder::FRate, &TXfOrder::FRate)
      .Property("Markup", &TXfOrder::FMarkup, &TXfOrder::FMarkup)
      .Property("Extra", &TXfOrder::FExtra, &TXfOrder::FExtra)
      .Property("Main", &TXfOrder::FMain, &TXfOrder::FMain)
      .Field("At", &TXfOrder::FAt)
      .Field("Codes", &TXfOrder::FCodes)
      .Field("Grid", &TXfOrder::FGrid)
      .Field("Lines", &TXfOrder::FLines);
  QvRegisterRecord<TXfSlot>("uXfTest.TXfSlot").Field("Line", &TXfSlot::Line).Field("N", &TXfSlot::N);
  QvRegisterType<TXfNest>("uXfTest.TXfNest")
      .Parent<TObject>()
      .Field("Slots", &TXfNest::FSlots)
      .Field("Rows", &TXfNest::FRows);
  QvRegisterType<TXfCount>("uXfTest.TXfCount").Parent<TObject>().Property("Count", &TXfCount::FCount, &TXfCount::FCount);
  QvRegisterType<TXfCountRef>("uXfTest.TXfCountRef")
      .Parent<TObject>()
      .Property("Count", &TXfCountRef::FCount, &TXfCountRef::FCount)
      .Property("Main", &TXfCountRef::FMain, &TXfCountRef::FMain);
  // The hint belongs to X and gives it a name with a space, which XML does not allow in an element
  // name.
  QvRegisterType<TXfBadName>("uXfTest.TXfBadName")
      .Parent<TObject>()
      .Property("X", &TXfBadName::FX, &TXfBadName::FX)
      .Attribute<SerializerHint>(shoName, "two words");
  QvRegisterType<TXfPointer>("uXfTest.TXfPointer").Parent<TObject>().Field("Ptr", &TXfPointer::FPtr);
});
}  // namespace

std::string XmlLint(std::string_view AText) {
  char Name[] = "/tmp/qv_xmllint_XXXXXX";
  // Replaces the six X characters in Name and creates the file. The descriptor is closed at once
  // because the text is written through a stream opened by name.
  const int Fd = mkstemp(Name);
  if (Fd < 0) return "no temporary file";
  close(Fd);
  {
    // The inner block closes and flushes the stream before xmllint opens the file. Binary mode
    // keeps the bytes as given.
    std::ofstream F(Name, std::ios::binary);
    F.write(AText.data(), static_cast<std::streamsize>(AText.size()));
  }
  // With --noout a good document prints nothing. The redirection is needed because popen reads
  // only standard output, while xmllint complains on standard error.
  const std::string Cmd = std::string("xmllint --noout ") + Name + " 2>&1";
  std::string Out;
  if (FILE* P = popen(Cmd.c_str(), "r")) {
    char Buf[512];
    std::size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
    // A failing exit code with no output must still give a text, or the caller would take "" for
    // success.
    const int Rc = pclose(P);
    if (Rc != 0 && Out.empty()) Out = "xmllint failed (is libxml2-utils installed?)";
  } else {
    Out = "xmllint could not be started";
  }
  std::remove(Name);
  return Out;
}

}  // namespace qv::test
