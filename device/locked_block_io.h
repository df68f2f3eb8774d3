// One READ or SEND of a typed block under the device lock, for device exports that send a
// single command. False with the reason in the context's last status.
#pragma once
#include <cstdint>

struct DeviceContext;

// A job holding the device throws DriverFailure RZ_ERR_BUSY at once instead of waiting for the lock.
bool ReadDataLocked(DeviceContext* ctx, uint8_t* buffer, uint32_t length, uint16_t dataType);
bool SendDataLocked(DeviceContext* ctx, uint8_t* buffer, uint32_t length, uint16_t dataType);
