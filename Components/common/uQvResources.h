// Named binary resources of the process. A Linux executable carries no resource section:
// the program (or a library at start-up) registers the blocks it embeds, and readers
// fetch them by name and type as streams.
#pragma once

#include "Platform/rtl/Streams.h"

#include <string_view>

namespace qv {

/// The resource type of raw data blocks.
constexpr int RT_RCDATA = 10;

/// Registers ASize bytes at AData as resource AName of AType (names compare without
/// regard to ASCII case). The bytes are not copied: they must live as long as the
/// process (embedded data). A later registration of the same name and type wins.
void QvRegisterResource(std::string_view AName, int AType, const void* AData, std::size_t ASize);
/// Whether a resource of that name and type is registered.
[[nodiscard]] bool QvHasResource(std::string_view AName, int AType = RT_RCDATA);
/// A new read-only stream over the resource, positioned at 0; the caller frees it.
/// Raises EResNotFound "Resource %s not found" when none is registered.
[[nodiscard]] TStream* QvGetResource(std::string_view AName, int AType = RT_RCDATA);

/// Raised for a missing resource.
class EResNotFound : public Exception {
public:
  using Exception::Exception;
};

}  // namespace qv
