/*
 * Reads and writes the job's cancel flag under the job lock, and counts outstanding job-end
 * requests through a scoped raise and lower or explicit calls.
 */
#include "job/job_cancel.h"

#include "core/os_layer.h"
#include "device/device_context.h"

bool ReadJobCancel(DeviceContext* ctx) {
    OsCritSecEnter(ctx->pJobCritSec);
    const bool c = ctx->blCancel != 0;
    OsCritSecLeave(ctx->pJobCritSec);
    return c;
}

void WriteJobCancel(DeviceContext* ctx, bool cancel) {
    OsCritSecEnter(ctx->pJobCritSec);
    ctx->blCancel = cancel ? 1 : 0;
    OsCritSecLeave(ctx->pJobCritSec);
}

JobEndRequest::JobEndRequest(DeviceContext* ctx) : ctx_(ctx) {
    if (ctx_) RaiseJobEndRequest(ctx_, true);
}

JobEndRequest::~JobEndRequest() {
    if (ctx_) RaiseJobEndRequest(ctx_, false);
}

// Requests can nest: each raise adds one and each lower takes one away.
void RaiseJobEndRequest(DeviceContext* ctx, bool on) {
    if (on)
        ++ctx->dwJobEndRequests;
    else
        --ctx->dwJobEndRequests;
}

// True while at least one raise has no matching lower.
bool JobEndRequested(DeviceContext* ctx) { return ctx->dwJobEndRequests != 0; }
