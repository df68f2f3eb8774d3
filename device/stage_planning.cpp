// The page and background stage plans: the stages that turn what the device delivers
// (IO parameters) into what the application asked for (AP parameters).
#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "device/background_width.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "device/stage_records.h"
#include "improc/stage_ids.h"

namespace {
constexpr double kGrayWeightR = 0.212671;
constexpr double kGrayWeightG = 0.71516;
constexpr double kGrayWeightB = 0.072169;
constexpr uint8_t kLineartThreshold = 128;

struct Luminance {
    double r, g, b;
};
Luminance LuminanceOf(const DeviceContext* ctx) {
    if (!ctx) return {0.299, 0.587, 0.114};
    return {ctx->dLuminanceR, ctx->dLuminanceG, ctx->dLuminanceB};
}

bool OneBitMode(uint32_t mode) {
    return mode == kModeLineart || mode == kModeHalftone || mode == kModeLineartDynamic || mode == kModeErrorDiffusion;
}

// The form of the lines between stages, followed to see whether the plan ends in the
// application's form.
struct LineForm {
    uint32_t mode;
    uint32_t bits;
};

class PlanWriter {
public:
    PlanWriter(StagePlan* plan, PlanRecords* records, const char** problem)
        : r(records), plan_(plan), problem_(problem) {
        plan_->dwCount = 0;
        *problem_ = nullptr;
    }
    void Append(uint32_t id, const void* record) {
        if (plan_->dwCount >= kMaxStages) return;
        plan_->aList[plan_->dwCount++] = StageDescriptor{id, record};
    }
    void Refuse(const char* why) {
        if (!*problem_) *problem_ = why;
    }
    bool Refused() const { return *problem_ != nullptr; }

