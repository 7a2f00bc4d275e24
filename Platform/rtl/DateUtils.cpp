#include "Platform/rtl/DateUtils.h"
