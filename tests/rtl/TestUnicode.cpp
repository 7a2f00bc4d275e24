#include "Platform/rtl/Unicode.h"

#include <gtest/gtest.h>
