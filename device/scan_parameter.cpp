#include "device/scan_parameter.h"

#include <cstring>

#include "core/debug_print.h"

bool CopyApplicationRecord(void* dst, const void* src, size_t size) {
    uint16_t version;
    std::memcpy(&version, src, sizeof version);
    if (version != kScanParameterVersion) {
        DebugPrint(1, "Not support version = %d", version);
        return false;
    }
    std::memcpy(dst, src, size);
    return true;
}

void LogAPScanParameter(const ScanParameter& p) {
    if (!DebugEnabled(1)) return;
    DebugPrint(1, "======= Union version = %i =======", p.version);
    DebugPrint(1, "AP.ScanParameter.Size    = %i", p.Size);
    DebugPrint(1, "AP.ScanParameter.BaseRes = %i", p.BaseRes);
    DebugPrint(1, "AP.ScanParameter.Left    = %i", p.Left);
    DebugPrint(1, "AP.ScanParameter.Top     = %i", p.Top);
    DebugPrint(1, "AP.ScanParameter.Width   = %i", p.Width);
    DebugPrint(1, "AP.ScanParameter.Length  = %i", p.Length);
    DebugPrint(1, "AP.ScanParameter.XRes    = %i", p.XRes);
    DebugPrint(1, "AP.ScanParameter.YRes    = %i", p.YRes);
    DebugPrint(1, "AP.ScanParameter.PixelNum  = %i", p.PixelNum);
    DebugPrint(1, "AP.ScanParameter.LineNum   = %i", p.LineNum);
    DebugPrint(1, "AP.ScanParameter.BytesPerLine = %i", p.BytesPerLine);
    DebugPrint(1, "AP.ScanParameter.ScanMode     = 0x%08X", p.ScanMode);
    DebugPrint(1, "AP.ScanParameter.ScanMethod   = %i", p.ScanMethod);
    DebugPrint(1, "AP.ScanParameter.Compression  = 0x%04X", p.Compression);
    DebugPrint(1, "AP.ScanParameter.BitsPerPixel = %i", p.BitsPerPixel);
    DebugPrint(1, "AP.ScanParameter.SpeedMode    = %i", p.SpeedMode);
    DebugPrint(1, "AP.ScanParameter.Contrast     = %i", p.Contrast);
    DebugPrint(1, "AP.ScanParameter.Brightness   = %i", p.Brightness);
    DebugPrint(1, "AP.ScanParameter.DitherIndex  = %i", p.DitherIndex);
    DebugPrint(1, "AP.ScanParameter.Highlight    = %i", p.Highlight);
    DebugPrint(1, "AP.ScanParameter.Shadow       = %i", p.Shadow);
    DebugPrint(1, "AP.ScanParameter.ColorFilter  = %i", p.ColorFilter);
    DebugPrint(1, "AP.ScanParameter.Invert       = %i", p.Invert);
    DebugPrint(1, "AP.ScanParameter.CtrlMode     = 0x%04x", p.CtrlMode);
    DebugPrint(1, "\t\t\t// Bit 2 : 0-off , 1-continuous");
    DebugPrint(1, "\t\t\t// Bit 1 : 0-to EOP , 1-fix");
    DebugPrint(1, "\t\t\t// Bit 0 : 0-batch , 1-page");
    DebugPrint(1, "AP.ScanParameter.CacheMode    = %i", p.CacheMode);
    DebugPrint(1, "AP.ScanParameter.CacheSize    = %i", p.CacheSize);
    DebugPrint(1, "AP.ScanParameter.JobPages     = %i", p.JobPages);
    DebugPrint(1, "AP.ScanParameter.DetectFeedLength  = %i", p.DetectFeedLength);
    DebugPrint(1, "AP.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
    DebugPrint(1, "AP.ScanParameter.Threshold = %i", p.Threshold);
    DebugPrint(1, "AP.ScanParameter.TuneScanLengthBottom = %i", p.TuneScanLengthBottom);
    DebugPrint(1, "AP.ScanParameter.TuneScanLengthTop = %i", p.TuneScanLengthTop);
    DebugPrint(1, "AP.ScanParameter.TuneScanLengthLeft = %i", p.TuneScanLengthLeft);
    DebugPrint(1, "AP.ScanParameter.TuneScanLengthRight = %i", p.TuneScanLengthRight);
    DebugPrint(1, "AP.ScanParameter.ExtParam0 = 0x%08X", p.ExtParam0);
    DebugPrint(1, "AP.ScanParameter.ExtParam1 = 0x%08X", p.ExtParam1);
    DebugPrint(1, "AP.ScanParameter.ExtParam2 = 0x%08X", p.ExtParam2);
    DebugPrint(1, "AP.ScanParameter.ExtParam3 = 0x%08X", p.ExtParam3);
    DebugPrint(1, "AP.ScanParameter.ExtParam4 = 0x%08X", p.ExtParam4);
}

void LogIOScanParameter(const ScanParameter& p) {
    if (!DebugEnabled(1)) return;
    DebugPrint(1, "IO.ScanParameter.Size    = %i", p.Size);
    DebugPrint(1, "IO.ScanParameter.BaseRes = %i", p.BaseRes);
    DebugPrint(1, "IO.ScanParameter.Left    = %i", p.Left);
    DebugPrint(1, "IO.ScanParameter.Top     = %i", p.Top);
    DebugPrint(1, "IO.ScanParameter.Width   = %i", p.Width);
    DebugPrint(1, "IO.ScanParameter.Length  = %i", p.Length);
    DebugPrint(1, "IO.ScanParameter.XRes    = %i", p.XRes);
    DebugPrint(1, "IO.ScanParameter.YRes    = %i", p.YRes);
    DebugPrint(1, "IO.ScanParameter.PixelNum  = %i", p.PixelNum);
    DebugPrint(1, "IO.ScanParameter.LineNum   = %i", p.LineNum);
    DebugPrint(1, "IO.ScanParameter.BytesPerLine = %i", p.BytesPerLine);
    DebugPrint(1, "IO.ScanParameter.ScanMode     = 0x%08X", p.ScanMode);
    DebugPrint(1, "IO.ScanParameter.ScanMethod   = %i", p.ScanMethod);
    DebugPrint(1, "IO.ScanParameter.Compression  = 0x%04X", p.Compression);
    DebugPrint(1, "IO.ScanParameter.BitsPerPixel = %i", p.BitsPerPixel);
    DebugPrint(1, "IO.ScanParameter.SpeedMode    = %i", p.SpeedMode);
    DebugPrint(1, "IO.ScanParameter.Contrast     = %i", p.Contrast);
    DebugPrint(1, "IO.ScanParameter.Brightness   = %i", p.Brightness);
    DebugPrint(1, "IO.ScanParameter.DitherIndex  = %i", p.DitherIndex);
    DebugPrint(1, "IO.ScanParameter.Highlight    = %i", p.Highlight);
    DebugPrint(1, "IO.ScanParameter.Shadow       = %i", p.Shadow);
    DebugPrint(1, "IO.ScanParameter.ColorFilter  = %i", p.ColorFilter);
    DebugPrint(1, "IO.ScanParameter.Invert       = %i", p.Invert);
    DebugPrint(1, "IO.ScanParameter.CtrlMode     = %i", p.CtrlMode);
    DebugPrint(1, "IO.ScanParameter.CacheMode    = %i", p.CacheMode);
    DebugPrint(1, "IO.ScanParameter.CacheSize    = %i", p.CacheSize);
    DebugPrint(1, "IO.ScanParameter.JobPages     = %i", p.JobPages);
    DebugPrint(1, "IO.ScanParameter.DetectFeedLength  = %i", p.DetectFeedLength);
    DebugPrint(1, "IO.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthBottom = %i", p.TuneScanLengthBottom);
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthTop = %i", p.TuneScanLengthTop);
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthLeft = %i", p.TuneScanLengthLeft);
    DebugPrint(1, "IO.ScanParameter.TuneScanLengthRight = %i", p.TuneScanLengthRight);
    DebugPrint(1, "IO.ScanParameter.ExtParam0 = 0x%08X", p.ExtParam0);
    DebugPrint(1, "IO.ScanParameter.ExtParam1 = 0x%08X", p.ExtParam1);
    DebugPrint(1, "IO.ScanParameter.ExtParam2 = 0x%08X", p.ExtParam2);
    DebugPrint(1, "IO.ScanParameter.ExtParam3 = 0x%08X", p.ExtParam3);
    DebugPrint(1, "IO.ScanParameter.ExtParam4 = 0x%08X", p.ExtParam4);
}
