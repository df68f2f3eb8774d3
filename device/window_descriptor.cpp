/*
 * Builds the 96-byte SET WINDOW descriptor from a ScanParameter record. FillWindowDescriptor
 * zeroes the whole block first, so reserved bytes and any field a branch skips stay 0. It then
 * copies area, resolutions and counts big-endian and derives the image type through
 * WindowImageType. Finally it picks the transfer format by ScanForm and packs option bits from
 * ExtParam0 and CtrlMode.
 */
#include "device/window_descriptor.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "device/scan_method.h"

namespace {
uint32_t Bit(uint32_t v, unsigned n) { return (v >> n) & 1u; }
}  // namespace

uint32_t WindowImageType(uint32_t scanMode, uint32_t bitsPerPixel) {
    // Returns one bit per mode and depth. An unknown mode, or a depth the mode does not list (gray
    // 12, colour 16), gives 0.
    switch (ScanModeLow24(scanMode)) {
    case kModeLineart: case kModeLineartDynamic: return 0x1;
    case kModeHalftone: return 0x2;
    case kModeErrorDiffusion: return 0x4;
    case kModeGray:
        switch (bitsPerPixel) {
        case 4: return 0x8;
        case 8: return 0x10;
        case 16: return 0x20;
        default: return 0;
        }
    case kModeColor:
        switch (bitsPerPixel) {
        case 8: return 0x40;
        case 24: return 0x80;
        case 32: return 0x100;
        case 48: return 0x200;
        default: return 0;
        }
    case kModeIR: return 0x400;
    case kModeUV: return 0x800;
    default: return 0;
    }
}

