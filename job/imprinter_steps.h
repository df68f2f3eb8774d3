// What a job does with the imprinter of an ADF scan: start it with the job, finish it with
// the job, and stop it when the application stops the job.
#pragma once
#include <cstdint>

#include "rzdrv.h"

struct DeviceContext;

// Job start: the motor (with prefire when armed or pre-set), then the head when armed
// without pre-set. False when a command fails (the command layer holds the reason).
bool StartJobImprinter(DeviceContext* ctx, const ScanParameter& io, const ScanParameter& ap);
// Job end: unless pre-set, head off (when armed) and motor stop; then nothing to print.
// False with the last status set when a command fails.
bool EndJobImprinter(DeviceContext* ctx);
// RZStopJob, under the device lock: switch block when pre-set, head off, motor stop; the
// job-armed flag is cleared. Returns `code`, or the failure when `code` is 0.
int32_t StopJobImprinter(DeviceContext* ctx, int32_t code);
