#include "Components/common/uQvDateUtils.h"
