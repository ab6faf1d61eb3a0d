#pragma once
// The program's one settings record and one link handle. Only the
// composition root (this folder) names them; every part below is handed the
// ones it uses.
#include "base/AppSettings.h"
#include "link/mbus/mbus.h"

extern CAppSettings AppSettings;
// Handle of the open Modbus link, null when none is open. Written only by the
// user-interface thread (the connection) while no worker runs.
extern MBUS_HANDLE g_hModbus;
