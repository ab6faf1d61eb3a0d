/*
 * Defines the one settings record and the Modbus link handle, which starts null.
 */
#include "app/Globals.h"

CAppSettings AppSettings;
MBUS_HANDLE g_hModbus = nullptr;
