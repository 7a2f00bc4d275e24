#include "Components/common/uQvByteEncodings.h"
