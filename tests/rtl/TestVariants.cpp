#include "Platform/rtl/Variants.h"

#include <gtest/gtest.h>
