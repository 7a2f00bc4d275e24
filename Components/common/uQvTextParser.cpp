#include "Components/common/uQvTextParser.h"
