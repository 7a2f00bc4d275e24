// Start-up of qvwebbrowserfmx: its units in declared order, nothing to do at load.
#include "Platform/rtl/Startup.h"

namespace {
const qv::TQvUnit cUnits[] = {
    {"SHDocVw", nullptr, nullptr},
    {"FMX.uQvWebBrowser", nullptr, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvwebbrowserfmx, cUnits)
