#include "Components/xml/uQvSerializer.h"
