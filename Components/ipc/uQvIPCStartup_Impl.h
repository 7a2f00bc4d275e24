// The unit inits and finals that the start-up file of qvipc lists.
#pragma once

namespace qv::detail {

void QvGlobalVarsUnitInit();
void QvGlobalVarsUnitFinal();
void QvInvokerUnitInit();
void QvIPCLogAppendersUnitInit();
void QvIPCLogAppendersUnitFinal();
void QvAppServerUnitInit();
void QvAppServerUnitFinal();

}  // namespace qv::detail
