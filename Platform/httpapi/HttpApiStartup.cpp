// Start-up of the HTTP server layer: its one unit, whose final stops reactor threads a
// host left running.
#include "Platform/httpapi/HttpApi_Impl.h"
#include "Platform/rtl/Startup.h"

namespace {
void HttpFinal() { qv::httpapi::ShutdownServer(); }
const qv::TQvUnit cUnits[] = {
    {"Http", nullptr, &HttpFinal},
};
}  // namespace
QV_LIBRARY_STARTUP(qvhttpapi, cUnits)
