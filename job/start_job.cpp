/*
 * Sets up a scan job. StartJob marks the device as starting and runs SetUp inside a try block.
 * SetUp runs its steps in a fixed order: job state, reservation, device parameters, flags, window,
 * hardware-process blocks, imprinter, duplex kind, chains, pipe budget, thread plan, read sizes,
 * buffers, pipes and threads. Every step writes into the JobState from JobStateOf(ctx) and into
 * context fields that later steps read. Any step can stop the set-up by throwing a SetupFailure
 * through FailStatus, FailIo or FailAlloc, and StartJob turns that into the context's last status.
 * The small helpers at the end hold the JPEG quality table and divisor arithmetic.
 */
#include "job/start_job.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/capability.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/duplex_modes.h"
#include "device/io_object.h"
#include "device/scan_method.h"
#include "device/scanner.h"
#include "device/window_descriptor.h"
#include "job/callback_thread.h"
#include "job/form_support.h"
#include "job/imprinter_steps.h"
#include "job/job_cancel.h"
#include "job/job_chains.h"
#include "job/job_derivation.h"
#include "job/job_pipes.h"
#include "job/job_reservation.h"
#include "job/job_state.h"
#include "job/job_threads.h"
#include "job/jpeg_quant_tables.h"
#include "job/page_mode_handshake.h"
#include "job/pipe.h"
#include "job/read_scan.h"
#include "job/send_image_steps.h"
#include "job/setup_failure.h"
#include "job/thread_plan.h"

// The failure carries no text, so StartJob logs the bare code.
void FailStatus(int32_t status) { throw SetupFailure{SetupFailure::Status, status, nullptr}; }
// The command layer's error is read at the moment of the throw; StartJob then logs "IO error!"
// rather than the code.
void FailIo(DeviceContext* ctx) { throw SetupFailure{SetupFailure::Status, ctx->pIo->GetLastError(), "IO error!"}; }
void FailAlloc(const char* text) { throw SetupFailure{SetupFailure::Alloc, RZ_ERR_NO_MEMORY, text}; }

namespace {
// Does nothing unless the scanner holds hardware-process settings. It sends a second block only
// for a duplex method whose two side records differ byte for byte. A single block goes out for
// side 1 when the method is a rear-side one, otherwise for side 0.
void SendHwProcessBlocks(DeviceContext* ctx, const ScanParameter& io) {
    CScanner* s = ctx->pScanner.get();
    if (!s->GetHWProcessSet()) return;
    HWImageProcParam rec[2];
    s->GetHWProcessParameter(&rec[0], 0);
    s->GetHWProcessParameter(&rec[1], 1);
    uint32_t count = 1;
    if (IsDuplexMethod(io.ScanMethod) && std::memcmp(&rec[0], &rec[1], sizeof rec[0]) != 0) count = 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t side = (count == 1 && IsRearSideMethod(io.ScanMethod)) ? 1 : i;
        const HWImageProcParam& r = rec[side];
        // The block starts zeroed, so every byte not written below is sent as 0. Bytes 2 and 3 are
        // fixed, and byte 4 names the side.
        uint8_t b[68];
        std::memset(b, 0, sizeof b);
        b[2] = 100;
        b[3] = 68;
        b[4] = uint8_t(side);
        // Eleven raw bytes are copied from the record starting at its fifth byte, so this depends
        // on the record's memory layout.
        std::memcpy(b + 6, reinterpret_cast<const uint8_t*>(&r) + 4, 11);
        // Each margin is written big-endian in bytes 17 to 24, in the order bottom, right, top,
        // left. For example, a margin of 300 (0x012C) gives 0x01 then 0x2C.
        const uint16_t margins[4] = {r.CropDeskewMarginBottom, r.CropDeskewMarginRight, r.CropDeskewMarginTop,
                                     r.CropDeskewMarginLeft};
        for (int k = 0; k < 4; ++k) {
            b[17 + 2 * k] = uint8_t(margins[k] >> 8);
            b[18 + 2 * k] = uint8_t(margins[k]);
        }
        b[25] = r.Rotate;
        // The resize width and height are each written as four big-endian bytes, at 26 to 29 and
        // at 30 to 33.
        const uint32_t w = r.ImageWidthResize, h = r.ImageHeightResize;
        for (int k = 0; k < 4; ++k) {
            b[26 + k] = uint8_t(w >> (24 - 8 * k));
            b[30 + k] = uint8_t(h >> (24 - 8 * k));
        }
        b[34] = r.CropBgPaddingR;
        b[35] = r.CropBgPaddingG;
        b[36] = r.CropBgPaddingB;
        // A failed send stops the set-up. A front block that was already sent is not taken back.
        if (!ctx->pIo->Send(b, sizeof b, kDtHwImageProcess)) FailIo(ctx);
    }
}

