#include "job/start_job.h"

#include <algorithm>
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
#include "device/io_object.h"
#include "device/nvm_read.h"
#include "device/scanner.h"
#include "device/window_descriptor.h"
#include "improc/image_process_chain.h"
#include "improc/stage_plan_trace.h"
#include "job/form_support.h"
#include "job/job_state.h"
#include "job/job_threads.h"
#include "job/jpeg_quant_tables.h"
#include "job/packet_io.h"
#include "job/page_mode_handshake.h"
#include "job/pipe.h"
#include "job/read_scan.h"
#include "job/thread_plan.h"
#include "job/unit_state.h"

namespace {
constexpr int64_t kSizeLimit = 150000000000LL;
// Bound of one device read: larger blocks would make the 16-block job buffer absurd.
constexpr uint64_t kMaxReadSize = 256u << 20;

// How a set-up step fails.
struct SetupFailure {
    enum Kind { Status, Io, Alloc, Thread } kind;
    int32_t status;
    const char* text;
};
[[noreturn]] void FailStatus(int32_t status) { throw SetupFailure{SetupFailure::Status, status, nullptr}; }
[[noreturn]] void FailIo(DeviceContext* ctx) {
    throw SetupFailure{SetupFailure::Io, ctx->pIo->GetLastError(), nullptr};
}
[[noreturn]] void FailAlloc(const char* text) { throw SetupFailure{SetupFailure::Alloc, rz::kErrNoMemory, text}; }

uint64_t Gcd64(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}
// Checked: a divisor of 0 or a result beyond the read bound refuses the job.
uint64_t Lcm64(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) FailStatus(rz::kErrParam);
    const uint64_t v = b * (a / Gcd64(a, b));
    if (v > kMaxReadSize) FailStatus(rz::kErrParam);
    return v;
}

void LogIoParameters(const ScanParameter& p) {
    DebugPrint(1, "IO.ScanParameter.Size    = %i", int(p.Size));
    DebugPrint(1, "IO.ScanParameter.BaseRes = %i", int(p.BaseRes));
    DebugPrint(1, "IO.ScanParameter.Left    = %i", int(p.Left));
    DebugPrint(1, "IO.ScanParameter.Top     = %i", int(p.Top));
    DebugPrint(1, "IO.ScanParameter.Width   = %i", int(p.Width));
    DebugPrint(1, "IO.ScanParameter.Length  = %i", int(p.Length));
    DebugPrint(1, "IO.ScanParameter.XRes    = %i", int(p.XRes));
    DebugPrint(1, "IO.ScanParameter.YRes    = %i", int(p.YRes));
    DebugPrint(1, "IO.ScanParameter.PixelNum  = %i", int(p.PixelNum));
    DebugPrint(1, "IO.ScanParameter.LineNum   = %i", int(p.LineNum));
    DebugPrint(1, "IO.ScanParameter.BytesPerLine = %i", int(p.BytesPerLine));
    DebugPrint(1, "IO.ScanParameter.ScanMode     = 0x%08X", unsigned(p.ScanMode));
    DebugPrint(1, "IO.ScanParameter.ScanMethod   = %i", int(p.ScanMethod));
    DebugPrint(1, "IO.ScanParameter.Compression  = 0x%04X", unsigned(p.Compression));
    DebugPrint(1, "IO.ScanParameter.BitsPerPixel = %i", int(p.BitsPerPixel));
    DebugPrint(1, "IO.ScanParameter.SpeedMode    = %i", int(p.SpeedMode));
    DebugPrint(1, "IO.ScanParameter.Contrast     = %i", int(p.Contrast));
    DebugPrint(1, "IO.ScanParameter.Brightness   = %i", int(p.Brightness));
    DebugPrint(1, "IO.ScanParameter.DitherIndex  = %i", int(p.DitherIndex));
    DebugPrint(1, "IO.ScanParameter.Highlight    = %i", int(p.Highlight));
    DebugPrint(1, "IO.ScanParameter.Shadow       = %i", int(p.Shadow));
    DebugPrint(1, "IO.ScanParameter.ColorFilter  = %i", int(p.ColorFilter));
    DebugPrint(1, "IO.ScanParameter.Invert       = %i", int(p.Invert));
    DebugPrint(1, "IO.ScanParameter.CtrlMode     = %i", int(p.CtrlMode));
    DebugPrint(1, "IO.ScanParameter.CacheMode    = %i", int(p.CacheMode));
    DebugPrint(1, "IO.ScanParameter.CacheSize    = %i", int(p.CacheSize));
    DebugPrint(1, "IO.ScanParameter.JobPages     = %i", int(p.JobPages));
    DebugPrint(1, "IO.ScanParameter.DetectFeedLength  = %i", int(p.DetectFeedLength));
    DebugPrint(1, "IO.ScanParameter.byBackgroundLines = %i", int(p.byBackgroundLines));
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthBottom = %i", int(p.TuneScanLengthBottom));
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthTop = %i", int(p.TuneScanLengthTop));
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthLeft = %i", int(p.TuneScanLengthLeft));
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthRight = %i", int(p.TuneScanLengthRight));
    DebugPrint(1, "IO.ScanParameter.ExtParam0 = 0x%08X", unsigned(p.ExtParam0));
    DebugPrint(1, "IO.ScanParameter.ExtParam1 = 0x%08X", unsigned(p.ExtParam1));
    DebugPrint(1, "IO.ScanParameter.ExtParam2 = 0x%08X", unsigned(p.ExtParam2));
    DebugPrint(1, "IO.ScanParameter.ExtParam3 = 0x%08X", unsigned(p.ExtParam3));
    DebugPrint(1, "IO.ScanParameter.ExtParam4 = 0x%08X", unsigned(p.ExtParam4));
}

