// Job tear-down: stops the job's threads (after cancelling the job, releasing a waiting
// IO thread and aborting the pipes, so that no join can hang), counts the pages of fed
// sheets the application never had, frees what StartJob made, releases the unit and the
// device lock.
#pragma once
#include <cstdint>

struct DeviceContext;

// True, or false when the unit cannot be released, or when pages of sheets the scanner fed
// were dropped: the application neither received them nor learned of their sheet's failure
// (the last status is then RZ_ERR_READ_ABORTED unless a failure set one). *droppedPages,
// when given: how many pages were dropped.
bool EndJob(DeviceContext* ctx, uint32_t* droppedPages = nullptr);
