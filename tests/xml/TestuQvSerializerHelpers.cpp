#include "Components/xml/uQvSerializerHelpers.h"

#include <gtest/gtest.h>
