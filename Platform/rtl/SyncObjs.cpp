#include "Platform/rtl/SyncObjs.h"
