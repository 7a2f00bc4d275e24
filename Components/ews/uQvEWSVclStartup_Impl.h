// The start-up work of the package's units, called from its one start-up file.
#pragma once

namespace qv::detail {}  // namespace qv::detail
