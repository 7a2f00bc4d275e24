#include "Platform/rtl/RegularExpressions.h"

#include <gtest/gtest.h>
