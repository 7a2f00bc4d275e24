#include "Components/common/uQvDocHooks.h"

#include <gtest/gtest.h>
