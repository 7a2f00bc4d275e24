// Shared internals of the uQvXMLUtils sources; no other unit includes this.
#pragma once

#include "Platform/rtl/Variants.h"

namespace qv::detail {

/// The main kinds of Variant that the readers tell apart.
enum TQvVarMainKind { vmkNone = 0, vmkInteger = 1, vmkFloat = 2, vmkString = 3, vmkBoolean = 4,
                      vmkDateTime = 5, vmkArray = 6 };

/// The main kind of a Variant (Null and Empty are vmkNone).
[[nodiscard]] TQvVarMainKind QvVarMainKind(const Variant& AValue) noexcept;

}  // namespace qv::detail