// The device-side parameters of the job, checked for the sizes the threads divide by.
void PrepareDeviceParameters(DeviceContext* ctx, const ScanParameter& ap, ScanParameter* p) {
    // An image read back comes at its own size: the model's adjustment does not apply.
    if (SendReadMode(ctx)) ctx->pScanner->PrepareReadBackJob(ctx);
    else ctx->pScanner->PrepareJob(ctx);
    // p is the device-side record, read after PrepareJob or PrepareReadBackJob has adjusted the
    // model.
    ctx->pScanner->GetIOScanParameter(p);
    LogScanParameter(*p, ScanParameterSide::Device);
    if (p->PixelNum == 0 || p->BitsPerPixel == 0 || ap.PixelNum == 0 || ap.BytesPerLine == 0 ||
        DeviceLineBytes(*p) == 0) {
        DebugPrint(1, "Job refused: line size of 0 or out of range");
        FailStatus(RZ_ERR_PARAMETER);
    }
    // Only device-JPEG forms build quantization tables, and they go into the context's two table
    // buffers. Gray uses 1 component and the other forms use 3. Any result other than 1 refuses
    // the job.
    if (ScanForm::Of(p->ScanMode).DeviceJpeg()) {
        const int32_t q = JpegQualityIndex(p->ScanMode, p->XRes);
        const int32_t comps = p->ScanMode == kScanJpegGray ? 1 : 3;
        const int32_t sampling = p->ScanMode == kScanJpegColor3 ? 3 : p->ScanMode == kScanJpegColor1 ? 1 : 0;
        const int32_t r = BuildJpegQuantTables(q, comps, sampling, int32_t(p->PixelNum), p->LineNum,
                                               ctx->abyQuantTables[0], ctx->abyQuantTables[1]);
        if (r != 1) {
            DebugPrint(1, "RZJFIF Get Quantization Table return = %i", r);
            FailStatus(RZ_ERR_PARAMETER);
        }
    }
}

// The job's counters start afresh and its flags follow from the parameters.
void ApplyJobFlags(DeviceContext* ctx, const ScanParameter& ap, const ScanParameter& p) {
    // Page counters, status, message, ADF status and end-of-file tracking are all reset for the
    // new job. dwIoEndingPage is the only one written under the job's guard.
    JobState& job = JobStateOf(ctx);
    CScanner* sc = ctx->pScanner.get();
    ctx->dwPageCount = ctx->dwEndingPage = 0;
    OsCritSecEnter(ctx->pJobCritSec);
    job.dwIoEndingPage = 0;
    OsCritSecLeave(ctx->pJobCritSec);
    ctx->lLastStatus = 0;
    ctx->lLastMessage = 0;
    job.bSheetADFStatus = 0;
    ctx->blEofContinuation = ctx->blEofFlow = job.dwEofOffsetLine = job.dwEofReceivedLines = 0;

    // The transcode and re-encode flags start at 0 here. SetUp decides re-encoding only after
    // BuildJobChains.
    const JobFlags f = DeriveJobFlags(ap, p, sc->HasCapability(kCapJpegByDevice));
    job.blContinuousScan = f.continuous;
    job.blMultiFeedAsMessage = f.multiFeedAsMessage;
    job.blSkewAsMessage = f.skewAsMessage;
    job.blUnknownLength = f.unknownLength;
    job.blJpegIO = f.jpegIO;
    job.blJpegReencode = job.blJpegTranscode = 0;
    job.blJpegDecodeOnly = f.jpegDecodeOnly;
    job.blIrUv = f.irUv;

    // A job never inherits the multi-feed mode of the one before.
    if (f.multiFeedBothSides) {
        DebugPrint(1, " Multiple feed detection, stop scan and eject current scan page => set multi-feed both side");
        sc->SetMultiFeedMode(kMultiFeedBothPages);
    } else {
        sc->SetMultiFeedMode(kMultiFeedFrontOnly);
    }
    // This is the default end-of-page marking. ReadDuplexKind overrides it for duplex kinds whose
    // traits give an eopMark of 0 or more.
    job.blEopMark = sc->UsesEopMark() ? 1 : 0;
}

