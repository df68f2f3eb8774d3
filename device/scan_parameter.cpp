/*
 * Accepts an application record only when its leading 16-bit version matches
 * kScanParameterVersion, then copies it whole, and writes a level-1 trace of every ScanParameter
 * field. One trace routine serves both copies of the record: the application's, with lines
 * prefixed "AP", and the device-side one, with lines prefixed "IO". The two traces differ only in
 * the version, threshold and control-mode lines.
 */
#include "device/scan_parameter.h"

#include <cstring>

#include "core/debug_print.h"

bool CopyApplicationRecord(void* dst, const void* src, size_t size) {
    uint16_t version;
    // Reading through memcpy needs no alignment of src and no cast to a record type. src must hold
    // at least two bytes here, and at least size bytes for the copy below.
    std::memcpy(&version, src, sizeof version);
    // Any other value refuses the record, for example a version of 100. dst is then left
    // untouched, so the caller keeps whatever it held before.
    if (version != kScanParameterVersion) {
        DebugPrint(1, "Not support version = %d", version);
        return false;
    }
    std::memcpy(dst, src, size);
    return true;
}

void LogScanParameter(const ScanParameter& p, ScanParameterSide side) {
    // Checked once up front, so a disabled trace does no formatting at all.
    if (!DebugEnabled(1)) return;
    // The application's trace carries the record's version, the threshold and the
    // control-mode bits; the device side's trace leaves them out.
    const bool ap = side == ScanParameterSide::Application;
    const char* s = ap ? "AP" : "IO";
    if (ap) DebugPrint(1, "======= Union version = %i =======", p.version);
    DebugPrint(1, "%s.ScanParameter.Size    = %i", s, p.Size);
    DebugPrint(1, "%s.ScanParameter.BaseRes = %i", s, p.BaseRes);
    DebugPrint(1, "%s.ScanParameter.Left    = %i", s, p.Left);
    DebugPrint(1, "%s.ScanParameter.Top     = %i", s, p.Top);
    DebugPrint(1, "%s.ScanParameter.Width   = %i", s, p.Width);
    DebugPrint(1, "%s.ScanParameter.Length  = %i", s, p.Length);
    DebugPrint(1, "%s.ScanParameter.XRes    = %i", s, p.XRes);
    DebugPrint(1, "%s.ScanParameter.YRes    = %i", s, p.YRes);
    DebugPrint(1, "%s.ScanParameter.PixelNum  = %i", s, p.PixelNum);
    DebugPrint(1, "%s.ScanParameter.LineNum   = %i", s, p.LineNum);
    DebugPrint(1, "%s.ScanParameter.BytesPerLine = %i", s, p.BytesPerLine);
    // Hex shows the form byte apart from the mode byte: 0x03000004 is JPEG colour form 3 over mode
    // 4 (colour).
    DebugPrint(1, "%s.ScanParameter.ScanMode     = 0x%08X", s, p.ScanMode);
    DebugPrint(1, "%s.ScanParameter.ScanMethod   = %i", s, p.ScanMethod);
    DebugPrint(1, "%s.ScanParameter.Compression  = 0x%04X", s, p.Compression);
    DebugPrint(1, "%s.ScanParameter.BitsPerPixel = %i", s, p.BitsPerPixel);
    DebugPrint(1, "%s.ScanParameter.SpeedMode    = %i", s, p.SpeedMode);
    DebugPrint(1, "%s.ScanParameter.Contrast     = %i", s, p.Contrast);
    DebugPrint(1, "%s.ScanParameter.Brightness   = %i", s, p.Brightness);
    DebugPrint(1, "%s.ScanParameter.DitherIndex  = %i", s, p.DitherIndex);
    DebugPrint(1, "%s.ScanParameter.Highlight    = %i", s, p.Highlight);
    DebugPrint(1, "%s.ScanParameter.Shadow       = %i", s, p.Shadow);
    DebugPrint(1, "%s.ScanParameter.ColorFilter  = %i", s, p.ColorFilter);
    DebugPrint(1, "%s.ScanParameter.Invert       = %i", s, p.Invert);
    if (ap) {
        // The legend below lets a reader decode the value. 0x0004 is continuous (bit 2 set, bit 0
        // clear, as IsContinuousScan asks), while 0x0005 also sets page mode and is not
        // continuous.
        DebugPrint(1, "AP.ScanParameter.CtrlMode     = 0x%04x", p.CtrlMode);
        DebugPrint(1, "\t\t\t// Bit 2 : 0-off , 1-continuous");
        DebugPrint(1, "\t\t\t// Bit 1 : 0-to EOP , 1-fix");
        DebugPrint(1, "\t\t\t// Bit 0 : 0-batch , 1-page");
    } else {
        // The device-side value is printed in decimal, with no legend.
        DebugPrint(1, "IO.ScanParameter.CtrlMode     = %i", p.CtrlMode);
    }
    DebugPrint(1, "%s.ScanParameter.CacheMode    = %i", s, p.CacheMode);
    DebugPrint(1, "%s.ScanParameter.CacheSize    = %i", s, p.CacheSize);
    DebugPrint(1, "%s.ScanParameter.JobPages     = %i", s, p.JobPages);
    DebugPrint(1, "%s.ScanParameter.DetectFeedLength  = %i", s, p.DetectFeedLength);
    DebugPrint(1, "%s.ScanParameter.byBackgroundLines = %i", s, p.byBackgroundLines);
    if (ap) DebugPrint(1, "AP.ScanParameter.Threshold = %i", p.Threshold);
    DebugPrint(1, "%s.ScanParameter.TuneScanLengthBottom = %i", s, p.TuneScanLengthBottom);
    DebugPrint(1, "%s.ScanParameter.TuneScanLengthTop = %i", s, p.TuneScanLengthTop);
    DebugPrint(1, "%s.ScanParameter.TuneScanLengthLeft = %i", s, p.TuneScanLengthLeft);
    DebugPrint(1, "%s.ScanParameter.TuneScanLengthRight = %i", s, p.TuneScanLengthRight);
    DebugPrint(1, "%s.ScanParameter.ExtParam0 = 0x%08X", s, p.ExtParam0);
    DebugPrint(1, "%s.ScanParameter.ExtParam1 = 0x%08X", s, p.ExtParam1);
    DebugPrint(1, "%s.ScanParameter.ExtParam2 = 0x%08X", s, p.ExtParam2);
    DebugPrint(1, "%s.ScanParameter.ExtParam3 = 0x%08X", s, p.ExtParam3);
    DebugPrint(1, "%s.ScanParameter.ExtParam4 = 0x%08X", s, p.ExtParam4);
}
