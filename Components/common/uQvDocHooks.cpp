#include "Components/common/uQvDocHooks.h"
