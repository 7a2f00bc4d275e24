// Start-up of qvxmlrtl: its units in their declared order.
#include "Platform/rtl/Startup.h"
#include "Platform/xmlrtl/XMLRtlStartup_Impl.h"

namespace qv {

namespace {
const TQvUnit cUnits[] = {
    {"XMLDOM", &detail::XMLDOMUnitInit, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvxmlrtl, cUnits)

}  // namespace qv
