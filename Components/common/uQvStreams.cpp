#include "Components/common/uQvStreams.h"
