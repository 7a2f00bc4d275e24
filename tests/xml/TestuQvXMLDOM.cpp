#include "Components/xml/uQvXMLDOM.h"

#include <gtest/gtest.h>
