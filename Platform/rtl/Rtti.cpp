#include "Platform/rtl/Rtti.h"
