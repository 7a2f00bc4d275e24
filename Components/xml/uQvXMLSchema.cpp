#include "Components/xml/uQvXMLSchema.h"
