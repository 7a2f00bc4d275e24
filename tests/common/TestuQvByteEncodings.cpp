#include "Components/common/uQvByteEncodings.h"

#include <gtest/gtest.h>
