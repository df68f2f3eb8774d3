/*
 * Empty bodies: construction enumerates and destruction destroys, but nothing is listed, so every
 * handle lookup returns null.
 */
#include "api/interim_device_manager.h"

DeviceManager::DeviceManager() { EnumerateDevices(); }
DeviceManager::~DeviceManager() { Destroy(); }
void DeviceManager::EnumerateDevices() {}
DeviceContext* DeviceManager::GetDeviceByHandle(uint32_t) { return nullptr; }
void DeviceManager::StopAllJobs() {}
void DeviceManager::Destroy() {}
void DeviceNameListClear() {}
