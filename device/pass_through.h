// Pass-through of the application's own bytes to the USB transport: a command in three
// raw phases, or one raw pipe transfer.
#pragma once
#include <cstdint>

#include "rzdrv.h"

struct DeviceContext;

constexpr int32_t kPassTimeoutSeconds = 30;

// The command, data and status phases in order under the device lock; a phase with a null
// pointer or count 0 is skipped, a failed phase ends the call.
int32_t RunScsiCommand(DeviceContext* ctx, const SCSICommand& command);
// One transfer by PipeType (another PipeType transfers nothing); no device lock.
int32_t RunUsbBypass(DeviceContext* ctx, const USBBypass& bypass, uint8_t* data);
