// Start-up of qvfmx: the units in their declared order; none has work to do at load.
#include "Platform/rtl/Startup.h"

namespace {
const qv::TQvUnit cUnits[] = {
    {"FMX.Types", nullptr, nullptr},
    {"FMX.Controls", nullptr, nullptr},
    {"FMX.Forms", nullptr, nullptr},
    {"Winapi.ActiveX", nullptr, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvfmx, cUnits)
