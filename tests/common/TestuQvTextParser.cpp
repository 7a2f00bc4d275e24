#include "Components/common/uQvTextParser.h"

#include <gtest/gtest.h>
