#include "Components/common/uQvObjects.h"

#include <gtest/gtest.h>
