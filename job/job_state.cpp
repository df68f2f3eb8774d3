/*
 * Creates, looks up and frees the per-job state hung off a device context. Writable lookups abort
 * when no state exists, while the const views hand back static empty objects. FreeJobState records
 * how many ring blocks the pipes touched, drops the pipes in their list order, then drops the rest
 * of the state.
 */
#include "job/job_state.h"

#include <cstdlib>
#include <new>

#include "core/debug_print.h"
#include "job/job_pipes.h"
#include "job/pipe.h"

namespace {
void DeleteJobState(JobState* job) { delete job; }
}  // namespace

JobState& MakeJobState(DeviceContext* ctx) {
    if (!ctx->pJob) ctx->pJob = {new JobState, &DeleteJobState};
    return *ctx->pJob;
}

JobState& JobStateOf(DeviceContext* ctx) {
    if (!ctx->pJob) {
        // A caller that writes into a job that does not exist is a fault of the driver: making
        // a state here would start a job nobody set up.
        DebugPrint(1, "JobStateOf: no job state");
        std::abort();
    }
    return *ctx->pJob;
}

const JobState& JobStateOf(const DeviceContext* ctx) {
    static const JobState kNone;
    return ctx->pJob ? *ctx->pJob : kNone;
}

bool ReplaceApBuffer(DeviceContext* ctx, uint64_t size) {
    // The size must fit dwAPBufferSize's 32 bits; a failed nothrow allocation returns false and
    // leaves the old buffer in place.
    if (size == 0 || size > 0xFFFFFFFFull) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) return false;
    JobState& job = JobStateOf(ctx);
    job.apBuffer = std::move(buffer);
    // The context's raw pointer mirrors the owned buffer; FreeJobState clears both.
    ctx->pAPBuffer = job.apBuffer.get();
    ctx->dwAPBufferSize = uint32_t(size);
    return true;
}

const JobPipes& JobPipesOf(const DeviceContext& ctx) {
    static const JobPipes kNone;
    return ctx.pJob ? ctx.pJob->pipes : kNone;
}

bool JobThreadStarted(const DeviceContext& ctx, ThreadKind kind) {
    return ctx.pJob && OsHandleValid(ctx.pJob->threads.pipeline[unsigned(kind)]);
}

bool CallbackThreadStarted(const DeviceContext& ctx) { return ctx.pJob && OsHandleValid(ctx.pJob->threads.callback); }

void AbortJobPipes(DeviceContext* ctx) {
    if (!ctx->pJob) return;
    for (const std::unique_ptr<Pipe>& p : ctx->pJob->pipes.owned) p->Abort();
}

void FreeJobState(DeviceContext* ctx) {
    ctx->pAPBuffer = nullptr;
    ctx->dwAPBufferSize = 0;
    if (ctx->pJob) {
        // Must run before the pipes go, since the count is read from them.
        NotePipeBlocksTouched(ctx->pJob->pipes);
        // In list order: the plan's tear-down order.
        for (std::unique_ptr<Pipe>& p : ctx->pJob->pipes.owned) p.reset();
    }
    ctx->pJob.reset();
}
