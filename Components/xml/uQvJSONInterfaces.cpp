#include "Components/xml/uQvJSONInterfaces.h"
