// The job's cancel flag as the worker threads read it: under the job's lock, since the
// application's thread sets it.
#pragma once

struct DeviceContext;

bool ReadJobCancel(DeviceContext* ctx);
