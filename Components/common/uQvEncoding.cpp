#include "Components/common/uQvEncoding.h"
