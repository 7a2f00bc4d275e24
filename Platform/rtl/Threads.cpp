#include "Platform/rtl/Threads.h"
