#include "Components/common/uQvObjects.h"
