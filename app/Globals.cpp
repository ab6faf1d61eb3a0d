#include "Globals.h"

CAppSettings AppSettings;
MBUS_HANDLE g_hModbus = nullptr;
