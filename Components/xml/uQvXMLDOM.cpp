#include "Components/xml/uQvXMLDOM.h"
