#include "Components/xml/uQvSerializer.h"

#include <gtest/gtest.h>
