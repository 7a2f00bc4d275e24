#include "Components/xml/json/uQvJSONInterfaces.h"
