#include "Components/xml/uQvXMLUtils.h"

#include <gtest/gtest.h>
