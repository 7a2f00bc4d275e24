// The units of qvxml that take part in its start-up; uQvXMLStartup.cpp lists them in
// their declared order. Each unit defines its init (and final) in its own .cpp.
#pragma once

namespace qv::detail {

void QvSerializerHelpersUnitInit();    // serializer/uQvSerializerHelpers.cpp
void QvJSONUnitInit();                 // json/uQvJSON_Nodes.cpp
void QvJSONConvUnitInit();             // json/uQvJSON_Conv.cpp
void QvSAXUnitInit();                  // sax/uQvSAX.cpp
void QvXPathFunctionsUnitInit();       // xpath/uQvXPath_Functions.cpp
void QvXPathFunctionsUnitFinal();
void QvXMLDOMUnitInit();               // dom/uQvXMLDOM_Intf.cpp
void QvXMLDOMStartupUnitInit();        // dom/uQvXMLDOM_Startup.cpp
void QvXMLDOMStartupUnitFinal();
void QvJSONSerializerUnitInit();       // formats/uQvJSONSerializer.cpp
void QvXMLSerializerUnitInit();        // formats/uQvXMLSerializer.cpp
void QvXMLDOMSerializersUnitInit();    // formats/uQvXMLDOMSerializers.cpp

}  // namespace qv::detail
