#include "LinkState.h"

MBUS_HANDLE g_hModbus = nullptr;
