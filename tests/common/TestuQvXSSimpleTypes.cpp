#include "Components/common/uQvXSSimpleTypes.h"

#include <gtest/gtest.h>
