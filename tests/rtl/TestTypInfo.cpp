#include "Platform/rtl/TypInfo.h"

#include <gtest/gtest.h>
