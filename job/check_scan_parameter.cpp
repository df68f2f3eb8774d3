#include "job/check_scan_parameter.h"

#include "core/debug_print.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/scanner.h"

namespace {
const char* GrayRule(const CScanner& s) {
    return (s.InquiryByte(53) & 0x38) ? nullptr : "Not support Gray";
}
const char* ColorRule(const CScanner& s) {
    return ((s.InquiryByte(52) & 0x03) || s.InquiryBit(53, 7)) ? nullptr : "Not support color";
}

const char* CheckMode(const CScanner& s, const ScanParameter& p) {
    switch (p.ScanMode) {
    case 0: return s.InquiryBit(53, 0) ? nullptr : "Not support Lineart (threshold control)";
    case 1: return s.InquiryBit(53, 1) ? nullptr : "Not support Halftone";
    case 2: return GrayRule(s);
    case 3: return s.InquiryBit(52, 3) ? nullptr : "Not support Lineart (Dynamic threshold)";
    case 4: return ColorRule(s);
    case 5: return s.InquiryBit(53, 2) ? nullptr : "Not support Error Diffusion";
    case 6: return s.InquiryBit(56, 4) ? nullptr : "Not support IR";
    case 7: return s.InquiryBit(56, 5) ? nullptr : "Not support UV";
    case 0x1000004:
    case 0x2000004: {
        bool ycc = s.InquiryBit(52, 2) || s.InquiryBit(93, 7);
        for (int32_t cap : kCapsYccForms) ycc = ycc || s.HasCapability(cap);
        if (!ycc) return "Not support YCC";
        if (p.ScanMode == 0x1000004 && !s.InquiryBit(93, 6)) return "Not support YCC422";
        if (p.ScanMode == 0x2000004 && !s.InquiryBit(93, 7)) return "Not support YCC420";
        if (p.Compression != 0) return "Not support YCC compression argument";
        return nullptr;
    }
    case 0x3000004:
    case 0x4000004:
    case 0x5000004:
    case 0x6000002:
        if (s.HasCapability(kCapJpegByDevice)) return "Not supported JPEG";
        if (!s.InquiryBit(93, 3)) return "Not support set 0 JPEG";
        if (p.ScanMode != 0x6000002 && !(s.InquiryBit(52, 4) || p.BitsPerPixel == 24))
            return "Not supported JPEG(Color mode)";
        if (p.ScanMode == 0x6000002 && !(s.InquiryBit(51, 0) || p.BitsPerPixel == 8))
            return "Not supported JPEG(Gray mode)";
        if (!(p.Compression <= 4 || (p.Compression >= 129 && p.Compression <= 132)))
            return "Not support Jpeg compression argument";
        return nullptr;
    case 0x7000000:
    case 0x7000003: return s.InquiryBit(52, 5) ? nullptr : "Not support JBIG Lineart";
    case 0x7000001: return s.InquiryBit(52, 6) ? nullptr : "Not support JBIG Halftone";
    case 0x7000005: return s.InquiryBit(52, 7) ? nullptr : "Not support JBIG ErrorDiffusion";
    case 0x8000002:
    case 0x8000004:
        if (!s.InquiryBit(56, 4)) return "Not support with IR";
        return p.ScanMode == 0x8000002 ? GrayRule(s) : ColorRule(s);
    case 0x9000002:
    case 0x9000004:
        if (!s.InquiryBit(56, 5)) return "Not support with UV";
        return p.ScanMode == 0x9000002 ? GrayRule(s) : ColorRule(s);
    case 0x8000007:
    case 0x9000006:
    case 0xA000002:
    case 0xA000004:
        if (!(s.InquiryBit(56, 4) && s.InquiryBit(56, 5))) return "Not support with IR+UV";
        if (p.ScanMode == 0xA000002) return GrayRule(s);
        if (p.ScanMode == 0xA000004) return ColorRule(s);
        return nullptr;
    default: return "Unknown scan mode";
    }
}

// Pixel multiple the record must respect (an inquiry multiple of 0 means none).
uint32_t CheckPixelAlignment(const CScanner& s, const ScanParameter& p) {
    const uint32_t m = p.ScanMode;
    if (s.HasCapability(kCapPixelAlignmentFixed)) {
        switch (m) {
        case 0: case 1: case 3: case 5: return 8;
        case 2: case 6: case 7: case 0x6000002: return p.BitsPerPixel == 4 ? 2 : 1;
        default: return 1;
        }
    }
    size_t byte;
    switch (m) {
    case 0: case 3: byte = 70; break;
    case 1: byte = 73; break;
    case 4: case 0x3000004: case 0x4000004: case 0x5000004: byte = 72; break;
    case 5: byte = 74; break;
    case 0x6000002: byte = 71; break;
    case 2: case 6: case 7: byte = p.BitsPerPixel == 4 ? 75 : 71; break;
    default: return 1;
    }
    const uint32_t a = s.InquiryByte(byte);
    return a ? a : 1;
}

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
    if (sizedByDepth ? !DepthKnown(ScanModeLow24(p.ScanMode) & 0xFF, p.BitsPerPixel) : p.BitsPerPixel == 0)
        return "Bits per pixel is not supported";
    // A fixed-length page is as long as LineNum (continuous scanning sizes its pages itself,
    // and -1 means the length is unknown).
    if (p.LineNum == 0 && !IsContinuousScan(p)) return "Line count is zero";
    if (!form.Coded()) {
        const uint64_t need = (uint64_t{p.PixelNum} * p.BitsPerPixel + 7) / 8;
        if (p.BytesPerLine < need) return "Bytes per line is too small";
    }
    return nullptr;
}
}  // namespace

const char* ScanParameterError(const CScanner& s, const ScanParameter& p) {
    if (const char* e = CheckMode(s, p)) return e;

    static const uint8_t kMethodMask[] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
    if (p.ScanMethod > 5 || !(s.InquiryByte(55) & kMethodMask[p.ScanMethod]))
        return "Device does not support this scan method";

    const uint32_t maxY = p.ScanMethod == 0 ? s.InquiryBE16(62) : s.InquiryBE16(60);
    if (p.XRes > s.InquiryBE16(58) || p.YRes > maxY) return "Resolution exceed device's Maxmum resolution";

    const uint32_t minRes = s.HasCapability(kCapMinResolution75) ? 75 : s.InquiryBE16(94);
    if (p.XRes < minRes || p.YRes < minRes) return "Resolution exceed device's Minimum resolution";

    if (p.XRes != p.YRes && !s.InquiryBit(88, 2)) return "Device does not support X/Y resolution different";

    if (p.PixelNum % CheckPixelAlignment(s, p) != 0) return "Pixel boundary is error";

    if (p.ScanMethod == 4 && p.LineNum != -1 && p.LineNum < 0) return "Line count is too large";

    const uint32_t d = p.ExtParam0 & 7;
    if (d != 0 && !s.InquiryBit(92, d - 1)) return "FW not support this direction of paper eject";

    // A filter drops red, green or blue (1 to 3): the gamma tables, the calibration target
    // and the gray conversion know no other channel.
    if (p.ColorFilter > 3) return "Not support color filter";

    return CheckJobArithmetic(p);
}

bool CheckScanParameter(DeviceContext* ctx) {
    ctx->blScanParameterChecked = 0;
    if (!ctx->pScanner) return false;
    const CScanner& s = *ctx->pScanner;
    if (const char* e = ScanParameterError(s, s.AP())) {
        DebugPrint(1, "Check Scan Parameter error = %s", e);
        return false;
    }
    ctx->blScanParameterChecked = 1;
    return true;
}
