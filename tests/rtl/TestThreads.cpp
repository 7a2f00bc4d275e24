#include "Platform/rtl/Threads.h"

#include <gtest/gtest.h>
