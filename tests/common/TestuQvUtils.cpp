#include "Components/common/uQvUtils.h"

#include <gtest/gtest.h>
