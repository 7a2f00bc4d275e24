#include "Platform/rtl/SyncObjs.h"

#include <gtest/gtest.h>