// The scanner builds the descriptor into a zeroed struct. The IR/UV bits are ORed into it only
// when the capability exists and the form is an IR/UV pass; a form with both pages sets both bits.
// p becomes the job's IO parameters only after SetWindow succeeds.
void SendWindow(DeviceContext* ctx, const ScanParameter& p) {
    CScanner* sc = ctx->pScanner.get();
    const ScanForm form = ScanForm::Of(p.ScanMode);
    WindowDescriptor wd;
    std::memset(&wd, 0, sizeof wd);
    sc->BuildWindowDescriptor(ctx, &wd);
    if (sc->HasCapability(kCapIrUvFormBits) && form.IrUvPass()) {
        if (form.IrPage()) wd.ImageType[0] |= 0x01;
        if (form.UvPage()) wd.ImageType[0] |= 0x02;
    }
    DebugPrint(1, "Dump Window Descriptor");
    DebugHexDump(1, &wd, sizeof wd);
    DebugPrint(1, "IOThread:Set Window");
    if (!ctx->pIo->SetWindow(reinterpret_cast<uint8_t*>(&wd), sizeof wd)) FailIo(ctx);
    ctx->JobIOScanParameter = p;
}

// The duplex kind the device reports (or the one-sided kind of the method), decided once
// for the whole job.
void ReadDuplexKind(DeviceContext* ctx, const ScanParameter& ap, const ScanParameter& p) {
    JobState& job = JobStateOf(ctx);
    CScanner* sc = ctx->pScanner.get();
    // This kind stands for non-duplex methods. A duplex method replaces it below.
    job.duplex.kind = ReadsRearSideOnly(p.ScanMethod) ? DuplexKind::RearOnly : DuplexKind::Simplex;
    if (IsDuplexMethod(p.ScanMethod)) {
        // In the 7-byte reply, byte 4 is the transfer mode and bytes 5 and 6 are the demultiplex
        // unit, big-endian. For example, 0x01 0x00 gives 256.
        uint8_t reply[7];
        std::memset(reply, 0, sizeof reply);
        if (!ctx->pIo->Read(reply, sizeof reply, kDtDuplexModeImprinterSwitch)) FailIo(ctx);
        sc->SetDuplexTransferMode(reply[4]);
        sc->SetDemuxUnit(uint16_t(reply[5] << 8 | reply[6]));
        const uint32_t mode = sc->GetDuplexTransferMode();
        DebugPrint(1, " - Get duplex transfer mode = %d", int(mode));
        // Continuous duplex with device JPEG is refused before the mode is even decoded.
        if (job.blJpegIO && job.blContinuousScan) {
            DebugPrint(1, "Job refused: continuous duplex cannot decode the device's JPEG pages");
            FailStatus(RZ_ERR_PARAMETER);
        }
        DuplexKind kind;
        if (!DuplexKindFromMode(mode, &kind)) {
            // A mode the driver cannot take apart: no job.
            DebugPrint(1, " - Unknown duplex transfer mode = %d", int(mode));
            FailStatus(RZ_ERR_PARAMETER);
        }
        // Alternating kinds are refused in continuous jobs. Under the both-pages multi-feed mode
        // that ApplyJobFlags set, they become the Eof kind, and that mode is also written back to
        // the scanner.
        if (TraitsOf(kind).alternating) {
            if (job.blContinuousScan) {
                DebugPrint(1, "Job refused: continuous duplex cannot take sheets whose sides alternate");
                FailStatus(RZ_ERR_PARAMETER);
            }
            if (sc->GetMultiFeedMode() == kMultiFeedBothPages) {
                DebugPrint(1, " duplex multi-feed: set both page(status), reset duplex transfer mode = %d",
                           int(kDuplexModeEof));
                sc->SetDuplexTransferMode(kDuplexModeEof);
                kind = DuplexKind::Eof;
            }
        }
        job.duplex.kind = kind;
        const DuplexTraits& d = TraitsOf(kind);
        if (d.eopMark >= 0) job.blEopMark = uint32_t(d.eopMark);
    }
    // This is true only for a continuous duplex job on a scanner without the flag-clearing
    // capability.
    job.duplex.continuous =
        IsDuplexMethod(p.ScanMethod) && job.blContinuousScan && !sc->HasCapability(kCapDuplexContinuousFlagClear);
    // The device scans both sides while the application's own method asked for the rear side.
    job.duplex.asksRearOfDuplex = IsDuplexMethod(p.ScanMethod) && IsRearSideMethod(ap.ScanMethod);

    // When inLines is 1, the unit counts lines; otherwise it counts bytes. For example, 64 lines
    // of 7500 bytes gives 480000. The product is taken in 64 bits, so it is checked against
    // kMaxReadSize before being narrowed.
    job.dwDemuxBytes = 0;
    if (JobDuplex(*ctx).demultiplexed) {
        uint8_t inLines = 0;
        uint32_t unit = 0;
        sc->GetDemuxUnit(&inLines, &unit);
        const uint64_t bytes = inLines == 1 ? uint64_t(unit) * DeviceLineBytes(p) : unit;
        if (bytes == 0 || bytes > kMaxReadSize) FailStatus(RZ_ERR_PARAMETER);
        job.dwDemuxBytes = uint32_t(bytes);
    }
}

