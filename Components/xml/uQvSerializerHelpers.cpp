#include "Components/xml/uQvSerializerHelpers.h"
