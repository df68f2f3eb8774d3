// Opening and closing a device: inquiry, model data, gamma banks, imprinter probe.
#pragma once
#include <cstdint>

#include "device/device_lock.h"

struct DeviceContext;

constexpr uint32_t kInquiryBufferSize = 512;

// Reads the inquiry and prepares the context for jobs. False with the reason in the
// context's last status (never 0: a failure without a code of its own is RZ_ERR_OTHER).
bool InitializeDeviceInternal(DeviceContext* ctx);
// Drops the calibration data and the imprinter object. False when the lock fails (the
// reason in the context's last status), or when it gave up to a job inside a
// YieldLockToJob scope (nothing changed then, the context's status neither).
bool TerminateDeviceInternal(DeviceContext* ctx);
// Stores the command layer's last error as the context's last status (RZ_ERR_OTHER when it has none).
void KeepIoFailure(DeviceContext* ctx);
// A job holds the device: device calls answer RZ_ERR_BUSY.
bool JobMarkedActive(const DeviceContext* ctx);

// For a device call that a job refuses, after its own JobMarkedActive test: while alive,
// this thread's waits for the device lock stop as soon as a job marks the device (a job
// being set up holds the lock for its whole run). Refused(): the call must answer
// RZ_ERR_BUSY and change nothing.
class YieldLockToJob {
public:
    explicit YieldLockToJob(const DeviceContext* ctx);
    bool Refused() const { return m_scope.GaveUp(); }

private:
    LockWaitGiveUp m_scope;
};
