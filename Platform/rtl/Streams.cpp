#include "Platform/rtl/Streams.h"
