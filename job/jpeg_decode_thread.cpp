// The JPEG decode worker: turns the device's JPEG pages into raw lines.
#include <algorithm>

#include "device/capability.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/jpeg_decode_core.h"
#include "job/packet_worker.h"

namespace {
// Inquiry bytes 103-111: the background colour of each of the three sides.
constexpr size_t kBackgroundInquiryByte = 103;

// Copies the job's scan parameters and the scanner's answers into decode settings. Joining is on
// when the capability is present or the low two bits of inquiry byte 96 are not 1.
JpegDecodeSettings DecodeSettingsOf(const DeviceContext& ctx) {
    const CScanner& sc = *ctx.pScanner;
    const ScanParameter& io = ctx.JobIOScanParameter;
    JpegDecodeSettings s;
    s.readSize = JobStateOf(&ctx).dwAlignedReadSize;
    s.bitsPerPixel = io.BitsPerPixel;
    s.scanMode = io.ScanMode;
    s.pixelNum = int32_t(io.PixelNum);
    s.lineNum = io.LineNum;
    s.xRes = io.XRes;
    s.yRes = io.YRes;
    s.scanMethod = io.ScanMethod;
    s.join = sc.HasCapability(kCapInquiry96Path) || (sc.InquiryByte(96) & 3) != 1;
    s.fixedPageSize = sc.HasCapability(kCapJpegLineLimit) && (io.CtrlMode & kCtrlFixedPageSize) != 0;
    s.multiFeedBothSides = ((io.ExtParam0 >> 4) & 3) == 1;
    s.duplex = JobDuplex(ctx).duplex;
    s.continuous = JobStateOf(&ctx).blContinuousScan != 0;
    // Only a known length gets a page length: the device's extra lines come off and the result
    // stays at least 0, e.g. LineNum 100 with 8 extra gives 92, and 8 with 20 extra gives 0.
    if (io.LineNum >= 0) s.pageLines = int32_t(std::max<int64_t>(0, int64_t(io.LineNum) - sc.dwExtraLines()));
    for (size_t i = 0; i < sizeof s.background; ++i) s.background[i] = sc.InquiryByte(kBackgroundInquiryByte + i);
    s.dumpPrefix = WorkerDumpPrefix(ctx);
    return s;
}

void RunDecode(PacketWorker& w) {
    DeviceContext* ctx = w.ctx;
    // The worker's pipes feed the decoder, which asks ReadJobCancel only at each page's end.
    RunJpegDecode(DecodeSettingsOf(*ctx), w, [ctx] { return ReadJobCancel(ctx); });
}
}  // namespace

// Registers the decode entry under the thread's name for the job's thread plan.
extern const WorkerKind kJpegDecodeWorker = {"JpegDecodeThread", RunDecode};
