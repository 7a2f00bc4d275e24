#include "Platform/rtl/Value.h"

#include <gtest/gtest.h>
