#include "Platform/rtl/Classes.h"

#include <gtest/gtest.h>
