#include "Platform/rtl/SysUtils.h"
