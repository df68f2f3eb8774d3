// Job tear-down: stops the job's threads (after cancelling the job, releasing a waiting
// IO thread and aborting the pipes, so that no join can hang), frees what StartJob made,
// releases the unit and the device lock.
#pragma once
struct DeviceContext;

// True, or false when the unit cannot be released.
bool EndJob(DeviceContext* ctx);
