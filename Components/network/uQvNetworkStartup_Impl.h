// The unit hooks the start-up file of qvnetwork calls.
#pragma once

namespace qv::detail {
/// Stops the socket layer if a routine of the IP helper started it.
void IPHelperFinal();
}  // namespace qv::detail
