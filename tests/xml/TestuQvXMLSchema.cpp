#include "Components/xml/uQvXMLSchema.h"

#include <gtest/gtest.h>
