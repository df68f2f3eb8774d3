/*
 * Defines the driver-wide globals: null pointers and a zero control id.
 */
#include "core/driver_globals.h"

DeviceManager* g_pDeviceManager = nullptr;
MemoryPool* g_pMemoryPool = nullptr;
QuorvixLibrary* g_pQuorvixLibrary = nullptr;
uint16_t g_wControlId = 0;
