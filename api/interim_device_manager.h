// Interim device manager and device context: the same life cycle as the real ones
// (create = enumerate, re-enumerate, stop all jobs, destroy) but no devices yet.
// The device-manager work replaces this header and its .cpp; api/driver_parts.h is
// the one place that includes it.
#pragma once
#include <cstdint>

struct DeviceContext {
    int32_t lLastStatus = 0;    // read by GetLastStatus
    int32_t lLastMessage = 0;
};

class DeviceManager {
public:
    DeviceManager();            // construction enumerates
    ~DeviceManager();
    void EnumerateDevices();    // drops every context and handle, then enumerates
    DeviceContext* GetDeviceByHandle(uint32_t handle);
    void StopAllJobs();
    void Destroy();
};

// Network names noted by RZInitializeDevice, kept until RZTerminateDriver.
void DeviceNameListClear();
