#include "Components/common/uQvUtils.h"
