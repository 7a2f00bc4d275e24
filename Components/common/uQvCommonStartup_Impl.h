// The units of qvcommon that take part in its start-up (uQvCommonStartup.cpp lists them).
#pragma once

namespace qv::detail {

void QvObjectsUnitInit();

}  // namespace qv::detail
