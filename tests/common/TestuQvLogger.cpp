#include "Components/common/uQvLogger.h"

#include <gtest/gtest.h>
