// The driver-wide registry of scanners: enumerates the transports' devices that fit a
// model row, makes per device a command layer, a model object and a device context, and
// numbers them with handles 1 to 127. Its mutex serialises the opening of devices.
#pragma once
#include <cstdint>
#include <mutex>

#include "device/device_record.h"
#include "rzdrv.h"

class IoObject;
class CScanner;
struct DeviceContext;

struct DeviceHandleEntry {
    char szAddress[256];
    char szName[256];              // left empty by the enumeration
    uint32_t dwHandle;
    DeviceContext* pContext;
    DeviceHandleEntry* pNext;
};

constexpr uint32_t kMaxDeviceHandle = 127;

// Stops the job running on a device (the job family's RZStopJob, installed at driver
// start, so the device layer never reaches into the job layer).
using StopJobFunction = int32_t (*)(uint32_t apId, HDevice* handle);
void SetStopJobFunction(StopJobFunction fn);
// Stops the job of the device when one is running; 0 when none was or it stopped.
int32_t StopDeviceJob(uint32_t apId, HDevice* handle);

class DeviceManager {
public:
    DeviceManager();               // enumerates
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Drops every device context and handle, then finds the devices again.
    void EnumerateDevices();
    // Drops every device and handle (before deletion).
    void Destroy();

    DeviceContext* GetDeviceByHandle(uint32_t handle);
    // Handle of the device whose address or name equals id (letter case ignored); a null
    // id names the first device. False when none does.
    bool FindDeviceHandle(const char* id, uint32_t* handle);
    // The application's device list: a new one from the record pool when *list is null,
    // else the given list refilled in place (never past its own entries). 0 or RZ_ERR_NO_MEMORY.
    int32_t BuildDeviceList(DeviceListHead** list, uint32_t* count);
    // Stops every running job and ends its device.
    void StopAllJobs();
    // Address text (256 bytes) of the device holding this command layer and model object.
    void GetDeviceAddress(const IoObject* io, const CScanner* scanner, char* out);

    void DriverMutexLock() { m_mutex.lock(); }
    void DriverMutexUnlock() { m_mutex.unlock(); }

    uint32_t DeviceCount() const { return m_dwDeviceCount; }
    DeviceContext* FirstDevice() const { return m_pFirstDevice; }
    const DeviceHandleEntry* FirstHandle() const { return m_pFirstHandle; }
    // Handle table entry n (1 when number n is taken).
    int32_t HandleTaken(uint32_t n) const { return n < 128 ? m_alHandleTable[n] : 0; }

private:
    void DropAll();
    bool HasFreeHandle() const;
    DeviceContext* AddDevice(const DeviceRecord& record, IoObject* io, CScanner* scanner);
    void AddDeviceHandle(DeviceHandleEntry* entry);

    std::recursive_mutex m_mutex;
    uint32_t m_dwDeviceCount = 0;
    DeviceContext* m_pFirstDevice = nullptr;
    DeviceContext* m_pLastDevice = nullptr;
    DeviceHandleEntry* m_pFirstHandle = nullptr;
    int32_t m_alHandleTable[128] = {};
};

// The driver's control ID for new command layers and window descriptors.
uint16_t GetControlId();