// Whole NVM record, judged by the read's status (a record of any version is a success).
void RefreshNvm(DeviceContext* ctx) {
    uint8_t record[kNvmRecordMax];
    std::memset(record, 0, sizeof record);
    uint8_t version = 0;
    uint16_t size = 0;
    const int32_t r = InternalReadNVMData_Full(ctx, record, &version, &size);
    if (r != 0) FailStatus(r);
    ctx->pScanner->SetNvmData(record, version, size);
}

void SendHwProcessBlocks(DeviceContext* ctx, const ScanParameter& io) {
    CScanner* s = ctx->pScanner;
    if (!s->GetHWProcessSet()) return;
    HWImageProcParam rec[2];
    s->GetHWProcessParameter(&rec[0], 0);
    s->GetHWProcessParameter(&rec[1], 1);
    uint32_t count = 1;
    if (io.ScanMethod == 4 && std::memcmp(&rec[0], &rec[1], sizeof rec[0]) != 0) count = 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t side = (count == 1 && io.ScanMethod == 5) ? 1 : i;
        const HWImageProcParam& r = rec[side];
        uint8_t b[68];
        std::memset(b, 0, sizeof b);
        b[2] = 100;
        b[3] = 68;
        b[4] = uint8_t(side);
        std::memcpy(b + 6, reinterpret_cast<const uint8_t*>(&r) + 4, 11);
        const uint16_t margins[4] = {r.CropDeskewMarginBottom, r.CropDeskewMarginRight, r.CropDeskewMarginTop,
                                     r.CropDeskewMarginLeft};
        for (int k = 0; k < 4; ++k) {
            b[17 + 2 * k] = uint8_t(margins[k] >> 8);
            b[18 + 2 * k] = uint8_t(margins[k]);
        }
        b[25] = r.Rotate;
        const uint32_t w = r.ImageWidthResize, h = r.ImageHeightResize;
        for (int k = 0; k < 4; ++k) {
            b[26 + k] = uint8_t(w >> (24 - 8 * k));
            b[30 + k] = uint8_t(h >> (24 - 8 * k));
        }
        b[34] = r.CropBgPaddingR;
        b[35] = r.CropBgPaddingG;
        b[36] = r.CropBgPaddingB;
        if (!ctx->pIo->Send(b, sizeof b, kDtHwImageProcess)) FailIo(ctx);
    }
}

