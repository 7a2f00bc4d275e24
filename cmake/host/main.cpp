// Loads an XML and a JSON text through the installed headers and prints both back.
#include "Components/common/uQvStreams.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/json/uQvJSON.h"

#include <iostream>
#include <string_view>

int main() {
  qv::TQvDOMDocument Doc;
  qv::QvDOMLoadDocumentXML(&Doc, "<r a=\"1\"><c>text</c></r>");
  constexpr std::string_view Text = "{\"a\":[1,2]}";
  qv::TQvMemoryStream S(Text.data(), Text.size());
  qv::TQvJSONDocument Json;
  Json.LoadFromStream(&S);
  std::cout << Doc.GetXML() << '\n' << Json.SaveToString(false) << '\n';
  return 0;
}
