/*
 * Validates an application's scan record against the device's inquiry data and capabilities,
 * checking in a fixed order and reporting only the first failure. ScanParameterError checks the
 * mode first, then the method, resolution limits, pixel alignment, eject direction and colour
 * filter, and ends with CheckJobArithmetic. CheckScanParameter runs it on the scanner's AP()
 * record and records a pass in the context.
 */
#include "job/check_scan_parameter.h"

#include "core/debug_print.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/scan_form.h"
#include "device/scan_method.h"
#include "device/scanner.h"

namespace {
// Gray passes when any of bits 3 to 5 of inquiry byte 53 is set (mask 0x38); null means accepted.
const char* GrayRule(const CScanner& s) {
    return (s.InquiryByte(53) & 0x38) ? nullptr : "Not support Gray";
}
const char* ColorRule(const CScanner& s) {
    return ((s.InquiryByte(52) & 0x03) || s.InquiryBit(53, 7)) ? nullptr : "Not support color";
}

// Returns null when the device announces the requested mode, else a message naming it. The IR and
// UV combinations first need the extra channel's bit, then use the gray or colour rule of their
// base mode. Modes not listed are reported as unknown.
const char* CheckMode(const CScanner& s, const ScanParameter& p) {
    switch (p.ScanMode) {
    case kModeLineart: return s.InquiryBit(53, 0) ? nullptr : "Not support Lineart (threshold control)";
    case kModeHalftone: return s.InquiryBit(53, 1) ? nullptr : "Not support Halftone";
    case kModeGray: return GrayRule(s);
    case kModeLineartDynamic: return s.InquiryBit(52, 3) ? nullptr : "Not support Lineart (Dynamic threshold)";
    case kModeColor: return ColorRule(s);
    case kModeErrorDiffusion: return s.InquiryBit(53, 2) ? nullptr : "Not support Error Diffusion";
    case kModeIR: return s.InquiryBit(56, 4) ? nullptr : "Not support IR";
    case kModeUV: return s.InquiryBit(56, 5) ? nullptr : "Not support UV";
    case kScanYcc422:
    case kScanYcc420: {
        bool ycc = s.InquiryBit(52, 2) || s.InquiryBit(93, 7);
        // Either inquiry bit or any capability in kCapsYccForms is enough for YCC in general; the
        // 4:2:2 and 4:2:0 bits are tested separately below.
        for (int32_t cap : kCapsYccForms) ycc = ycc || s.HasCapability(cap);
        if (!ycc) return "Not support YCC";
        if (p.ScanMode == kScanYcc422 && !s.InquiryBit(93, 6)) return "Not support YCC422";
        if (p.ScanMode == kScanYcc420 && !s.InquiryBit(93, 7)) return "Not support YCC420";
        if (p.Compression != 0) return "Not support YCC compression argument";
        return nullptr;
    }
    case kScanJpegColor3:
    case kScanJpegColor1:
    case kScanJpegColor0:
    case kScanJpegGray:
        if (s.HasCapability(kCapJpegByDevice)) return "Not supported JPEG";
        if (!s.InquiryBit(93, 3)) return "Not support set 0 JPEG";
        if (p.ScanMode != kScanJpegGray && !(s.InquiryBit(52, 4) || p.BitsPerPixel == 24))
            return "Not supported JPEG(Color mode)";
        if (p.ScanMode == kScanJpegGray && !(s.InquiryBit(51, 0) || p.BitsPerPixel == 8))
            return "Not supported JPEG(Gray mode)";
        // Accepted compression values are 0 to 4 and 129 to 132, so 5 or 128 is refused.
        if (!(p.Compression <= 4 || (p.Compression >= 129 && p.Compression <= 132)))
            return "Not support Jpeg compression argument";
        return nullptr;
    case kScanJbigLineart:
    case kScanJbigLineartDynamic: return s.InquiryBit(52, 5) ? nullptr : "Not support JBIG Lineart";
    case kScanJbigHalftone: return s.InquiryBit(52, 6) ? nullptr : "Not support JBIG Halftone";
    case kScanJbigErrorDiffusion: return s.InquiryBit(52, 7) ? nullptr : "Not support JBIG ErrorDiffusion";
    case kScanGrayPlusIr:
    case kScanColorPlusIr:
        if (!s.InquiryBit(56, 4)) return "Not support with IR";
        return p.ScanMode == kScanGrayPlusIr ? GrayRule(s) : ColorRule(s);
    case kScanGrayPlusUv:
    case kScanColorPlusUv:
        if (!s.InquiryBit(56, 5)) return "Not support with UV";
        return p.ScanMode == kScanGrayPlusUv ? GrayRule(s) : ColorRule(s);
    case kScanUvPlusIr:
    case kScanIrPlusUv:
    case kScanGrayPlusIrUv:
    case kScanColorPlusIrUv:
        if (!(s.InquiryBit(56, 4) && s.InquiryBit(56, 5))) return "Not support with IR+UV";
        if (p.ScanMode == kScanGrayPlusIrUv) return GrayRule(s);
        if (p.ScanMode == kScanColorPlusIrUv) return ColorRule(s);
        return nullptr;
    default: return "Unknown scan mode";
    }
}

// Pixel multiple the record must respect (an inquiry multiple of 0 means none).
uint32_t CheckPixelAlignment(const CScanner& s, const ScanParameter& p) {
    const uint32_t m = p.ScanMode;
    // Models with the fixed-alignment capability use set multiples: 8 pixels for the one-bit
    // modes, 2 for 4-bit gray, IR or UV, and 1 otherwise.
    if (s.HasCapability(kCapPixelAlignmentFixed)) {
        switch (m) {
        case kModeLineart: case kModeHalftone: case kModeLineartDynamic: case kModeErrorDiffusion: return 8;
        case kModeGray: case kModeIR: case kModeUV: case kScanJpegGray: return p.BitsPerPixel == 4 ? 2 : 1;
        default: return 1;
        }
    }
    size_t byte;
    switch (m) {
    case kModeLineart: case kModeLineartDynamic: byte = 70; break;
    case kModeHalftone: byte = 73; break;
    case kModeColor: case kScanJpegColor3: case kScanJpegColor1: case kScanJpegColor0: byte = 72; break;
    case kModeErrorDiffusion: byte = 74; break;
    case kScanJpegGray: byte = 71; break;
    case kModeGray: case kModeIR: case kModeUV: byte = p.BitsPerPixel == 4 ? 75 : 71; break;
    default: return 1;
    }
    // A byte of 0 becomes 1, so the caller's modulo never divides by zero and any pixel count
    // passes.
    const uint32_t a = s.InquiryByte(byte);
    return a ? a : 1;
}

// Depths the job can size for each raw mode; any other mode returns false, which refuses it
// wherever sizing by depth applies.
bool DepthKnown(uint32_t mode, uint8_t bpp) {
    switch (mode) {
    case kModeLineart: case kModeHalftone: case kModeLineartDynamic: case kModeErrorDiffusion:
        return bpp == 1;
    case kModeGray: case kModeIR: case kModeUV:
        return bpp == 4 || bpp == 8 || bpp == 16;
    case kModeColor:
        return bpp == 8 || bpp == 24 || bpp == 32 || bpp == 48;
    default:
        return false;
    }
}

// Values that pass the device checks but would break the job's arithmetic or buffers.
// Only what the job's path really uses is refused.
const char* CheckJobArithmetic(const ScanParameter& p) {
    if (p.XRes == 0 || p.YRes == 0) return "Resolution is zero";
    if (p.PixelNum == 0) return "Pixel number is zero";
    const ScanForm form = ScanForm::Of(p.ScanMode);
    // Raw pages (also beside IR/UV pages) and JBIG are sized by their depth; the YCC and
    // JPEG forms only need a depth to size their reads.
    const bool sizedByDepth = !form.Ycc() && !form.DeviceJpeg();
    if (sizedByDepth ? !DepthKnown(ModeOf(p.ScanMode), p.BitsPerPixel) : p.BitsPerPixel == 0)
        return "Bits per pixel is not supported";
    // A fixed-length page is as long as LineNum (continuous scanning sizes its pages itself,
    // and -1 means the length is unknown).
    if (p.LineNum == 0 && !IsContinuousScan(p)) return "Line count is zero";
    if (!form.Coded()) {
        // Computed in 64 bits and rounded up: 1001 pixels at 1 bit need (1001 + 7) / 8 = 126
        // bytes, so a BytesPerLine of 125 is refused.
        const uint64_t need = (uint64_t{p.PixelNum} * p.BitsPerPixel + 7) / 8;
        if (p.BytesPerLine < need) return "Bytes per line is too small";
    }
    return nullptr;
}
}  // namespace

