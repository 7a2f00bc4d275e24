#include "Platform/rtl/Variants.h"
