#include "Components/common/uQvTypes.h"

#include <gtest/gtest.h>
