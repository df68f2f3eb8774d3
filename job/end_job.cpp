#include "job/end_job.h"

#include <algorithm>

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
// One header from a Read pipe without waiting for it. False when none has come yet, and
// with *over when none will come: the pipe failed, or its writer ended and all it wrote
// has been read.
bool TakeHeader(Pipe& pipe, PacketHeader* h, bool* over) {
    *over = false;
    pipe.SetNonBlockingRead(true);
    const bool got = ReadPacketHeader(pipe, h);
    pipe.SetNonBlockingRead(false);
    if (got) return true;
    if (pipe.Status() != 0) {
        *over = true;
        return false;
    }
    if (!pipe.WritingEnded()) return false;
    // Its writer has ended: a read that waits gives what it wrote last, or fails at once.
    if (ReadPacketHeader(pipe, h)) return true;
    *over = true;
    return false;
}

// Continuous scanning: the rest of the stream up to the job's release-unit packet, whose
// status is the job's. The pipes are read by turns and never waited on (a writer held by one
// pipe would not fill the other, and raw rear bytes a failed writer never wrote would never
// come). True when the front pipe's last packet was read; *last is that packet.
bool DrainToJobEnd(DeviceContext* ctx, PacketHeader* last) {
    JobState& job = JobStateOf(ctx);
    Pipe* front = job.pipes.frontRead;
    Pipe* pairedRear = JobDuplex(*ctx).continuous ? job.pipes.rearRead : nullptr;
    uint64_t rearOwed = 0;   // raw rear bytes owed for the front packets read away
    bool done = !front, finished = false;
    while (!done || rearOwed != 0) {
        bool progress = false;
        PacketHeader h;
        bool over = false;
        if (!done && TakeHeader(*front, &h, &over)) {
            progress = true;
            if (pairedRear && IsImagePacket(h)) rearOwed += h.dwSize;
            if (!SkipPacketPayload(*front, h)) done = true;
            if (h.type == ReleaseUnitPacket && h.blJobFinished) {
                done = finished = true;
                *last = h;
            }
        } else if (over) {
            done = true;
        }
        if (rearOwed != 0) {
            // What has come of the rear bytes; none will come once the writer has ended.
            const bool ended = pairedRear->WritingEnded() || pairedRear->Status() != 0;
            const uint64_t have = std::min<uint64_t>(uint64_t(pairedRear->GetSizes().data), rearOwed);
            const uint32_t n = uint32_t(std::min<uint64_t>(have, 0x40000000));
            if (n != 0 && pairedRear->Read(n, nullptr)) {
                rearOwed -= n;
                progress = true;
            } else if (ended) {
                rearOwed = 0;
            }
        }
        if (!progress) OsSleepMs(1);
    }
    return finished;
}

// Continuous scanning: the rest of the stream up to the job's release-unit packet.
bool DrainContinuous(DeviceContext* ctx) {
    DebugPrint(1, "  EndJob continuous scan withdraw image data in pipe.");
    ReadPathState& path = JobStateOf(ctx).readPath;
    // The job's last packet, read after the last page for the message it carried.
    const bool keptEnd = path.blHeaderKept && path.keptHeader.type == ReleaseUnitPacket && path.keptHeader.blJobFinished;
    const PacketHeader kept = path.keptHeader;
    ReadScanWithdrawBuffer(ctx);
    PacketHeader h{};
    // The job's last packet may already be gone (the reader took it): then the drain ends
    // with the pipe's writer.
    bool got = DrainToJobEnd(ctx, &h);
    if (!got && keptEnd) {
        h = kept;
        got = true;
    }
    ctx->blJobActive = 0;
    if (got) ctx->lLastStatus = h.lStatusLong;
    return !got || h.lStatusLong == 0;
}
}  // namespace

bool EndJob(DeviceContext* ctx, uint32_t* droppedPages) {
    DebugPrint(1, "=>EndJob()");
    // The sheet the IO thread reads ends at once, even one the scanner never ends.
    const JobEndRequest ending(ctx);
    bool ok = true;
    // A start that failed early may have made no job state: tear-down reads it, never makes it.
    const JobState& job = JobStateOf(static_cast<const DeviceContext*>(ctx));
    const bool ioThread = JobThreadStarted(*ctx, ThreadKind::Io);
    if (!ioThread) EndOrphanedWorkers(ctx);

    // Whether the application cancelled the job, before the tear-down's own cancel.
    const bool cancelled = ReadJobCancel(ctx);
    // Nothing may wait for ever: the job is cancelled and a waiting IO thread released (a
    // cancelled IO thread feeds no further sheet and ends its stream), then every pipe wait
    // is aborted before the threads are joined.
    WriteJobCancel(ctx, true);
    NotifyPageModeHandshake();
    if (ioThread) {
        ReleasePageModeWait(ctx);
        if (JobStateOf(ctx).blContinuousScan) ok = DrainContinuous(ctx);
    }
    // A page the application began and no page end counted (the job ended under it) was taken.
    if (ctx->pJob && !ctx->pJob->pageCounted) {
        ctx->pJob->sheets.Taken(false);
        ctx->pJob->pageCounted = true;
    }
    AbortJobPipes(ctx);

    JoinJobThreads(ctx);
    // The IO thread has ended: every sheet it fed is noted, and what of them no page took or
    // answered for was dropped.
    const uint32_t dropped = job.sheets.Owed();
    ctx->dwDroppedPages = dropped;
    if (droppedPages) *droppedPages = dropped;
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
    if (dropped != 0) {
        // Sheets the scanner fed are gone: the call that ended the job says so.
        DebugPrint(1, "  EndJob dropped %u page(s) of sheets the scanner fed, before the application received them.",
                   unsigned(dropped));
        if (ctx->lLastStatus == 0) ctx->lLastStatus = RZ_ERR_READ_ABORTED;
        ok = false;
    }
    DebugPrint(1, "<=EndJob() ret=%d", ok ? 1 : 0);
    return ok;
}