void SetPipeBudget(DeviceContext* ctx, const ScanParameter& ap) {
    JobState& job = JobStateOf(ctx);
    // The budget follows from the application's record and the duplex flag. The batch page range
    // is fixed at 2 to 4.
    const PipeBudget b = DerivePipeBudget(ap, JobDuplex(*ctx).duplex);
    job.PipeMemoryUsageDivider = b.memoryDivider;
    job.PipeDiskModeHardLimit = b.diskHardLimit;
    job.BatchScanPageRange[0] = 2;
    job.BatchScanPageRange[1] = 4;
    job.BatchScanDisableThreshold = b.batchDisableThreshold;
    DebugPrint(1, " BatchScan - PipeMemoryUsageDivider = %d", int(job.PipeMemoryUsageDivider));
    DebugPrint(1, " BatchScan - PipeDiskModeHardLimit = %d", int(job.PipeDiskModeHardLimit));
    DebugPrint(1, " BatchScan - BatchScanPageRange = %d ~ %d ", 2, 4);
    DebugPrint(1, " BatchScan - BatchScanDisableThreshold = %d", int(job.BatchScanDisableThreshold));
}

// The plan of the job's features; refused before any buffer, pipe or thread when there is
// none or the form cannot be delivered exactly.
const ThreadPlan& ChoosePlan(DeviceContext* ctx, const ScanParameter& ap, const ScanParameter& p) {
    // The plan number is stored in the job even when the job is then refused.
    JobState& job = JobStateOf(ctx);
    PlanFeatures f{};
    f.frontChain = job.pFrontChain != nullptr;
    f.demux = JobDuplex(*ctx).demultiplexed;
    f.duplex = JobDuplex(*ctx).duplex;
    f.continuousDuplex = JobDuplex(*ctx).continuous;
    f.irUv = job.blIrUv;
    f.jpegTranscode = job.blJpegTranscode;
    f.jpegReencode = job.blJpegReencode;
    f.jpegDecodeOnly = job.blJpegDecodeOnly;
    const uint8_t plan = ThreadPlanNumber(f);
    job.byThreadPlan = plan;
    DebugPrint(1, " - Thread plan number = %d", int(plan));
    // The reason first: some refused forms have no plan either.
    if (const char* why = RefusedFormReason(*ctx, ap, p)) {
        DebugPrint(1, "Job refused: %s", why);
        FailStatus(RZ_ERR_PARAMETER);
    }
    // A feature combination with no thread plan refuses the job.
    const ThreadPlan* tp = FindThreadPlan(plan);
    if (!tp) {
        DebugPrint(1, " - Thread plan number = %d not supported", int(plan));
        FailStatus(RZ_ERR_PARAMETER);
    }
    return *tp;
}

