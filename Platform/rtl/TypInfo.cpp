#include "Platform/rtl/TypInfo.h"
