#include "job/form_support.h"

#include <atomic>

#include "device/capability.h"
#include "device/device_context.h"
#include "device/scan_method.h"
#include "device/scan_parameter.h"
#include "device/scanner.h"
#include "job/job_state.h"

namespace {
std::atomic<bool> g_allowRefused{false};

struct JobFacts {
    const DeviceContext& ctx;
    const ScanParameter& ap;
    const ScanParameter& io;
};

// The decode threads switch to the rear pipe for rear pages: only the EOF and packed kinds
// write rear pages there as packets. Kinds without a rear side of their own (alternating
// sheets) bring both sides through the front pipe and work.
bool DeviceJpegDuplexWithoutRearPackets(const JobFacts& f) {
    if (!JobStateOf(&f.ctx).blJpegIO || !JobDuplex(f.ctx).duplex) return false;
    const DuplexKind k = JobDuplexKind(f.ctx);
    return k != DuplexKind::Eof && k != DuplexKind::Packed;
}
// A JPEG frame holds at most 65535 lines.
bool JpegTallerThanFrame(const JobFacts& f) {
    const bool apJpeg = ScanForm::Of(f.ap.ScanMode).DeviceJpeg();
    return (JobStateOf(&f.ctx).blJpegIO && f.io.LineNum > 65535) || (apJpeg && f.ap.LineNum > 65535);
}
// The decoder (libjpeg's limit) takes at most 65500 lines: a taller device page on a job that
// decodes the scanner's JPEG would feed its sheet only to fail the page.
constexpr int32_t kMaxDecodedJpegLines = 65500;
bool JpegTallerThanDecoderTakes(const JobFacts& f) {
    const JobState& job = JobStateOf(&f.ctx);
    const bool decodes = job.blJpegIO && (job.blJpegDecodeOnly || job.blJpegTranscode || job.blJpegReencode);
    return decodes && f.io.LineNum > kMaxDecodedJpegLines;
}
// The stage plan cannot end in the application's form (the planner traced why).
bool PlanMissesForm(const JobFacts& f) { return f.ctx.pScanner.get() && f.ctx.pScanner->PlanProblem(); }
// Only the IR/UV bits of the window tell the device which pass sends the IR+UV page: a
// model that does not set them would have its normal pages split as IR and UV.
bool IrUvWithoutPassBits(const JobFacts& f) {
    return JobStateOf(&f.ctx).blIrUv && f.ctx.pScanner.get() && !f.ctx.pScanner->HasCapability(kCapIrUvFormBits);
}
// IR and UV pages pass the image-process thread unchanged (no plan is made for them), so
// they would keep the device's width while normal pages get the application's.
bool IrUvPagesNeedStages(const JobFacts& f) {
    const JobState& job = JobStateOf(&f.ctx);
    return job.blIrUv && job.pFrontChain && !job.pIrUvChain;
}
// Continuous duplex reads raw rear bytes beside each front packet; the EOF and packed kinds
// write rear pages with packets of their own.
bool ContinuousDuplexWithRearPackets(const JobFacts& f) {
    return JobDuplex(f.ctx).continuous && JobDuplex(f.ctx).rearCarriesPackets;
}
// A continuous job hands the application its pages from the front stream, one after the
// other; a duplex sheet's rear side would get no page of its own and be lost. A job that
// asks for the rear side alone gets that side as its pages.
bool ContinuousDuplexLosesRear(const JobFacts& f) {
    return JobStateOf(&f.ctx).blContinuousScan && IsDuplexMethod(f.io.ScanMethod) &&
           !JobDuplex(f.ctx).asksRearOfDuplex;
}
// The device's lines differ from the application's and nothing converts them.
bool DeviceLinesDiffer(const JobFacts& f) {
    if (JobStateOf(&f.ctx).pFrontChain) return false;
    return f.io.PixelNum != f.ap.PixelNum || f.io.BitsPerPixel != f.ap.BitsPerPixel || f.io.XRes != f.ap.XRes ||
           f.io.YRes != f.ap.YRes || ScanModeLow24(f.io.ScanMode) != ScanModeLow24(f.ap.ScanMode);
}

struct Refusal {
    bool (*applies)(const JobFacts&);
    const char* reason;
};

// First match wins.
const Refusal kRefusals[] = {
    {PlanMissesForm, "the application's form needs a conversion that no stage makes"},
    {DeviceJpegDuplexWithoutRearPackets, "the device's JPEG duplex kind sends no rear pages as packets"},
    {JpegTallerThanFrame, "a JPEG page cannot be taller than 65535 lines"},
    {JpegTallerThanDecoderTakes, "the JPEG decoder takes pages of at most 65500 lines"},
    {IrUvWithoutPassBits, "the model cannot ask the device for IR and UV pages"},
    {IrUvPagesNeedStages, "IR and UV pages have no stage chain to the application's form"},
    {ContinuousDuplexWithRearPackets, "continuous duplex cannot read rear pages that come as packets"},
    {ContinuousDuplexLosesRear, "continuous duplex cannot deliver the rear side of a sheet as a page of its own"},
    {DeviceLinesDiffer, "the model changed width, resolution or depth and no stage chain converts it"},
};
}  // namespace

const char* RefusedFormReason(const DeviceContext& ctx, const ScanParameter& ap, const ScanParameter& io) {
    if (g_allowRefused.load()) return nullptr;
    const JobFacts facts{ctx, ap, io};
    for (const Refusal& r : kRefusals)
        if (r.applies(facts)) return r.reason;
    return nullptr;
}

void SetRefusedFormsAllowedForTest(bool allowed) { g_allowRefused.store(allowed); }
