// System error numbers that more than one platform layer answers with, declared once so
// that a unit may include several layers.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr std::uint32_t NO_ERROR = 0;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;

}  // namespace qv
