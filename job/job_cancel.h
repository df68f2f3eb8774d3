// The job's cancel flag, always under the job's lock: the application's thread sets and
// clears it while the worker threads read it.
#pragma once

struct DeviceContext;

bool ReadJobCancel(DeviceContext* ctx);
void WriteJobCancel(DeviceContext* ctx, bool cancel);