void SetUp(DeviceContext* ctx) {
    IoObject* io = ctx->pIo;
    CScanner* sc = ctx->pScanner;
    if (!ctx->pJob) ctx->pJob = new JobState;
    *ctx->pJob = JobState{};

    // A record RZSetParameter refused (or none at all) is never scanned.
    if (!ctx->blScanParameterChecked) {
        DebugPrint(1, "Job refused: the scan parameters did not pass their check");
        FailStatus(rz::kErrParam);
    }
    if (!io->PrepareReadImage()) FailStatus(io->GetLastError());
    if (!io->IoLockStart()) FailStatus(io->GetLastError());
    ctx->blJobLockHeld = 1;
    if (!io->ReserveUnit(2)) FailIo(ctx);
    ctx->blJobUnitReserved = 1;
    // The send/read path's pending send comes with that path.

    if (sc->HasCapability(kCapNvmAtJobStart) && sc->InquiryBit(89, 4)) RefreshNvm(ctx);

    ScanParameter ap;
    sc->GetAPScanParameter(&ap);
    if (ap.ScanMethod == 1 || ap.ScanMethod == 4 || ap.ScanMethod == 5) {
        uint8_t reply[5];
        std::memset(reply, 0, sizeof reply);
        if (!io->MediaCheck(reply, 5, 0)) FailStatus(io->GetLastError());
        ctx->bADFStatus = reply[4];
        if (!(reply[4] & 1)) FailStatus(-2015);
    } else {
        ctx->bADFStatus = 1;
    }
    if (!CheckUnitState(ctx)) FailStatus(ctx->lLastStatus);
    // The gray invert quirk needs CheckHostApplication, which never holds here.

    sc->PrepareJob(ctx);
    ScanParameter p;
    sc->GetIOScanParameter(&p);
    LogIoParameters(p);
    const uint32_t form = ScanModeForm(p.ScanMode);
    const uint32_t apForm = ScanModeForm(ap.ScanMode);

    // Sizes the threads divide by or allocate from.
    if (p.PixelNum == 0 || p.BitsPerPixel == 0 || ap.PixelNum == 0 || ap.BytesPerLine == 0 ||
        uint64_t(p.BitsPerPixel) * p.PixelNum / 8 == 0 || uint64_t(p.BitsPerPixel) * p.PixelNum / 8 > kMaxReadSize) {
        DebugPrint(1, "Job refused: line size of 0 or out of range");
        FailStatus(rz::kErrParam);
    }

    if (form >= 3 && form <= 6) {
        const int32_t q = JpegQualityIndex(p.ScanMode, p.XRes);
        const int32_t comps = p.ScanMode == 0x6000002 ? 1 : 3;
        const int32_t sampling = p.ScanMode == 0x3000004 ? 3 : p.ScanMode == 0x4000004 ? 1 : 0;
        const int32_t r = BuildJpegQuantTables(q, comps, sampling, int32_t(p.PixelNum), p.LineNum,
                                               ctx->abyQuantTables[0], ctx->abyQuantTables[1]);
        if (r != 1) {
            DebugPrint(1, "RZJFIF Get Quantization Table return = %i", r);
            FailStatus(rz::kErrParam);
        }
    }

    ctx->dwPageCount = ctx->dwEndingPage = 0;
    OsCritSecEnter(ctx->pJobCritSec);
    ctx->dwIoEndingPage = 0;
    OsCritSecLeave(ctx->pJobCritSec);
    ctx->lLastStatus = ctx->lLastMessage = 0;
    ctx->bSheetADFStatus = 0;
    ctx->blEofContinuation = ctx->blEofFlow = ctx->dwEofOffsetLine = ctx->dwEofReceivedLines = 0;

    ctx->blContinuousScan = IsContinuousScan(p);
    ctx->blMultiFeedAsMessage = ((p.ExtParam0 >> 4) & 3) == 0;
    ctx->blSkewAsMessage = ((p.ExtParam0 >> 6) & 7) == 1;
    ctx->blUnknownLength = p.LineNum == -1;
    ctx->blJpegIO = form >= 3 && form <= 6;
    ctx->blJpegReencode = ctx->blJpegTranscode = 0;
    ctx->blJpegDecodeOnly = sc->HasCapability(kCapJpegByDevice) && !(apForm >= 3 && apForm <= 6) && ctx->blJpegIO;
    ctx->blIrUv = form >= 8 && form <= 10;

    // A job never inherits the multi-feed mode of the one before.
    if (((p.ExtParam0 >> 4) & 3) == 1) {
        DebugPrint(1, " Multiple feed detection, stop scan and eject current scan page => set multi-feed both side");
        sc->SetMultiFeedMode(2);
    } else {
        sc->SetMultiFeedMode(0);
    }
    ctx->blEopMark = sc->UsesEopMark() ? 1 : 0;

    WindowDescriptor wd;
    std::memset(&wd, 0, sizeof wd);
    sc->BuildWindowDescriptor(ctx, &wd);
    if (sc->HasCapability(kCapIrUvFormBits) && form >= 8 && form <= 10) {
        if (form == 8 || form == 10) wd.ImageType[0] |= 0x01;
        if (form == 9 || form == 10) wd.ImageType[0] |= 0x02;
    }
    DebugPrint(1, "Dump Window Descriptor");
    DebugHexDump(1, &wd, sizeof wd);
    DebugPrint(1, "IOThread:Set Window");
    if (!io->SetWindow(reinterpret_cast<uint8_t*>(&wd), sizeof wd)) FailIo(ctx);
    ctx->JobIOScanParameter = p;

    SendHwProcessBlocks(ctx, p);
    // The imprinter object comes with the imprinter family; models without one skip this.

    ctx->dwJobDuplexTransferMode = 0;
    ctx->blDuplex = ctx->blDemux = ctx->blEofDuplex = ctx->blPE270Duplex = 0;
    if (p.ScanMethod == 4) {
        uint8_t reply[7];
        std::memset(reply, 0, sizeof reply);
        if (!io->Read(reply, sizeof reply, kDtDuplexModeImprinterSwitch)) FailIo(ctx);
        sc->SetDuplexTransferMode(reply[4]);
        sc->SetDemuxUnit(uint16_t(reply[5] << 8 | reply[6]));
        ctx->dwJobDuplexTransferMode = sc->GetDuplexTransferMode();
        DebugPrint(1, " - Get duplex transfer mode = %d", int(ctx->dwJobDuplexTransferMode));
        if (ctx->blJpegIO && ctx->blContinuousScan) FailStatus(rz::kErrParam);
        uint32_t mode = ctx->dwJobDuplexTransferMode;
        if (mode == 4 || mode == 5) {
            if (ctx->blContinuousScan) FailStatus(rz::kErrParam);
            if (sc->GetMultiFeedMode() == 2) {
                DebugPrint(1, " duplex multi-feed: set both page(status), reset duplex transfer mode = %d", 6);
                sc->SetDuplexTransferMode(6);
                mode = 6;
            }
        }
        if (!DuplexKindFromMode(mode, &ctx->pJob->duplexKind)) {
            // A mode the driver cannot take apart: no job.
            DebugPrint(1, " - Unknown duplex transfer mode = %d", int(mode));
            FailStatus(rz::kErrParam);
        }
        const DuplexTraits& d = TraitsOf(ctx->pJob->duplexKind);
        ctx->blDuplex = d.duplex;
        ctx->blDemux = d.demultiplexed;
        ctx->blEofDuplex = ctx->pJob->duplexKind == DuplexKind::Eof;
        ctx->blPE270Duplex = ctx->pJob->duplexKind == DuplexKind::Packed;
        if (d.eopMark >= 0) ctx->blEopMark = uint32_t(d.eopMark);
    }
    ctx->blContinuousDuplex = p.ScanMethod == 4 && ctx->blContinuousScan && !sc->HasCapability(kCapDuplexContinuousFlagClear);
    ctx->blRearOnly = p.ScanMethod == 4 && ap.ScanMethod == 5;

    const uint64_t B = uint64_t(p.BitsPerPixel) * p.PixelNum / 8;
    ctx->dwDemuxBytes = 0;
    if (ctx->blDemux) {
        uint8_t inLines = 0;
        uint32_t unit = 0;
        sc->GetDemuxUnit(&inLines, &unit);
        uint64_t bytes = inLines == 1 ? uint64_t(unit) * B : unit;
        if (bytes == 0 || bytes > kMaxReadSize) FailStatus(rz::kErrParam);
        ctx->dwDemuxBytes = uint32_t(bytes);
    }

    uint32_t count = 0;
    StageDescriptor* list = nullptr;
    sc->GetStageList(0, &count, &list);
    if (count > 0) {
        DebugPrint(1, "Front Page Image Process Count = %i", int(count));
        DumpImageProcessStages(1, count, list);
        ctx->pFrontChain = new ImageProcessChain();
        if (!ctx->pFrontChain->Init(count, list)) FailStatus(ctx->pFrontChain->lChainError);
        if (ctx->blJpegIO) ctx->blJpegTranscode = 1;
    }
    if (ctx->blDuplex) {
        count = 0;
        list = nullptr;
        sc->GetStageList(1, &count, &list);
        if (count > 0) {
            DebugPrint(1, "Rear Page Image Process Count = %i", int(count));
            DumpImageProcessStages(1, count, list);
            ctx->pRearChain = new ImageProcessChain();
            if (!ctx->pRearChain->Init(count, list)) FailStatus(ctx->pRearChain->lChainError);
            if (ctx->blJpegIO) ctx->blJpegTranscode = 1;
        }
    }
    if (ctx->blIrUv) {
        count = 0;
        list = nullptr;
        sc->GetIrUvStageList(&count, &list);
        if (count > 0) {
            DebugPrint(1, "IR & UV Image Process Count = %i", int(count));
            DumpImageProcessStages(1, count, list);
            ctx->pIrUvChain = new ImageProcessChain();
            if (!ctx->pIrUvChain->Init(count, list)) FailStatus(ctx->pIrUvChain->lChainError);
        }
    }
    if (sc->HasCapability(kCapJpegLineLimit) && ctx->blJpegIO)
        ctx->blJpegReencode = ctx->blJpegTranscode ? 0 : ((p.CtrlMode & 2) ? 1 : 0);

    ctx->PipeMemoryUsageDivider = ctx->blDuplex ? 4 : 2;
    if (ap.CacheMode == 0 && ap.CacheSize > 0 && ap.CacheSize <= 0x20000000)
        ctx->PipeDiskModeHardLimit = ctx->blDuplex ? ap.CacheSize / 2 : ap.CacheSize;
    else
        ctx->PipeDiskModeHardLimit = 0x8000000;
    ctx->BatchScanPageRange[0] = 2;
    ctx->BatchScanPageRange[1] = 4;
    ctx->BatchScanDisableThreshold =
        ctx->PipeDiskModeHardLimit > 0x100000 ? ctx->PipeDiskModeHardLimit - 0x100000 : ctx->PipeDiskModeHardLimit;
    DebugPrint(1, " BatchScan - PipeMemoryUsageDivider = %d", int(ctx->PipeMemoryUsageDivider));
    DebugPrint(1, " BatchScan - PipeDiskModeHardLimit = %d", int(ctx->PipeDiskModeHardLimit));
    DebugPrint(1, " BatchScan - BatchScanPageRange = %d ~ %d ", 2, 4);
    DebugPrint(1, " BatchScan - BatchScanDisableThreshold = %d", int(ctx->BatchScanDisableThreshold));

    uint8_t plan = 0;
    if (ctx->pFrontChain) plan |= kPlanFrontChain;
    if (ctx->blDemux) plan |= kPlanDemux;
    if (ctx->blDuplex) plan |= kPlanDuplex;
    if (ctx->blContinuousDuplex) plan |= kPlanContinuousDuplex;
    if (ctx->blIrUv) plan |= kPlanIrUv;
    if (ctx->blJpegTranscode) plan |= kPlanJpegTranscode;
    if (ctx->blJpegReencode) plan |= kPlanJpegReencode;
    if (ctx->blJpegDecodeOnly) plan |= kPlanJpegDecodeOnly;
    ctx->byThreadPlan = plan;
    DebugPrint(1, " - Thread plan number = %d", int(plan));
    const ThreadPlan* tp = FindThreadPlan(plan);
    if (!tp) {
        // No pipeline for this combination: refused before any buffer, pipe or thread.
        DebugPrint(1, " - Thread plan number = %d not supported", int(plan));
        FailStatus(rz::kErrParam);
    }
    if (const char* why = UnbuiltFormReason(*ctx, ap, p)) {
        DebugPrint(1, "Job refused: %s", why);
        FailStatus(rz::kErrParam);
    }

    // Page sizes (64-bit throughout).
    const uint64_t E = (form == 8 || form == 10) ? (uint64_t(p.BitsPerPixel) / 8 + 1) * p.PixelNum : B;
    int64_t pageSize, A;
    if (ctx->blUnknownLength) {
        pageSize = A = 0x400000;
    } else if (ctx->blContinuousScan) {
        pageSize = A = int64_t(E * p.YRes * 14);
    } else {
        pageSize = int64_t(E * uint64_t(uint32_t(p.LineNum)));
        // Saturated: an application page beyond 64 bits is refused by the size limit below.
        uint64_t a = 0;
        if (__builtin_mul_overflow(uint64_t(ap.BitsPerPixel) * ap.PixelNum / 8, uint64_t(uint32_t(ap.LineNum)), &a) ||
            a > uint64_t(INT64_MAX))
            a = uint64_t(INT64_MAX);
        A = int64_t(a);
    }
    ctx->llPageImageSize = pageSize;

    uint64_t N = sc->GetTransferBlockSize();
    if (N == 0 || N > kMaxReadSize) FailStatus(rz::kErrParam);
    const uint64_t L = sc->GetLineAlignment();
    uint64_t readUnit;
    if (form == 1 || form == 2) readUnit = B * Lcm64(L, 2);
    else if (ctx->blJpegIO) readUnit = sc->GetJpegReadUnit();
    else readUnit = B * L;
    if (readUnit == 0 || readUnit > kMaxReadSize) FailStatus(rz::kErrParam);
    uint64_t aligned;
    const uint64_t D = ctx->dwDemuxBytes;
    if (ctx->pJob->duplexKind == DuplexKind::DemuxTwoLines) {
        if (sc->HasCapability(kCapDuplexTwoLineReads)) {
            aligned = 2 * D;
        } else {
            const uint64_t u = Lcm64(2 * D, B);
            aligned = N > u ? u * (N / u) : u;
        }
    } else {
        if (ctx->blDemux) readUnit = Lcm64(2 * Lcm64(D, readUnit), B);
        aligned = N < readUnit ? readUnit : readUnit * (N / readUnit);
    }
    if (aligned == 0 || aligned > kMaxReadSize) FailStatus(rz::kErrParam);
    if (ctx->blDemux) N = std::max<uint64_t>(N, 2 * D);
    N = std::max(N, aligned);
    if (N > kMaxReadSize) FailStatus(rz::kErrParam);
    ctx->dwReadSize = uint32_t(N);
    ctx->dwReadUnit = uint32_t(readUnit);
    ctx->dwAlignedReadSize = uint32_t(aligned);

    if (!ctx->blContinuousScan && A > kSizeLimit) FailAlloc("application page size above the limit");

    DebugPrint(1, "Allocate buffer size=%d", int(16 * N));
    ctx->pJobBuffer = new uint8_t[16 * N];
    ctx->pFrontIoBuffer = ctx->pJobBuffer;
    ctx->pRearIoBuffer = ctx->pJobBuffer + 4 * N;
    ctx->pImageBuffer = ctx->pJobBuffer + 8 * N;

    DebugPrint(1, "AP buffer size=%" PRId64, A);
    const uint64_t apSize = ctx->dwAPBlockSize ? ctx->dwAPBlockSize : uint64_t(A);
    ctx->pAPBuffer = apSize > 0 && apSize <= 0xFFFFFFFFull ? new (std::nothrow) uint8_t[apSize] : nullptr;
    ctx->dwAPBufferSize = uint32_t(apSize);
    if (!ctx->pAPBuffer) {
        uint64_t size;
        const uint64_t bpl = ap.BytesPerLine;
        if (apForm >= 1 && apForm <= 7) size = aligned;
        else if (sc->HasCapability(kCapJpegByDevice) && form >= 3 && form <= 6) size = (aligned / bpl) * bpl / 16 * 16;
        else size = (aligned / bpl) * bpl;
        // Never smaller than one application line: a block of 0 would mean "whole pages".
        if (size < bpl) size = (sc->HasCapability(kCapJpegByDevice) && form >= 3 && form <= 6) ? (bpl + 15) / 16 * 16 : bpl;
        ctx->dwAPBlockSize = uint32_t(size);
        DebugPrint(1, "Allocate AP buffer fail!! , adjust AP read size = %d", int(size));
        DebugPrint(1, "AP buffer size=%d", int(size));
        ctx->pAPBuffer = new uint8_t[size];
        ctx->dwAPBufferSize = uint32_t(size);
        ctx->blAPBlockAdjusted = 1;
    }
    DebugPrint(1, "Alloc Buffer @ =%p ", static_cast<void*>(ctx->pJobBuffer));
    DebugPrint(1, "  IO  Buffer @ =%p / %p ", static_cast<void*>(ctx->pFrontIoBuffer),
               static_cast<void*>(ctx->pRearIoBuffer));
    DebugPrint(1, "Image Buffer @ =%p / %p ", static_cast<void*>(ctx->pImageBuffer),
               static_cast<void*>(ctx->pImageBuffer + 4 * N));
    DebugPrint(1, "  AP  Buffer @ =%p ", static_cast<void*>(ctx->pAPBuffer));

    int64_t I, R;
    if (pageSize > kSizeLimit) {
        I = R = kSizeLimit;
    } else {
        I = pageSize + (pageSize / int64_t(N)) * 28 + 582;
        R = A + A / 2;
    }
    int64_t M;
    if (!(p.CtrlMode & 1) && !ctx->blUnknownLength) {
        DebugPrint(1, " BatchScan - BatchScanCachePage = %d", 4);
        M = 4 * I;
        if (ctx->blDemux) {
            I *= 2;
            M *= 2;
        }
        if (M > int64_t(ctx->BatchScanDisableThreshold)) M = std::max<int64_t>(int64_t(ctx->BatchScanDisableThreshold), I);
    } else {
        M = std::max(I, R);
    }
    const int64_t readMin = 12 * int64_t(N) + 336, readMax = 20 * int64_t(N) + 560;

    if (tp->lineBuffer) ctx->pLineBuffer = new uint8_t[3 * N];
    if (tp->decodeBuffer) ctx->pDecodeBuffer = new uint8_t[N];
    if (tp->encodeBuffer) ctx->pEncodeBuffer = new uint8_t[2 * N];

    Pipe* made[kPlanPipeCount] = {};
    try {
        for (uint8_t k = 0; k < tp->pipeCount; ++k) {
            const PlanPipeEntry& entry = tp->pipes[k];
            int64_t mn = I, mx = M;
            switch (entry.size) {
            case kSizeIo: break;
            case kSizeRead: mn = readMin; mx = readMax; break;
            case kSizeAp: mn = mx = R; break;
            case kSizeReadToIoMax: mn = readMin; mx = std::max(M, readMin); break;
            }
            DebugPrint(1, PlanPipeTraceFormat(entry.pipe), mn, mx);
            made[entry.pipe] = new Pipe(ctx->PipeMemoryUsageDivider, ctx->PipeDiskModeHardLimit, mn, mx);
        }
    } catch (...) {
        // Not yet in the owned list: released here.
        for (Pipe*& pipe : made) {
            delete pipe;
            pipe = nullptr;
        }
        throw;
    }
    WireThreadPlan(ctx, *tp, made);

    if (ap.CacheMode == 1) ctx->pFrontIoPipe->SetMaximumPageCount(ap.CacheSize);
    if (ctx->blContinuousScan) {
        DebugPrint(1, "Continuous scan reset variables");
        ResetReadPathContinuous(ctx);
        OsCritSecEnter(ctx->pJobCritSec);
        ctx->blCancel = 0;
        OsCritSecLeave(ctx->pJobCritSec);
    }

    ResetPageModeHandshake(ctx);
    ctx->lPendingMessage = 0;

    if (!StartPlanThreads(ctx, *tp, made)) throw SetupFailure{SetupFailure::Thread, rz::kErrSystem, nullptr};
}
}  // namespace

uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b) {
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

uint32_t LeastCommonMultiple(uint32_t a, uint32_t b) {
    const uint32_t g = GreatestCommonDivisor(a, b);
    return g == 0 ? 0 : b * (a / g);
}

bool CheckHostApplication() { return false; }

int32_t JpegQualityIndex(uint32_t scanMode, uint32_t xres) {
    if (scanMode == 0x5000004) return xres <= 100 ? 4 : xres <= 300 ? 5 : xres <= 500 ? 7 : 10;
    return xres <= 100 ? 2 : xres <= 300 ? 3 : xres <= 500 ? 5 : 8;
}

bool StartJob(DeviceContext* ctx) {
    DebugPrint(1, "=>StartJob()");
    bool ok = true;
    if (!ctx->blJobActive) {
        try {
            SetUp(ctx);
            ctx->blJobActive = 1;
        } catch (const SetupFailure& f) {
            ok = false;
            switch (f.kind) {
            case SetupFailure::Status:
                ctx->lLastStatus = f.status;
                DebugPrint(1, "Get error code=%d", int(f.status));
                break;
            case SetupFailure::Io:
                ctx->lLastStatus = f.status;
                DebugPrint(1, "IO error!");
                break;
            case SetupFailure::Alloc:
                ctx->lLastStatus = rz::kErrNoMemory;
                DebugPrint(1, "memory allocation failed : %s", f.text ? f.text : "");
                break;
            case SetupFailure::Thread:
                ctx->lLastStatus = rz::kErrSystem;
                break;
            }
        } catch (const std::bad_alloc& e) {
            ok = false;
            ctx->lLastStatus = rz::kErrNoMemory;
            DebugPrint(1, "memory allocation failed : %s", e.what());
            if (std::strncmp(e.what(), "DISK_FULL", 9) == 0) DebugPrint(1, "Maybe Disk full for allocation");
        }
        if (!ok) {
            ctx->blJobActive = 0;
            if (ctx->lLastStatus == 0) ctx->lLastStatus = rz::kErrOther;
        }
    }
    ctx->blJobRunning = ctx->blJobActive;
    DebugPrint(1, "<=StartJob() ret=%d", ok ? 1 : 0);
    return ok;
}
