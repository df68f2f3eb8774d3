// What a job owns while it runs: made by StartJob, freed by EndJob. The device context
// holds only a pointer to it, so the device layer needs nothing of the job layer.
//
// Guards: "set-up" fields are written by the application thread in StartJob before any
// of the job's threads starts and stay unchanged until EndJob has joined them all.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_context.h"
#include "improc/image_process_chain.h"
#include "job/duplex_kind.h"
#include "job/packet_worker.h"
#include "job/read_scan.h"
#include "job/sheet_ledger.h"
#include "job/thread_plan.h"

// The job's pipes, as the plan row wires them. Set-up; each pipe guards its own contents.
struct JobPipes {
    Pipe* frontIo = nullptr;     // the IO thread writes these
    Pipe* rearIo = nullptr;
    Pipe* frontRead = nullptr;   // the read path reads these
    Pipe* rearRead = nullptr;
    std::vector<std::unique_ptr<Pipe>> owned;   // every pipe of the job, in tear-down order
};

// The job's threads. A handle is written by the application thread that starts the
// thread (StartJob, RZStartScan) and cleared by the one that joins it (EndJob,
// RZStopScan), which the export's device lock keeps apart; the job's own threads never
// touch them.
struct JobThreads {
    OsHandle pipeline[kThreadKindCount] = {};   // by ThreadKind
    OsHandle callback = nullptr;                // the current page's application-callback thread
};

// Page control between the pages of a sheet: written by StartPage and EndPage on the
// application thread, read by the read path on the page's callback thread, never at once.
struct PageControl {
    uint32_t blRearPageNext = 0;       // the next page is the rear side of this sheet
    uint32_t blForwardPending = 0;     // a front-page multi-feed is to be raised on the rear page
    uint32_t blForwardAsMessage = 0;
    int32_t lForwardCode = 0;
};

struct JobState {
    DuplexFacts duplex;                 // set-up: asked through JobDuplex
    const ThreadPlan* plan = nullptr;   // set-up: set when the threads start
    uint8_t byThreadPlan = 0;           // set-up: the plan row's number

    // Job flags and sizes derived once per job: set-up unless the line says otherwise.
    uint8_t bSheetADFStatus = 0;        // EndPage only: the ADF status of the sheet's front page
    uint32_t dwIoEndingPage = 0;        // under pJobCritSec: EndPage sets it, the IO thread clears it
    // The EOF page's running line counts: the page's callback thread, reset by StartPage
    // on the application thread before it starts that thread.
    uint32_t dwEofOffsetLine = 0;
    uint32_t dwEofReceivedLines = 0;
    uint32_t blContinuousScan = 0;
    uint32_t blUnknownLength = 0;
    uint32_t blMultiFeedAsMessage = 0;
    uint32_t blSkewAsMessage = 0;
    uint32_t blJpegIO = 0;
    uint32_t blJpegDecodeOnly = 0;
    uint32_t blJpegTranscode = 0;
    uint32_t blJpegReencode = 0;
    uint32_t blIrUv = 0;
    uint32_t blEopMark = 0;
    uint32_t dwDemuxBytes = 0;
    uint32_t PipeMemoryUsageDivider = 0;
    uint64_t PipeDiskModeHardLimit = 0;
    uint32_t BatchScanPageRange[2] = {};
    uint64_t BatchScanDisableThreshold = 0;
    int64_t llPageImageSize = 0;
    uint32_t dwReadSize = 0;
    uint32_t dwReadUnit = 0;
    uint32_t dwAlignedReadSize = 0;
    // What the job holds on the device, so tear-down sends commands only for what it took:
    // the application thread (StartJob sets, EndJob clears).
    uint8_t blJobLockHeld = 0;
    uint8_t blJobUnitReserved = 0;
    // The message the IO thread raises with its next packet: the IO thread only (StartJob
    // clears it before the thread starts).
    int32_t lPendingMessage = 0;

    // The image-process chains of the sides (set-up; null when a side has none). The
    // image-process worker runs them; freed with the job state, after the pipes.
    std::unique_ptr<ImageProcessChain> pFrontChain, pRearChain, pIrUvChain;

