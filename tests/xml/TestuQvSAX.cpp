#include "Components/xml/uQvSAX.h"

#include <gtest/gtest.h>
