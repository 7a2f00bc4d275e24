#include "Components/common/uQvXSTypes.h"

#include <gtest/gtest.h>
