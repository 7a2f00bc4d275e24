#include "Components/common/uQvStreams.h"

#include <gtest/gtest.h>
