#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>