    // The status the application's callback receives: the page's callback thread only.
    CallbackStatus Status{};
    // The page's MICR record: the read path writes it, EndPage logs it after the page's
    // callback thread has ended.
    MicrRecord Micr{};
    // The page's dump file names: StartPage writes them before it starts the page's
    // callback thread, which appends to them.
    char szAPDumpFront[256] = {};
    char szAPDumpRear[256] = {};
    PacketWorker workers[4];            // set-up: by the plan row's thread index; outlive the threads
    JobPipes pipes;
    JobThreads threads;
    PageControl page;
    ReadPathState readPath;
    // RZStopScan ended the current page and no RZStartScan began another: a repeated stop
    // must not wait for a sheet the IO thread has not been released to scan. Application
    // threads only (under the export's device lock).
    bool pageEnded = false;
    // The sheets the scanner fed and the pages of them the application took (guards itself).
    SheetLedger sheets;
    // The application's current page has been counted in `sheets`. StartPage clears it and
    // EndPage and EndJob set it, on application threads under the export's device lock; in
    // continuous scanning the page's callback thread also counts each page end of the stream
    // and clears it for the page it begins after one (before RZStopScan joins that thread).
    bool pageCounted = true;

    // Owned buffers (set-up: StartJob allocates them, FreeJobState frees them).
    // jobBuffer: the IO areas (IO thread) and the image areas (image-process worker);
    // apBuffer: the application transfer buffer (the page's callback thread); lineBuffer:
    // the image-process worker's lines; decodeBuffer: the JPEG decode worker; encodeBuffer:
    // the JPEG encode worker.
    std::unique_ptr<uint8_t[]> jobBuffer, apBuffer, lineBuffer, decodeBuffer, encodeBuffer;
    // Slots into them: pJobBuffer is jobBuffer; the IO areas of the front and rear side and
    // the image area point into it.
    uint8_t* pJobBuffer = nullptr;
    uint8_t* pFrontIoBuffer = nullptr;
    uint8_t* pRearIoBuffer = nullptr;
    uint8_t* pImageBuffer = nullptr;
    uint8_t* pLineBuffer = nullptr;
    uint8_t* pDecodeBuffer = nullptr;
    uint8_t* pEncodeBuffer = nullptr;
};

// Makes the job's state where a job starts (StartJob); a state that exists is kept.
JobState& MakeJobState(DeviceContext* ctx);
// The job's state: only from MakeJobState until FreeJobState. It makes nothing; where no
// state exists the caller is at fault and the process stops.
JobState& JobStateOf(DeviceContext* ctx);
// The job's state to read: an empty one (nothing is made) when no job state exists.
const JobState& JobStateOf(const DeviceContext* ctx);

// A new application transfer buffer of `size` bytes in place of the old one; false
// (nothing changed) when it cannot be had.
bool ReplaceApBuffer(DeviceContext* ctx, uint64_t size);

// Aborts every pipe of the job (none when no job state exists), so no thread waits on one.
void AbortJobPipes(DeviceContext* ctx);

// Frees what the job owns and clears the slots that pointed into it: after its threads
// are joined.
void FreeJobState(DeviceContext* ctx);

// The running job's pipes; all null when no job state exists.
const JobPipes& JobPipesOf(const DeviceContext& ctx);

// True while the job's thread of `kind` (or its callback thread) has a handle: started and
// not yet joined. False when no job state exists.
bool JobThreadStarted(const DeviceContext& ctx, ThreadKind kind);
bool CallbackThreadStarted(const DeviceContext& ctx);

// The running job's duplex kind, and its duplex: the kind's traits and the job's own facts
// (simplex when no job state exists).
inline DuplexKind JobDuplexKind(const DeviceContext& ctx) {
    return ctx.pJob ? ctx.pJob->duplex.kind : DuplexKind::Simplex;
}
inline JobDuplexTraits JobDuplex(const DeviceContext& ctx) { return DuplexOf(ctx.pJob ? ctx.pJob->duplex : DuplexFacts{}); }
