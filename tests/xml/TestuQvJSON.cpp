#include "Components/xml/uQvJSON.h"

#include <gtest/gtest.h>
