// Opening and closing a device: inquiry, model data, gamma banks, imprinter probe.
#pragma once
#include <cstdint>

struct DeviceContext;

constexpr uint32_t kInquiryBufferSize = 512;

// Reads the inquiry and prepares the context for jobs. False with the reason in the
// context's last status (never 0: a failure without a code of its own is -2999).
bool InitializeDeviceInternal(DeviceContext* ctx);
// Drops the calibration data and the imprinter object. False when the lock fails.
bool TerminateDeviceInternal(DeviceContext* ctx);
// Stores the command layer's last error as the context's last status (-2999 when it has none).
void KeepIoFailure(DeviceContext* ctx);
// A job holds the device: device calls answer RZ_ERR_BUSY.
bool JobMarkedActive(const DeviceContext* ctx);