void FillWindowDescriptor(WindowDescriptor* w, const ScanParameter& p, uint16_t controlId) {
    std::memset(w, 0, sizeof *w);
    StoreBE16(w->ControlId, controlId);
    w->Kind = 2;
    StoreBE16(w->DescriptorLength, kWindowDescriptorSize);
    StoreBE16(w->Unit, 300);
    StoreBE32(w->Left, p.Left);
    StoreBE32(w->Top, p.Top);
    StoreBE32(w->Width, p.Width);
    StoreBE32(w->Length, p.Length);
    StoreBE16(w->XRes, p.XRes);
    StoreBE16(w->YRes, p.YRes);
    StoreBE32(w->PixelNum, p.PixelNum);
    StoreBE32(w->LineNum, static_cast<uint32_t>(p.LineNum));
    // Computed wide: a huge width saturates instead of wrapping to a small line.
    const uint64_t bpl = uint64_t{p.BitsPerPixel} * p.PixelNum / 8;
    // Example: 24 bits and 2550 pixels give 7650 bytes per line.
    StoreBE32(w->BytesPerLine, static_cast<uint32_t>(std::min<uint64_t>(bpl, UINT32_MAX)));
    StoreBE32(w->ImageType, WindowImageType(p.ScanMode, p.BitsPerPixel));
    StoreBE16(w->ScanMethod, p.ScanMethod);

    const ScanForm form = ScanForm::Of(p.ScanMode);
    const bool bit1 = (p.CtrlMode & kCtrlFixedPageSize) != 0;
    // Each form has an odd base transfer format (YCC 1, device JPEG 3, JBIG 5), raised by one when
    // kCtrlFixedPageSize is set; other forms leave 0.
    if (form.Ycc()) {
        w->TransferFormat = bit1 ? 2 : 1;
        w->SubFormat = p.ScanMode == kScanYcc422 ? 1 : p.ScanMode == kScanYcc420 ? 2 : 0;
    } else if (form.DeviceJpeg()) {
        w->TransferFormat = bit1 ? 4 : 3;
        switch (p.ScanMode) {
        case kScanJpegColor3: w->SubFormat = 1; break;
        case kScanJpegColor1: w->SubFormat = 2; break;
        case kScanJpegColor0: w->SubFormat = 3; break;
        case kScanJpegGray: w->SubFormat = 4; break;
        default: w->SubFormat = 0; break;
        }
        // Compression is written only for the device JPEG form.
        w->Compression = static_cast<uint8_t>(p.Compression);
    } else if (form.Jbig()) {
        w->TransferFormat = bit1 ? 6 : 5;
    }

    // A signed setting is shifted by 128: contrast -20 is sent as 108, and 0 as 128.
    w->Contrast = static_cast<uint8_t>(p.Contrast + 128);
    w->Brightness = static_cast<uint8_t>(p.Brightness + 128);
    w->DitherIndex = p.DitherIndex;
    w->Highlight = p.Highlight;
    w->Shadow = p.Shadow;
    // Example: SpeedMode 2, ColorFilter 3 and Invert 1 pack to 0x40 | 0x06 | 0x01 = 0x47. The
    // filter keeps only its low four bits.
    w->SpeedFilterInvert = static_cast<uint8_t>((p.SpeedMode << 5) | ((p.ColorFilter & 15) << 1) |
                                                (p.Invert != 0 ? 1 : 0));
    w->Threshold = p.Threshold;

    // Duplex counts sheets. Computed wide and saturated at the field's maximum, so a page
    // count beyond 16 bits never turns into a small one.
    uint64_t pages = p.JobPages;
    // Five duplex pages are three sheets: (5 + 1) / 2 = 3.
    if (IsDuplexMethod(p.ScanMethod) && p.JobPages != 0) pages = (pages + 1) / 2;
    StoreBE16(w->PageCount, static_cast<uint32_t>(std::min<uint64_t>(pages, 0xFFFF)));
    w->BackgroundLines = p.byBackgroundLines;

    // Feed-length margin: 0 when the detection length is not beyond the page, saturated
    // at the field's maximum, never wrapped.
    if (p.DetectFeedLength != 0) {
        // Example: a detection length of 4000 against a page length of 3300 gives 700.
        const uint32_t margin = p.DetectFeedLength > p.Length ? p.DetectFeedLength - p.Length : 0;
        StoreBE16(w->FeedLengthMargin, std::min<uint32_t>(margin, 0xFFFF));
    }

    const uint32_t x = p.ExtParam0;
    uint8_t o1 = 0;
    // Example: ExtParam0 = 0x98 gives skew 2 (0x80 | 0x60), feed 1 (0x0C) and bit 3 (0x10), so
    // Options1 is 0xFC before the continuous-scan bit.
    const uint32_t skew = (x >> 6) & 7;
    if (skew != 0) o1 |= 0x80;
    if (skew == 1) o1 |= 0x20;
    else if (skew == 2) o1 |= 0x60;
    else if (skew == 3) o1 |= 0x40;
    const uint32_t feed = (x >> 4) & 3;
    if (feed == 1) o1 |= 0x0C;
    else if (feed == 2) o1 |= 0x08;
    o1 |= static_cast<uint8_t>(Bit(x, 3) << 4);
    o1 |= static_cast<uint8_t>(Bit(x, 16) << 1);
    if (IsContinuousScan(p)) o1 |= 0x01;
    w->Options1 = o1;

    uint8_t o2 = static_cast<uint8_t>((x & 7) << 5);
    o2 |= static_cast<uint8_t>(Bit(x, 10) << 4);
    o2 |= static_cast<uint8_t>(Bit(x, 9) << 3);
    o2 |= 0x04;
    if ((p.CtrlMode & (kCtrlPageMode | kCtrlContinuous)) == 0) o2 |= 0x01;
    w->Options2 = o2;

    w->Options3 = static_cast<uint8_t>((Bit(x, 11) << 7) | (Bit(x, 12) << 6) | (Bit(x, 13) << 5) |
                                       (Bit(x, 15) << 4));
    // DynamicThreshold stays 0 from the clearing, except in the dynamic lineart mode.
    if (ScanModeLow24(p.ScanMode) == kModeLineartDynamic) w->DynamicThreshold = 1;
}
