// The unit table of qvnetwork, in the units' declared order.
#include "Platform/rtl/Startup.h"

namespace {
const qv::TQvUnit cUnits[] = {
    {"uQvHTTPBase", nullptr, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvnetwork, cUnits)
