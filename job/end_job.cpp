#include "job/end_job.h"

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "improc/image_process_chain.h"
#include "job/imprinter_steps.h"
#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/job_threads.h"
#include "job/packet_io.h"
#include "job/page_mode.h"
#include "job/page_mode_handshake.h"
#include "job/pipe.h"
#include "job/read_scan.h"

namespace {
// Continuous scanning: the rest of the stream up to the job's release-unit packet.
bool DrainContinuous(DeviceContext* ctx) {
    DebugPrint(1, "  EndJob continuous scan withdraw image data in pipe.");
    ReadScanWithdrawBuffer(ctx);
    PacketHeader h{};
    bool got = false;
    Pipe* pipe = JobPipesOf(*ctx).frontRead;
    if (!pipe) return true;
    // The job's last packet may already be gone (the reader took it): once the IO thread
    // has ended, an empty pipe ends the drain instead of a wait.
    pipe->SetNonBlockingRead(true);
    for (;;) {
        if (!ReadPacketHeader(*pipe, &h)) {
            if (pipe->Status() != 0 || LoadHandshake(ctx->blIoThreadEnded)) break;
            OsSleepMs(1);
            continue;
        }
        pipe->SetNonBlockingRead(false);
        if (JobDuplex(*ctx).continuous && JobPipesOf(*ctx).rearRead && IsImagePacket(h))
            JobPipesOf(*ctx).rearRead->Read(h.dwSize, nullptr);
        SkipPacketPayload(*pipe, h);
        pipe->SetNonBlockingRead(true);
        if (h.type == ReleaseUnitPacket && h.blJobFinished) {
            got = true;
            break;
        }
    }
    pipe->SetNonBlockingRead(false);
    ctx->blJobActive = 0;
    if (got) ctx->lLastStatus = h.lStatusLong;
    return !got || h.lStatusLong == 0;
}
}  // namespace

bool EndJob(DeviceContext* ctx) {
    DebugPrint(1, "=>EndJob()");
    bool ok = true;
    // A start that failed early may have made no job state: tear-down reads it, never makes it.
    const JobState& job = JobStateOf(static_cast<const DeviceContext*>(ctx));
    const bool ioThread = JobThreadStarted(*ctx, ThreadKind::Io);
    if (!ioThread) EndOrphanedWorkers(ctx);

    // Whether the application cancelled the job, before the tear-down's own cancel.
    const bool cancelled = ReadJobCancel(ctx);
    // Nothing may wait for ever: the job is cancelled, a waiting IO thread is released
    // and every pipe wait is aborted before the threads are joined.
    WriteJobCancel(ctx, true);
    NotifyPageModeHandshake();
    if (job.blContinuousScan && ioThread) ok = DrainContinuous(ctx);
    if (ioThread) ReleasePageModeWait(ctx);
    AbortJobPipes(ctx);

    JoinJobThreads(ctx);
    // A release signalled to an IO thread that ended without waiting must not let the
    // next job's first wait pass: the job's event starts anew.
    OsHandleClose(&ctx->hIoContinueEvent);
    OsEventCreate(&ctx->hIoContinueEvent);

    ctx->dwPageCount = ctx->dwEndingPage = 0;
    ctx->blAPBlockAdjusted = 0;
    WriteJobCancel(ctx, false);
    ResetPageModeHandshake(ctx);

    // What tear-down needs of the job, read before its state (pipes, chains) is freed.
    const bool duplex = JobDuplex(*ctx).duplex;
    const bool continuousDuplex = JobDuplex(*ctx).continuous;
    const bool lockHeld = job.blJobLockHeld != 0;
    const bool unitReserved = job.blJobUnitReserved != 0;
    FreeJobState(ctx);   // `job` is gone from here on

    if (lockHeld && !EndJobImprinter(ctx)) ok = false;

    // Device commands only for what the job took (a job that never got the lock sends none).
    const ScanParameter& io = ctx->JobIOScanParameter;
    // The page end released a sheet whose multi-feed goes on to its rear page; a cancel
    // ends the job before that, so its unit is released here.
    const bool keepReserved = ((io.ExtParam0 >> 4) & 3) == 1 && duplex && !continuousDuplex && !cancelled &&
                              ctx->lLastStatus == RZ_MSG_MULTI_FEED;
    if (unitReserved && !keepReserved) {
        if (!ctx->pIo->ReleaseUnit(2)) {
            ctx->lLastStatus = ctx->pIo->GetLastError();
            ok = false;
        }
    }
    if (lockHeld) ctx->pIo->IoLockEnd();
    ctx->pIo->FinishReadImage();
    ctx->blJobActive = 0;
    ctx->blJobRunning = 0;
    DebugPrint(1, "<=EndJob() ret=%d", ok ? 1 : 0);
    return ok;
}
