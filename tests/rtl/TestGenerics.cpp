#include "Platform/rtl/Generics.h"

#include <gtest/gtest.h>
