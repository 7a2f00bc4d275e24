// Start-up of qvipc: its units in their declared order.
#include "Components/ipc/uQvIPCStartup_Impl.h"
#include "Platform/rtl/Startup.h"

namespace qv {

namespace {
const TQvUnit cUnits[] = {
    {"uQvInvoker", &detail::QvInvokerUnitInit, nullptr},
    {"uQvGlobalVars", &detail::QvGlobalVarsUnitInit, &detail::QvGlobalVarsUnitFinal},
    {"uQvIPCLogAppenders", &detail::QvIPCLogAppendersUnitInit, &detail::QvIPCLogAppendersUnitFinal},
    {"uQvAppServer", &detail::QvAppServerUnitInit, &detail::QvAppServerUnitFinal},
};
}  // namespace

QV_LIBRARY_STARTUP(qvipc, cUnits)

}  // namespace qv
