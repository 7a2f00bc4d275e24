// Start-up of qvxmldb: every unit that starts something, in declared order. A new unit
// adds its init/final to uQvXMLDBStartup_Impl.h and its entry here.
#include "Components/xmldb/uQvXMLDBStartup_Impl.h"
#include "Platform/rtl/Startup.h"

namespace qv {

namespace {
const TQvUnit cUnits[] = {
    {"uQvDatasetSerializer", &detail::QvDatasetSerializerUnitInit, nullptr},
    {"uQvADOSerializer", &detail::QvADOSerializerUnitInit, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvxmldb, cUnits)

}  // namespace qv
