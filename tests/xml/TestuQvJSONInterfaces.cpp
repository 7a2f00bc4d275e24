#include "Components/xml/uQvJSONInterfaces.h"

#include <gtest/gtest.h>
