// The first step of a job: the device is locked and its unit reserved for the job, the
// image of send/read mode sent, the NVM refreshed where the model asks, paper checked
// (not in send/read mode) and the unit state confirmed.
#pragma once

struct DeviceContext;

// Throws SetupFailure; what it took is recorded in the context for EndJob.
void ReserveForJob(DeviceContext* ctx);
