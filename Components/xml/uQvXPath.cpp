#include "Components/xml/uQvXPath.h"
