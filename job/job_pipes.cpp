#include "job/job_pipes.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/debug_print.h"
#include "device/device_context.h"
#include "job/job_state.h"
#include "job/pipe.h"
#include "platform/block_cache.h"

namespace {
// Ring blocks the driver's last job touched: what a device opened after it makes present.
// A hint shared by the process's devices; a fresh process (or one that only lists and
// asks its devices) makes none present.
std::atomic<size_t> g_blocksLastJobTouched{0};
// At most 64 MiB made present at an open.
constexpr size_t kMostBlocksAtOpen = 32;
static_assert(size_t(kPipeBlockSize) == kPipeBlockBytes, "the device keeps blocks of the pipes' size");
}  // namespace

void WarmPipeBlocks(DeviceContext* ctx) {
    const size_t blocks = std::min(g_blocksLastJobTouched.load(), kMostBlocksAtOpen);
    if (ctx->pPipeBlocks && blocks) ctx->pPipeBlocks->Fill(blocks);
}

void NotePipeBlocksTouched(const JobPipes& pipes) {
    size_t blocks = 0;
    for (const std::unique_ptr<Pipe>& p : pipes.owned) {
        const Pipe::Sizes z = p->GetSizes();
        if (!z.fileMode) blocks += z.touchedBlocks;
    }
    if (blocks) g_blocksLastJobTouched.store(blocks);   // a job without ring memory says nothing
}

void MakePlanPipes(DeviceContext* ctx, const ThreadPlan& plan, const PipeSizes& sizes, Pipe* made[kPlanPipeCount]) {
    // Ring memory stays with the device from job to job: a job does not fault it in again.
    const JobState& job = JobStateOf(ctx);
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
            made[entry.pipe] = new Pipe(job.PipeMemoryUsageDivider, job.PipeDiskModeHardLimit, mn, mx, kPipeBlockSize,
                                        ctx->pPipeBlocks.get());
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
