#include "Components/common/uQvXSTypes.h"
