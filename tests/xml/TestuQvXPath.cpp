#include "Components/xml/uQvXPath.h"

#include <gtest/gtest.h>
