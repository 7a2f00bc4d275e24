#include "Components/common/uQvDateUtils.h"

#include <gtest/gtest.h>
