// Start-up of qvrtl: its units in their declared order. Plain type registration
// (TQvRegistration in a type's .cpp) stays beside the type: its order does not matter.
#include "Platform/rtl/RtlStartup_Impl.h"
#include "Platform/rtl/Startup.h"

namespace qv {

namespace {
const TQvUnit cUnits[] = {
    {"Threads", &detail::ThreadsUnitInit, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvrtl, cUnits)

}  // namespace qv
