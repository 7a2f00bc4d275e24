#include "Platform/rtl/Streams.h"

#include <gtest/gtest.h>
