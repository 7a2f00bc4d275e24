#include "Components/common/uQvLogger.h"
