// Start-up of qvcontrolsvcl: its one unit has nothing to set up.
#include "Platform/rtl/Startup.h"

namespace {
const qv::TQvUnit cUnits[] = {
    {"Vcl.uQvBoxes", nullptr, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvcontrolsvcl, cUnits)