    PlanRecords* r;   // the records the appended stages point at

private:
    StagePlan* plan_;
    const char** problem_;
};

struct ConversionInputs {
    const CScanner& model;
    const ScanParameter& ap;
    Luminance lum;
    bool background;
};

void FillColorToGray(ColorToGrayParam& p, const ScanParameter& ap) {
    p.Pixel = ap.PixelNum;
    p.CofficientR = kGrayWeightR;
    p.CofficientG = kGrayWeightG;
    p.CofficientB = kGrayWeightB;
    p.ColorFilter = ap.ColorFilter;
}

// Gray 8 input: binarisation or widening to the application's depth.
void PlanGrayStep(PlanWriter& w, const ConversionInputs& in, uint32_t A, uint32_t C, LineForm* form) {
    const ScanParameter& ap = in.ap;
    if (A == kModeGray && C == 16) {
        // Gray 16 from the device's gray 8: widened, so that 8-bit bytes are never handed out
        // as a gray 16 page.
        w.r->grayToGray16.Pixel = ap.PixelNum;
        w.Append(kStageGray8ToGray16, &w.r->grayToGray16);
        *form = {kModeGray, 16};
        return;
    }
    if (A == kModeGray || C == 8) return;
    if (A == kModeLineart && C == 1) {
        w.r->lineart.Pixel = ap.PixelNum;
        w.r->lineart.bThreshold = kLineartThreshold;
        w.Append(kStageGray8ToLineart, &w.r->lineart);
        *form = {kModeLineart, 1};
    } else if (A == kModeHalftone && C == 1) {
        const uint32_t n = in.model.HalftonePatternCount();
        // DitherIndex 0 names no pattern; without a table there is none to name.
        if (ap.DitherIndex == 0 || ap.DitherIndex > n) return;
        HalftoneParam& h = w.r->halftone;
        h.Pixel = ap.PixelNum;
        h.blCustomHalftoneTable = 0;
        h.bTableIndex = in.model.HalftoneTableIndex(ap.DitherIndex);
        w.Append(kStageGray8ToHalftone, &h);
        *form = {kModeHalftone, 1};
    } else if (A == kModeErrorDiffusion && C == 1) {
        w.r->errorDiffusion.Pixel = ap.PixelNum;
        w.Append(kStageGray8ToErrorDiffusion, &w.r->errorDiffusion);
        *form = {kModeErrorDiffusion, 1};
    }
}

void PlanColorStep(PlanWriter& w, const ConversionInputs& in, uint32_t A, uint32_t C, LineForm* form) {
    const ScanParameter& ap = in.ap;
    if (A == kModeColor || C == 24) return;
    if (A == kModeGray && C == 16) {
        FillColorToGray(w.r->colorToGray16, ap);
        w.Append(kStageColor24ToGray16, &w.r->colorToGray16);
        *form = {kModeGray, 16};
        return;
    }
    const bool toYcc = in.background ? (ap.ScanMode == kScanYcc422 && C == 12 && ap.Compression == 0)
                                     : (ap.Compression == 0x102 && C == 12);
    if (toYcc) {
        ColorToYccParam& y = w.r->colorToYcc;
        y.Pixel = ap.PixelNum;
        y.fYCCRPart = in.lum.r;
        y.fYCCGPart = in.lum.g;
        y.fYCCBPart = in.lum.b;
        w.Append(kStageColor24ToQ7Ycc, &y);
        *form = {A, 12};
        return;
    }
    FillColorToGray(w.r->colorToGray8, ap);
    w.Append(kStageColor24ToGray8, &w.r->colorToGray8);
    *form = {kModeGray, 8};
    PlanGrayStep(w, in, A, C, form);
}

// Conversion of a device form (a, c) to the application's (A, C).
void PlanConversion(PlanWriter& w, const ConversionInputs& in, uint32_t a, uint32_t c, uint32_t A, uint32_t C,
                    LineForm* form) {
    if (ScanModeLow24(a) == kModeGray && c == 8 && ScanModeLow24(A) == kModeGray && C == 16) {
        PlanGrayStep(w, in, kModeGray, 16, form);
        return;
    }
    if (a == A || c == C) return;
    if (!in.background && a == kScanYcc422) {
        if (c != 16) return;
        YccToColorParam& y = w.r->yccToColor;
        y.Pixel = in.ap.PixelNum;
        y.fYCCRPart = in.lum.r;
        y.fYCCGPart = in.lum.g;
        y.fYCCBPart = in.lum.b;
        y.blApplyGamma = 0;
        std::memset(y.bYccGammaTable, 0, sizeof y.bYccGammaTable);
        w.Append(kStageHarrowYcc422ToC24, &y);
        *form = {kModeColor, 24};
        PlanColorStep(w, in, A, C, form);
    } else if (a == kModeColor && c == 24) {
        PlanColorStep(w, in, A, C, form);
    } else if (a == kModeGray && c == 8) {
        PlanGrayStep(w, in, A, C, form);
    }
}

// A plan that ends in another depth (or another one-bit kind) than asked would deliver the
// device's bytes in a page sized for the application's form.
void CheckFormReached(PlanWriter& w, LineForm form, uint32_t A, uint32_t C) {
    if (form.bits != C) {
        w.Refuse("no stage converts the device's depth to the application's");
        return;
    }
    const uint32_t m = ScanModeLow24(form.mode), want = ScanModeLow24(A);
    if (C == 1 && m != want && OneBitMode(m) && OneBitMode(want))
        w.Refuse("no stage makes the application's one-bit form (halftone pattern missing?)");
}

uint32_t Saturate(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

// Bytes of a line of p pixels at `bits` (one-bit lines in whole bytes).
uint64_t LineBytes(uint64_t pixels, uint64_t bits) { return (pixels * bits + 7) / 8; }

uint32_t NormalisedBackgroundMode(uint32_t m) {
    switch (m) {
    case kScanJpegColor3: case kScanJpegColor1: case kScanJpegColor0: return kModeColor;
    case kScanJpegGray: return kModeGray;
    case kScanJbigLineart: return kModeLineart;
    case kScanJbigHalftone: return kModeHalftone;
    case kScanJbigLineartDynamic: return kModeLineartDynamic;
    case kScanJbigErrorDiffusion: return kModeErrorDiffusion;
    default: return m;
    }
}
}  // namespace

void CScanner::BuildPageStageList(DeviceContext* ctx) {
    PlanWriter w(&m_PagePlan, &Records()->page, &m_pszPlanProblem);
    const ScanParameter& io = IOScanParameter;
    const ScanParameter& ap = APScanParameter;
    const uint32_t a = HasCapability(kCapJpegByDevice) ? ScanModeLow24(io.ScanMode) : io.ScanMode;
    const uint32_t c = io.BitsPerPixel;
    const uint32_t A = ap.ScanMode, C = ap.BitsPerPixel;

    uint32_t W = io.PixelNum;
    if (m_dwCutLeft != 0 || m_dwCutRight != 0 || m_dwCutTop != 0) {
        CutImageParam& cut = w.r->cut;
        cut.blColor = a == kModeColor ? 1 : 0;
        cut.blDelayCutTop = 0;
        cut.Pixel = io.PixelNum;
        cut.dwCutLeft = m_dwCutLeft;
        cut.dwCutRight = m_dwCutRight;
        cut.dwCutTop = m_dwCutTop;
        // The pixel size goes with the record, so one-bit margins stay exact and depths other
        // than 8 and 24 bits are cut in whole pixels.
        cut.bBitsPerPixel = static_cast<uint8_t>(c);
        if (c != 1 && (c % 8 != 0 || c > 64)) w.Refuse("the device's pixels cannot be cut at this depth");
        if (uint64_t{m_dwCutLeft} + m_dwCutRight >= io.PixelNum) w.Refuse("the cut leaves no pixel");
        w.Append(kStageCutImage, &cut);
        const uint32_t pixels = io.PixelNum, cuts = m_dwCutLeft + m_dwCutRight;
        W = pixels > cuts ? pixels - cuts : 0;
    }

    if (m_blResize) {
        ScaleParam& s = w.r->scale;
        s.dwSrcWidth = W;
        s.dwDestWidth = ap.PixelNum;
        s.dwBitsPerPixel = c;
        const uint32_t srcLength = m_dwLineNum - m_dwExtraLines;
        const uint32_t destLength = static_cast<uint32_t>(ap.LineNum);
        // An unknown (or empty) page length is scaled by the resolution ratio.
        if (m_dwLineNum == kLineNumUnknown || srcLength == 0 || destLength == 0 || destLength == kLineNumUnknown) {
            s.blUseYRateFraction = 1;
            s.dwYRateFraction[0] = ap.YRes;
            s.dwYRateFraction[1] = io.YRes;
            if (ap.YRes == 0 || io.YRes == 0) w.Refuse("a resolution of 0 cannot be scaled");
        } else {
            s.blUseYRateFraction = 0;
            s.dwSrcLength = srcLength;
            s.dwDestLength = destLength;
        }
        if (W == 0 || ap.PixelNum == 0) w.Refuse("a line of 0 pixels cannot be scaled");
        if (c != 1 && c % 8 != 0) w.Refuse("the device's pixels cannot be scaled at this depth");
        // One-bit lines take the nearest scaler, as the one-bit modes do.
        const bool nearest = OneBitMode(a) || !m_blBilinearScaling || c == 1;
        w.Append(nearest ? kStageNearestScale : kStageBilinearScale, &s);
    }

    LineForm form{ScanModeLow24(a), c};
    PlanConversion(w, ConversionInputs{*this, ap, LuminanceOf(ctx), false}, a, c, A, C, &form);
    CheckFormReached(w, form, A, C);

    const uint64_t lineBytes = LineBytes(ap.PixelNum, C);
    if (lineBytes != ap.BytesPerLine) {
        ModifyWidthParam& m = w.r->modifyWidth;
        m.dwSrcBytesPerLine = Saturate(lineBytes);
        m.dwDstBytesPerLine = ap.BytesPerLine;
        m.bPaddingValue = 0;
        w.Append(kStageModifyWidth, &m);
    }
    if (w.Refused()) DebugPrint(1, "Page stage plan: %s", m_pszPlanProblem);
}

void CScanner::BuildBackgroundStageList(DeviceContext* ctx) {
    // Background lines are only read, never delivered: the page plan's verdict is the job's.
    const char* problem = nullptr;
    PlanWriter w(&m_BackgroundPlan, &Records()->background, &problem);
    const ScanParameter& io = IOScanParameter;
    const ScanParameter& ap = APScanParameter;
    const uint32_t a = NormalisedBackgroundMode(io.ScanMode);
    const uint32_t A = NormalisedBackgroundMode(ap.ScanMode);
    const uint32_t c = io.BitsPerPixel, C = ap.BitsPerPixel;

    // The width the background read brings (one helper for the read and the plan).
    const uint32_t S = BackgroundDeviceWidth(*this, io);
    if (S != ap.PixelNum) {
        ScaleParam& s = w.r->scale;
        s.dwSrcWidth = Saturate(S);
        s.dwDestWidth = ap.PixelNum;
        s.dwBitsPerPixel = c;
        if (io.byBackgroundLines != 0) {
            s.dwSrcLength = s.dwDestLength = io.byBackgroundLines;
            s.blUseYRateFraction = 0;
        } else {
            // No background lines are read; a length of 0 would not set up.
            s.blUseYRateFraction = 1;
            s.dwYRateFraction[0] = s.dwYRateFraction[1] = 1;
        }
        w.Append(kStageNearestScale, &s);
    }
    LineForm form{a, c};
    PlanConversion(w, ConversionInputs{*this, ap, LuminanceOf(ctx), true}, a, c, A, C, &form);
    if (A == kModeColor && C == 24) {
        w.r->colorUnpack.Pixel = ap.PixelNum;
        w.Append(kStageBackgroundColorUnpack, &w.r->colorUnpack);
    }
}