// Gathers the device line and transfer geometry. The JPEG read unit is asked for only in JPEG IO
// jobs, and two-line reads need both the two-line demultiplex kind and the capability. If
// derivation fails the job is refused; otherwise all three sizes are stored in the job.
ReadSizes SetReadSizes(DeviceContext* ctx, const ScanParameter& p) {
    JobState& job = JobStateOf(ctx);
    CScanner* sc = ctx->pScanner.get();
    ReadSizeInputs in{};
    in.lineBytes = DeviceLineBytes(p);
    in.transferBlock = sc->GetTransferBlockSize();
    in.lineAlignment = sc->GetLineAlignment();
    in.form = ScanForm::Of(p.ScanMode).Value();
    in.jpegIO = job.blJpegIO;
    in.jpegReadUnit = in.jpegIO ? sc->GetJpegReadUnit() : 0;
    in.demux = JobDuplex(*ctx).demultiplexed;
    in.demuxBytes = job.dwDemuxBytes;
    in.demuxTwoLines = JobDuplexKind(*ctx) == DuplexKind::DemuxTwoLines;
    in.twoLineReads = in.demuxTwoLines && sc->HasCapability(kCapDuplexTwoLineReads);
    ReadSizes r{};
    if (!DeriveReadSizes(in, &r)) FailStatus(RZ_ERR_PARAMETER);
    job.dwReadSize = r.readSize;
    job.dwReadUnit = r.readUnit;
    job.dwAlignedReadSize = r.alignedReadSize;
    return r;
}

// The job buffer (16 read blocks: IO, image), the application buffer (a whole page, else
// a block) and the plan's work buffers.
void AllocateBuffers(DeviceContext* ctx, const ThreadPlan& plan, const ScanParameter& ap, const ScanParameter& p,
                     const ReadSizes& r, int64_t apPage) {
    // The job buffer is 16 read sizes long, laid out as front IO at 0, rear IO at 4N and image at
    // 8N (the second image half at 12N). For example, N=65536 gives 1 MiB with the image at
    // 524288.
    const uint64_t N = r.readSize, aligned = r.alignedReadSize;
    const bool deviceJpeg = ctx->pScanner->HasCapability(kCapJpegByDevice) && ScanForm::Of(p.ScanMode).DeviceJpeg();
    JobState& job = JobStateOf(ctx);
    DebugPrint(1, "Allocate buffer size=%d", int(16 * N));
    job.jobBuffer.reset(new uint8_t[16 * N]);
    job.pJobBuffer = job.jobBuffer.get();
    job.pFrontIoBuffer = job.pJobBuffer;
    job.pRearIoBuffer = job.pJobBuffer + 4 * N;
    job.pImageBuffer = job.pJobBuffer + 8 * N;

    DebugPrint(1, "AP buffer size=%" PRId64, apPage);
    // Uses the application's block size when one is set, otherwise the whole application page. The
    // non-throwing new is tried only for sizes from 1 to 0xFFFFFFFF bytes.
    const uint64_t apSize = TransferBufferBytes(ctx, ctx->dwAPBlockSize ? ctx->dwAPBlockSize : uint64_t(apPage));
    job.apBuffer.reset(apSize > 0 && apSize <= 0xFFFFFFFFull ? new (std::nothrow) uint8_t[apSize] : nullptr);
    ctx->pAPBuffer = job.apBuffer.get();
    ctx->dwAPBufferSize = uint32_t(apSize);
    // Falls back to a block cut from the aligned read size, stored as the application block size
    // and marked adjusted. This allocation uses throwing new, so its failure reaches StartJob as
    // bad_alloc.
    if (!ctx->pAPBuffer) {
        uint64_t size;
        const uint64_t bpl = ap.BytesPerLine;
        // Worked example with an aligned size of 100000 and 3000 bytes per line: raw forms get
        // 99000 (33 lines) and device JPEG gets 98992. A line-floor device-JPEG block of 3000
        // rounds up to 3008.
        if (ScanForm::Of(ap.ScanMode).Coded()) size = aligned;
        else if (deviceJpeg) size = (aligned / bpl) * bpl / 16 * 16;
        else size = (aligned / bpl) * bpl;
        // Never smaller than one application line: a block of 0 would mean "whole pages".
        if (size < bpl) size = deviceJpeg ? (bpl + 15) / 16 * 16 : bpl;
        ctx->dwAPBlockSize = uint32_t(size);
        DebugPrint(1, "Allocate AP buffer fail!! , adjust AP read size = %d", int(size));
        DebugPrint(1, "AP buffer size=%d", int(size));
        job.apBuffer.reset(new uint8_t[size]);
        ctx->pAPBuffer = job.apBuffer.get();
        ctx->dwAPBufferSize = uint32_t(size);
        ctx->blAPBlockAdjusted = 1;
    }
    DebugPrint(1, "Alloc Buffer @ =%p ", static_cast<void*>(job.pJobBuffer));
    DebugPrint(1, "  IO  Buffer @ =%p / %p ", static_cast<void*>(job.pFrontIoBuffer),
               static_cast<void*>(job.pRearIoBuffer));
    DebugPrint(1, "Image Buffer @ =%p / %p ", static_cast<void*>(job.pImageBuffer),
               static_cast<void*>(job.pImageBuffer + 4 * N));
    DebugPrint(1, "  AP  Buffer @ =%p ", static_cast<void*>(ctx->pAPBuffer));
    if (plan.Takes(kLineBuffer)) {
        job.lineBuffer.reset(new uint8_t[3 * N]);
        job.pLineBuffer = job.lineBuffer.get();
    }
    if (plan.Takes(kDecodeBuffer)) {
        job.decodeBuffer.reset(new uint8_t[N]);
        job.pDecodeBuffer = job.decodeBuffer.get();
    }
    if (plan.Takes(kEncodeBuffer)) {
        job.encodeBuffer.reset(new uint8_t[2 * N]);
        job.pEncodeBuffer = job.encodeBuffer.get();
    }
}

