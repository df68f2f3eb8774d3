// Driver-wide state, one per process: created by RZInitializeDriver, destroyed by
// RZTerminateDriver. Written only by those two (and the module hooks), which the
// application must not run while any other driver call runs.
#pragma once
#include <cstdint>

class DeviceManager;
class MemoryPool;
class QuorvixLibrary;

extern DeviceManager* g_pDeviceManager;
extern MemoryPool* g_pMemoryPool;
extern QuorvixLibrary* g_pQuorvixLibrary;
// Carried in every device command, data block and window descriptor; set by every
// RZInitializeDriver (the low half of its argument, else the high half).
extern uint16_t g_wControlId;
