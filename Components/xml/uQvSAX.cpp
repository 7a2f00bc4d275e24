#include "Components/xml/uQvSAX.h"
