// The units of qvrtl that take part in its start-up (RtlStartup.cpp lists them).
#pragma once

namespace qv::detail {

void ThreadsUnitInit();

}  // namespace qv::detail
