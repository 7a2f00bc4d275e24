// Start-up of qvwebbrowserfmx: one unit, nothing to do at load.
#include "Platform/rtl/Startup.h"

namespace {
const qv::TQvUnit cUnits[] = {
    {"FMX.uQvWebBrowser", nullptr, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvwebbrowserfmx, cUnits)
