// The units of qvxmldb that take part in its start-up; uQvXMLDBStartup.cpp lists them in
// their declared order. Each unit defines its init (and final) in its own .cpp.
#pragma once

namespace qv::detail {

void QvDatasetSerializerUnitInit();  // uQvDatasetSerializer.cpp
void QvADOSerializerUnitInit();      // uQvADOSerializer.cpp

}  // namespace qv::detail
