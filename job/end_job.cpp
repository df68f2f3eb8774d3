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

// Reads the Read pipes away up to the job's last packet, so that every page still on its
// way is counted as dropped before the threads are stopped. The pipes are read by turns and
// never waited on (a writer held by one pipe would not fill the other, and raw rear bytes a
// failed writer never wrote would never come). pageOpen[k]: the first page end of the front
// (rear) pipe closes a page of the application's own. True when the front pipe's last
// packet was read; *last is that packet.
bool DrainReadPipes(DeviceContext* ctx, const bool pageOpen[2], PacketHeader* last) {
    JobState& job = JobStateOf(ctx);
    const uint32_t frontPages = PagesPerFrontEnd(*ctx);
    Pipe* pairedRear = (frontPages == 2 || JobDuplex(*ctx).continuous) ? job.pipes.rearRead : nullptr;
    // Raw rear bytes owed for the front packets: first those of the page whose front the
    // application had.
    uint64_t rearOwed = pairedRear && frontPages == 2 ? job.readPath.dwFrontPageBytes : 0;
    job.readPath.dwFrontPageBytes = 0;
    struct Side {
        Pipe* pipe;
        uint32_t pages;
        bool done;
        bool open;
    } sides[2] = {{job.pipes.frontRead, frontPages, !job.pipes.frontRead, pageOpen[0]},
                  {JobDuplex(*ctx).rearCarriesPackets ? job.pipes.rearRead : nullptr, 1, true, pageOpen[1]}};
    sides[1].done = !sides[1].pipe;
    bool finished = false;
    while (!sides[0].done || !sides[1].done || rearOwed != 0) {
        bool progress = false;
        for (int k = 0; k < 2; ++k) {
            Side& s = sides[k];
            PacketHeader h;
            bool over = false;
            if (s.done) continue;
            // First what the read path read ahead past its page.
            ReadAheadHeader ahead;
            const bool readAhead = TakeReadAheadHeader(ctx, s.pipe, &ahead);
            if (readAhead) {
                h = ahead.h;
            } else if (!TakeHeader(*s.pipe, &h, &over)) {
                s.done = over;
                continue;
            }
            progress = true;
            const bool ok = (readAhead && ahead.payloadTaken) || SkipPacketPayload(*s.pipe, h);
            if (k == 0 && pairedRear && IsImagePacket(h)) rearOwed += h.dwSize;
            PipeDropTally& tally = job.drops.pipe[k];
            if (s.open && (h.type == EopPacket || h.type == EosPacket)) {
                s.open = false;
                tally.afterScanEnd = h.type == EosPacket;
            } else {
                tally.See(h, s.pages);
            }
            if (h.type == ReleaseUnitPacket && h.blJobFinished) {
                s.done = true;
                if (k == 0) {
                    finished = true;
                    *last = h;
                }
            }
            if (!ok) s.done = true;
        }
        if (rearOwed != 0) {
            // What has come of the rear bytes; none will come once the writer has ended.
            const bool ended = pairedRear->WritingEnded() || pairedRear->Status() != 0;
            const uint64_t have = std::min<uint64_t>(uint64_t(pairedRear->GetSizes().data), rearOwed);
            const uint32_t n = uint32_t(std::min<uint64_t>(have, 0x40000000));
            if (n != 0 && pairedRear->Read(n, nullptr)) {
                rearOwed -= n;
                progress = true;
            } else if (ended || pairedRear->Status() != 0) {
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
    // The next page's first packet, kept after a failed page, is no page of the application's.
    if (path.blHeaderKept) JobStateOf(ctx).drops.pipe[0].See(path.keptHeader, 1);
    const bool pageOpen = path.blAppPageOpen != 0;
    // After a page that ended with an end of scan, an end of page closes that same page.
    if (!pageOpen && path.dwPacketType == EosPacket) JobStateOf(ctx).drops.pipe[0].afterScanEnd = true;
    // The job's last packet, read after the last page for the message it carried.
    const bool keptEnd = path.blHeaderKept && path.keptHeader.type == ReleaseUnitPacket && path.keptHeader.blJobFinished;
    const PacketHeader kept = path.keptHeader;
    ReadScanWithdrawBuffer(ctx);
    PacketHeader h{};
    // The job's last packet may already be gone (the reader took it): then the drain ends
    // with the pipe's writer.
    const bool open[2] = {pageOpen, false};
    bool got = DrainReadPipes(ctx, open, &h);
    if (!got && keptEnd) {
        h = kept;
        got = true;
    }
    ctx->blJobActive = 0;
    if (got) ctx->lLastStatus = h.lStatusLong;
    return !got || h.lStatusLong == 0;
}

// A page scan: what the application's pages left in the Read pipes, up to the job's end.
void DrainPageScan(DeviceContext* ctx) {
    ReadScanWithdrawBuffer(ctx);
    // A rear page of raw rear bytes the application has not started: its front page ended.
    if (JobStateOf(ctx).page.blRearPageNext && PagesPerFrontEnd(*ctx) == 2) ++JobStateOf(ctx).drops.rearPages;
    const bool open[2] = {false, JobStateOf(ctx).drops.rearPageLeft};
    PacketHeader h{};
    DrainReadPipes(ctx, open, &h);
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
    // Nothing may wait for ever: the job is cancelled and a waiting IO thread released.
    // What is still on its way to the application is read away and counted (a cancelled IO
    // thread feeds no further sheet and ends its stream), then every pipe wait is aborted
    // before the threads are joined.
    WriteJobCancel(ctx, true);
    NotifyPageModeHandshake();
    if (ioThread) {
        ReleasePageModeWait(ctx);
        if (JobStateOf(ctx).blContinuousScan) ok = DrainContinuous(ctx);
        else DrainPageScan(ctx);
    }
    AbortJobPipes(ctx);

    JoinJobThreads(ctx);
    // The IO thread has ended: the page ends it wrote for no sheet are known.
    const uint32_t dropped = DroppedPages(JobStateOf(ctx).drops, JobStateOf(ctx).ioEmptyPageEnds);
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
