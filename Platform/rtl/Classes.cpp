#include "Platform/rtl/Classes.h"
