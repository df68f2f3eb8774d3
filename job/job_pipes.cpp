#include "job/job_pipes.h"

#include <algorithm>
#include <new>

#include "core/debug_print.h"
#include "device/device_context.h"
#include "job/job_state.h"
#include "job/pipe.h"
#include "platform/block_cache.h"

namespace {
// Blocks made present at open: one Letter page at 300 dpi in colour (13 blocks, 26 MiB), the
// most a 1-page job of that size touches. A device after its first job holds about as much.
constexpr size_t kBlocksAtOpen = size_t((int64_t(2550) * 3300 * 3 + kPipeBlockSize - 1) / kPipeBlockSize);
static_assert(size_t(kPipeBlockSize) == kPipeBlockBytes, "the device keeps blocks of the pipes' size");
}  // namespace

void WarmPipeBlocks(DeviceContext* ctx) {
    if (ctx->pPipeBlocks) ctx->pPipeBlocks->Fill(kBlocksAtOpen);
}

void MakePlanPipes(DeviceContext* ctx, const ThreadPlan& plan, const PipeSizes& sizes, Pipe* made[kPlanPipeCount]) {
    // Ring memory stays with the device from job to job: a job does not fault it in again.
    try {
        for (uint8_t k = 0; k < plan.pipeCount; ++k) {
            const PlanPipeEntry& entry = plan.pipes[k];
            int64_t mn = sizes.ioMin, mx = sizes.ioMax;
            switch (entry.size) {
            case kSizeIo: break;
            case kSizeRead: mn = sizes.readMin; mx = sizes.readMax; break;
            case kSizeAp: mn = mx = sizes.apSize; break;
            case kSizeReadToIoMax: mn = sizes.readMin; mx = std::max(sizes.ioMax, sizes.readMin); break;
            }
            DebugPrint(1, PlanPipeTraceFormat(entry.pipe), mn, mx);
            made[entry.pipe] =
                new Pipe(ctx->PipeMemoryUsageDivider, ctx->PipeDiskModeHardLimit, mn, mx, kPipeBlockSize, ctx->pPipeBlocks);
        }
    } catch (...) {
        // Not yet in the owned list: released here.
        for (int i = 0; i < kPlanPipeCount; ++i) {
            delete made[i];
            made[i] = nullptr;
        }
        throw;
    }
    // The blocks these pipes may grow to come back for the next job: a batch whose rings
    // grew while the application lagged does not map and fault them in again next time.
    // Only what a job touched is resident, and RZTerminateDevice gives it all back.
    if (ctx->pPipeBlocks) {
        size_t blocks = 0;
        for (uint8_t k = 0; k < plan.pipeCount; ++k) {
            const Pipe::Sizes z = made[plan.pipes[k].pipe]->GetSizes();
            if (!z.fileMode) blocks += size_t(std::max(z.total, z.maximum) / z.blockSize);
        }
        ctx->pPipeBlocks->Keep(blocks);
    }
    // Owned by the job in tear-down order; the ends only point at them.
    JobPipes& pipes = JobStateOf(ctx).pipes;
    pipes.owned.reserve(pipes.owned.size() + plan.ownedCount);
    for (uint8_t k = 0; k < plan.ownedCount; ++k) pipes.owned.emplace_back(made[plan.owned[k]]);
    const PlanEnds ends = EndsOf(plan);
    auto pipeOf = [&](PlanPipe p) { return p == kNoPipe ? nullptr : made[p]; };
    pipes.frontIo = pipeOf(ends.io[0]);
    pipes.rearIo = pipeOf(ends.io[1]);
    pipes.frontRead = pipeOf(ends.read[0]);
    pipes.rearRead = pipeOf(ends.read[1]);
    // The application takes whole blocks: its thread wakes once a ring block of image
    // data is in, not at every packet.
    for (Pipe* read : {pipes.frontRead, pipes.rearRead})
        if (read) read->SetReadBatch(kPipeBlockSize);
}
