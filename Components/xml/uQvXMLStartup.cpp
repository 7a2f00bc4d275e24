// Start-up of qvxml: every unit that starts something, in declared order. The inits run
// in this order when the library loads, the finals in reverse when it unloads. Plain
// type registration (TQvRegistration beside the type) stays where it is: its order
// does not matter.
//
// A new unit adds its init/final to uQvXMLStartup_Impl.h and its entry here, after the
// units it needs.
#include "Components/xml/uQvXMLStartup_Impl.h"
#include "Platform/rtl/Startup.h"

namespace qv {

namespace {
const TQvUnit cUnits[] = {
    {"uQvSerializerHelpers", &detail::QvSerializerHelpersUnitInit, nullptr},
    {"uQvJSON", &detail::QvJSONUnitInit, nullptr},
    {"uQvJSON_Conv", &detail::QvJSONConvUnitInit, nullptr},
    {"uQvSAX", &detail::QvSAXUnitInit, nullptr},
    {"uQvXPath_Functions", &detail::QvXPathFunctionsUnitInit, &detail::QvXPathFunctionsUnitFinal},
    {"uQvXMLDOM", &detail::QvXMLDOMUnitInit, nullptr},
    {"uQvXMLDOM_Startup", &detail::QvXMLDOMStartupUnitInit, &detail::QvXMLDOMStartupUnitFinal},
    // The DOM document and element serializers (formats/) register here, after the
    // document model; their engineer fills init and final.
    {"uQvXMLDOMSerializers", &detail::QvXMLDOMSerializersUnitInit, nullptr},
    // The JSON and XML format serializer units (formats/) follow here.
    {"uQvJSONSerializer", &detail::QvJSONSerializerUnitInit, nullptr},
    {"uQvXMLSerializer", &detail::QvXMLSerializerUnitInit, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvxml, cUnits)

}  // namespace qv
