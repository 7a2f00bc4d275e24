// Start-up of qvcommon: its units in their declared order. Plain type registration
// (TQvRegistration in a type's .cpp) stays beside the type: its order does not matter.
#include "Components/common/uQvCommonStartup_Impl.h"
#include "Platform/rtl/Startup.h"

namespace qv {

namespace {
const TQvUnit cUnits[] = {
    {"uQvObjects", &detail::QvObjectsUnitInit, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvcommon, cUnits)

}  // namespace qv
