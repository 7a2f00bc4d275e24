#include "Components/xml/uQvJSON.h"
