#include "Platform/rtl/Rtti.h"

#include <gtest/gtest.h>
