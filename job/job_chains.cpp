/*
 * Builds a job's image-process chains from the scanner's stage lists: always a front chain, a rear
 * chain only for duplex, and an IR/UV chain only when the job sets blIrUv. If a front or rear
 * chain is built while JPEG IO is on, the job is marked for transcoding.
 */
#include "job/job_chains.h"

#include "core/debug_print.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "improc/image_process_chain.h"
#include "improc/stage_plan_trace.h"
#include "job/job_state.h"
#include "job/setup_failure.h"

namespace {
enum class ChainSide { Front, Rear, IrUv };

// The chain of one side, kept in `slot` before Init so EndJob frees one that failed.
// False when the model plans no stage for the side.
bool BuildChain(DeviceContext* ctx, ChainSide side, std::unique_ptr<ImageProcessChain>& slot) {
    CScanner* sc = ctx->pScanner.get();
    uint32_t count = 0;
    StageDescriptor* list = nullptr;
    // IR/UV stages come from their own list. Otherwise index 1 selects the rear list and 0 the
    // front.
    if (side == ChainSide::IrUv) sc->GetIrUvStageList(&count, &list);
    else sc->GetStageList(side == ChainSide::Rear ? 1 : 0, &count, &list);
    if (count == 0) return false;
    static const char* const kTrace[] = {"Front Page Image Process Count = %i", "Rear Page Image Process Count = %i",
                                         "IR & UV Image Process Count = %i"};
    // kTrace is indexed by ChainSide, so the order Front, Rear, IrUv must match the array.
    DebugPrint(1, kTrace[int(side)], int(count));
    DumpImageProcessStages(1, count, list);
    slot.reset(new ImageProcessChain());
    // The chain is already in slot when Init fails, so it is released with the job.
    if (!slot->Init(count, list)) FailStatus(slot->lChainError);
    return true;
}
}  // namespace

void BuildJobChains(DeviceContext* ctx) {
    JobState& job = JobStateOf(ctx);
    if (BuildChain(ctx, ChainSide::Front, job.pFrontChain) && job.blJpegIO) job.blJpegTranscode = 1;
    if (JobDuplex(*ctx).duplex && BuildChain(ctx, ChainSide::Rear, job.pRearChain) && job.blJpegIO)
        job.blJpegTranscode = 1;
    // The return value is ignored, since an empty IR/UV plan changes no flag.
    if (job.blIrUv) BuildChain(ctx, ChainSide::IrUv, job.pIrUvChain);
}
