#include "Components/common/uQvSync.h"

#include <gtest/gtest.h>
