#include "Platform/rtl/Generics.h"
