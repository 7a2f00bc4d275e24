#include "Platform/rtl/StringList.h"
