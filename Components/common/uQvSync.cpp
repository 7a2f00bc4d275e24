#include "Components/common/uQvSync.h"
