#include "Platform/rtl/StringList.h"

#include <gtest/gtest.h>
