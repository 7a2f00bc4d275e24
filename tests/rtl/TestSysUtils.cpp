#include "Platform/rtl/SysUtils.h"

#include <gtest/gtest.h>
