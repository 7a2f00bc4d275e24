#include "Platform/rtl/Unicode.h"
