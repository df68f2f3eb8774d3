// The NVM service steps behind RZTestNVM and RZInitializeNVM: a write-and-read-back test
// of the record, and a fresh record for a new unit. Both run under the device lock.
#pragma once
#include <cstdint>

#include "rzdrv.h"

struct DeviceContext;

// Writes 1..6 into the date fields, reads them back and writes the saved record again,
// whatever happened. 0; RZ_ERR_OTHER when a value did not come back; else the failing step's code.
int32_t TestNVMInternal(DeviceContext* ctx);

// A record of version-1 or version-2 kind: zero but for the kept edge values, today as the
// born date and the serial, CCD type and function index of p; then the imprinter's
// counters are reset. 0, or the failing step's code.
int32_t InitializeNVMInternal(DeviceContext* ctx, const InitNVMParam& p);