const char* ScanParameterError(const CScanner& s, const ScanParameter& p) {
    if (const char* e = CheckMode(s, p)) return e;

    // Inquiry byte 55 bits of each method an application may ask for.
    static const uint8_t kMethodMask[kMethodHighestAsked + 1] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
    // The bound test runs first, so kMethodMask is never indexed past its end; a method passes
    // when byte 55 shares any bit with its mask.
    if (p.ScanMethod > kMethodHighestAsked || !(s.InquiryByte(55) & kMethodMask[p.ScanMethod]))
        return "Device does not support this scan method";

    const uint32_t maxY = IsFlatbedMethod(p.ScanMethod) ? s.InquiryBE16(62) : s.InquiryBE16(60);
    if (p.XRes > s.InquiryBE16(58) || p.YRes > maxY) return "Resolution exceed device's Maxmum resolution";

    const uint32_t minRes = s.HasCapability(kCapMinResolution75) ? 75 : s.InquiryBE16(94);
    if (p.XRes < minRes || p.YRes < minRes) return "Resolution exceed device's Minimum resolution";

    if (p.XRes != p.YRes && !s.InquiryBit(88, 2)) return "Device does not support X/Y resolution different";

    // Example: with a multiple of 8, 1000 pixels pass and 1001 fail, since 1001 % 8 = 1.
    if (p.PixelNum % CheckPixelAlignment(s, p) != 0) return "Pixel boundary is error";

    if (IsDuplexMethod(p.ScanMethod) && p.LineNum != -1 && p.LineNum < 0) return "Line count is too large";

    const uint32_t d = p.ExtParam0 & 7;
    // The low three bits choose an eject direction: 0 asks for none, and d from 1 to 7 needs bit d
    // - 1 of byte 92, so d = 3 tests bit 2.
    if (d != 0 && !s.InquiryBit(92, d - 1)) return "FW not support this direction of paper eject";

    // A filter drops red, green or blue (1 to 3): the gamma tables, the calibration target
    // and the gray conversion know no other channel.
    if (p.ColorFilter > 3) return "Not support color filter";

    return CheckJobArithmetic(p);
}

bool CheckScanParameter(DeviceContext* ctx) {
    // Cleared first, so a failed or impossible check never leaves an earlier pass standing; it is
    // set again only after every check passes.
    ctx->blScanParameterChecked = 0;
    if (!ctx->pScanner.get()) return false;
    const CScanner& s = *ctx->pScanner;
    if (const char* e = ScanParameterError(s, s.AP())) {
        DebugPrint(1, "Check Scan Parameter error = %s", e);
        return false;
    }
    ctx->blScanParameterChecked = 1;
    return true;
}
