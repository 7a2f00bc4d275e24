#pragma once

#include "Platform/rtl/System.h"

namespace qv {}  // namespace qv
