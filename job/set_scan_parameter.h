// Storing the application's scan parameters (the body of RZSetParameter, inside the device
// lock when no job runs).
#pragma once
#include <cstdint>

#include "device/scan_parameter.h"

struct DeviceContext;

// Outside a job: stores the record in the model and checks it (RZ_ERR_PARAMETER when refused; the
// refused record stays stored but no job starts from it). Inside a job: only compares it
// with the record in use. A record of another version: RZ_ERR_PARAMETER, nothing stored.
int32_t SetScanParameterInternal(DeviceContext* ctx, const ScanParameter* record);

// The body of RZSetParameter: SetScanParameterInternal inside the device lock when no job
// runs (a job already holds it). A lock that cannot be taken gives its status, which also
// becomes the context's last status; nothing is read or stored then.
int32_t SetScanParameter(DeviceContext* ctx, const ScanParameter* record);