// The read path and the page-mode hand-shake start afresh before any thread runs.
void ResetReadSide(DeviceContext* ctx, const ScanParameter& ap) {
    JobState& job = JobStateOf(ctx);
    // This runs after MakePlanPipes, because it needs the front IO pipe. Cache mode 1 caps that
    // pipe's page count.
    if (ap.CacheMode == 1) JobPipesOf(*ctx).frontIo->SetMaximumPageCount(ap.CacheSize);
    // Continuous jobs reset the read path and clear the cancel here, because StartPage does
    // nothing for them.
    if (job.blContinuousScan) {
        DebugPrint(1, "Continuous scan reset variables");
        ResetReadPathContinuous(ctx);
        WriteJobCancel(ctx, false);
    }
    ResetPageModeHandshake(ctx);
    job.lPendingMessage = 0;
}

// The order matters. ReadDuplexKind reads the JPEG, continuous and multi-feed settings that
// ApplyJobFlags made. The plan needs the duplex kind. Buffers and pipes need the plan and read
// sizes. Threads start last, once everything they share exists.
void SetUp(DeviceContext* ctx) {
    // The job's state is made here. What an earlier start left owned stays owned until EndJob.
    JobState& job = MakeJobState(ctx);
    // These are set before anything can throw, so a failed set-up leaves a simplex kind and no
    // plan.
    job.duplex.kind = DuplexKind::Simplex;
    job.plan = nullptr;
    ReserveForJob(ctx);

    ScanParameter ap, p;
    ctx->pScanner->GetAPScanParameter(&ap);
    PrepareDeviceParameters(ctx, ap, &p);
    ApplyJobFlags(ctx, ap, p);
    SendWindow(ctx, p);
    SendHwProcessBlocks(ctx, p);
    if (!StartJobImprinter(ctx, p, ap)) FailIo(ctx);
    ReadDuplexKind(ctx, ap, p);
    BuildJobChains(ctx);
    // Re-encoding is set only with the JPEG line-limit capability in a JPEG IO job. It is then 1
    // when transcoding is off and the page size is fixed; otherwise the flag keeps its value.
    if (ctx->pScanner->HasCapability(kCapJpegLineLimit) && job.blJpegIO)
        job.blJpegReencode = job.blJpegTranscode ? 0 : ((p.CtrlMode & kCtrlFixedPageSize) ? 1 : 0);
    SetPipeBudget(ctx, ap);
    const ThreadPlan& plan = ChoosePlan(ctx, ap, p);

    const PageSizes pages = DerivePageSizes(ap, p, job.blUnknownLength, job.blContinuousScan);
    job.llPageImageSize = pages.page;
    const ReadSizes r = SetReadSizes(ctx, p);
    // An over-limit application page in a non-continuous job is refused as a memory failure before
    // any buffer is allocated.
    if (!job.blContinuousScan && pages.apPage > kPageSizeLimit) FailAlloc("application page size above the limit");
    AllocateBuffers(ctx, plan, ap, p, r, pages.apPage);

    const bool pageMode = (p.CtrlMode & kCtrlPageMode) != 0;
    if (!pageMode && !job.blUnknownLength) DebugPrint(1, " BatchScan - BatchScanCachePage = %d", 4);
    const PipeSizes sizes =
        DerivePipeSizes(pages, r.readSize, pageMode, job.blUnknownLength, JobDuplex(*ctx).demultiplexed,
                        job.BatchScanDisableThreshold);
    // The pipes made for the plan are handed on to the thread start.
    Pipe* made[kPlanPipeCount] = {};
    MakePlanPipes(ctx, plan, sizes, made);
    ResetReadSide(ctx, ap);
    // A thread that cannot start ends the set-up with RZ_ERR_SYSTEM.
    if (!StartPlanThreads(ctx, plan, made)) throw SetupFailure{SetupFailure::Thread, RZ_ERR_SYSTEM, nullptr};
}
}  // namespace

