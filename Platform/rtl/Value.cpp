#include "Platform/rtl/Value.h"
