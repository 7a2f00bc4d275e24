#include "Platform/rtl/RegularExpressions.h"