// Computed in 64 bits and narrowed back to 32.
uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b) { return uint32_t(GreatestCommonDivisor64(a, b)); }

// Divides before multiplying to keep the product small. For example, a=4 and b=6 give g=2, then
// 6*(4/2)=12. A divisor of 0 yields 0.
uint32_t LeastCommonMultiple(uint32_t a, uint32_t b) {
    const uint32_t g = GreatestCommonDivisor(a, b);
    return g == 0 ? 0 : b * (a / g);
}

bool CheckHostApplication() { return false; }

// For example, 300 dpi gives index 5 for kScanJpegColor0 and 3 for the other forms. Above 500 dpi
// it gives 10 and 8.
int32_t JpegQualityIndex(uint32_t scanMode, uint32_t xres) {
    if (scanMode == kScanJpegColor0) return xres <= 100 ? 4 : xres <= 300 ? 5 : xres <= 500 ? 7 : 10;
    return xres <= 100 ? 2 : xres <= 300 ? 3 : xres <= 500 ? 5 : 8;
}

// An already active job skips the set-up and returns true; only the running and starting marks are
// refreshed.
bool StartJob(DeviceContext* ctx) {
    DebugPrint(1, "=>StartJob()");
    bool ok = true;
    if (!ctx->blJobActive) {
        // Marked before the set-up takes the device lock: device calls on other threads
        // refuse at once instead of queueing behind the whole job. (Not blJobActive: a job
        // stop must not tear down what the set-up is still building.)
        // Under the job's guard: a gamma store either ends before it or sees the mark.
        OsCritSecEnter(ctx->pJobCritSec);
        ctx->blJobStarting = 1;
        OsCritSecLeave(ctx->pJobCritSec);
        try {
            SetUp(ctx);
            ctx->blJobActive = 1;
        } catch (const SetupFailure& f) {
            ok = false;
            // Status failures keep their own code, allocation failures give RZ_ERR_NO_MEMORY and
            // thread failures give RZ_ERR_SYSTEM. A "DISK_FULL" prefix on a pipe's text adds a
            // disk-full hint to the log.
            switch (f.kind) {
            case SetupFailure::Status:
                ctx->lLastStatus = f.status;
                if (f.text) DebugPrint(1, "%s", f.text);
                else DebugPrint(1, "Get error code=%d", int(f.status));
                break;
            case SetupFailure::Alloc:
                ctx->lLastStatus = RZ_ERR_NO_MEMORY;
                DebugPrint(1, "memory allocation failed : %s", f.text ? f.text : "");
                if (f.text && std::strncmp(f.text, "DISK_FULL", 9) == 0) DebugPrint(1, "Maybe Disk full for allocation");
                break;
            case SetupFailure::Thread:
                ctx->lLastStatus = RZ_ERR_SYSTEM;
                break;
            }
        } catch (const std::bad_alloc& e) {
            // Throwing allocations inside the steps, such as the job buffer, end up here.
            ok = false;
            ctx->lLastStatus = RZ_ERR_NO_MEMORY;
            DebugPrint(1, "memory allocation failed : %s", e.what());
        } catch (...) {
            // Whatever else stops the set-up, the device must not stay marked.
            ok = false;
        }
        // A failed start always leaves a nonzero status. An unknown exception, or a status failure
        // carrying 0, becomes RZ_ERR_OTHER.
        if (!ok) {
            ctx->blJobActive = 0;
            if (ctx->lLastStatus == 0) ctx->lLastStatus = RZ_ERR_OTHER;
        }
    }
    // The running mark mirrors the active mark: 1 after a successful or earlier start, 0 after a
    // failure.
    ctx->blJobRunning = uint32_t(ctx->blJobActive);
    ctx->blJobStarting = 0;   // after the job's own marks: device calls see no gap
    DebugPrint(1, "<=StartJob() ret=%d", ok ? 1 : 0);
    return ok;
}
