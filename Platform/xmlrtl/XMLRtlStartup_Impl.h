// The units of qvxmlrtl that take part in its start-up (XMLRtlStartup.cpp lists them).
#pragma once

namespace qv::detail {

void XMLDOMUnitInit();

}  // namespace qv::detail
