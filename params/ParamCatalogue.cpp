#include "ParamCatalogue.h"
