#include "Components/common/uQvXSSimpleTypes.h"
