#include "Components/xml/uQvXMLUtils.h"
