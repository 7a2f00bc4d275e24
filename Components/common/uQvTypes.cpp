#include "Components/common/uQvTypes.h"
