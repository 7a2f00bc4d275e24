// Start-up of qvnetwork: its units in their declared order. Plain type registration
// (TQvRegistration in a type's .cpp) stays beside the type.
#include "Components/network/server/uQvHTTPServer_Impl.h"
#include "Components/network/uQvNetworkStartup_Impl.h"
#include "Components/network/client/uQvWinHTTPH.h"
#include "Platform/rtl/Startup.h"

namespace qv {

namespace {
const TQvUnit cUnits[] = {
    {"uQvHTTPBase", nullptr, nullptr},
    {"uQvHTTPClient", nullptr, nullptr},
    {"uQvIPHelper", nullptr, &detail::IPHelperFinal},
    {"uQvTCPClient", nullptr, nullptr},
    {"uQvNamedPipes", nullptr, nullptr},
    {"uQvFirewall", nullptr, nullptr},
    {"uQvWLAN", nullptr, nullptr},
    {"uQvHTTPServer", nullptr, &detail::HTTPServerFinal},
    {"uQvWinHTTPH", &QvLoadWinHTTP, &QvUnloadWinHTTP},
    {"uQvWinINetH", nullptr, nullptr},
    {"uQvWinHTTP", nullptr, nullptr},
    {"uQvWinINet", nullptr, nullptr},
};
}  // namespace

QV_LIBRARY_STARTUP(qvnetwork, cUnits)

}  // namespace qv
