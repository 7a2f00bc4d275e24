#include "Components/common/uQvEncoding.h"

#include <gtest/gtest.h>
