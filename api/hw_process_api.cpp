// RZSetHWProcess: image processing done in the scanner, stored per side for the next job.
#include <algorithm>
#include <cstring>

#include "api/export_frame.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/scanner.h"

namespace {

// The margins' low byte is sign and magnitude.
int MarginValue(uint16_t margin) {
    // Only the low byte counts, with bit 7 as the sign: 0x0085 gives -5, 0x0005 gives 5, and
    // 0x1203 gives 3 because the high byte is dropped.
    const uint8_t low = uint8_t(margin & 0xFF);
    return (low & 0x80) ? -int(low & 0x7F) : int(low & 0x7F);
}

// Logs every field at trace level 1; the four margins go through MarginValue, so they show as
// signed numbers rather than raw words.
void TraceRecord(const HWImageProcParam& p) {
    DebugPrint(1, "======= Union version = %i =======", int(p.version));
    DebugPrint(1, "AP.HWImageProcParam.AutoColor              = %i", int(p.AutoColor));
    DebugPrint(1, "AP.HWImageProcParam.BlurLevel              = %i", int(p.BlurLevel));
    DebugPrint(1, "AP.HWImageProcParam.SharpenLevel           = %i", int(p.SharpenLevel));
    DebugPrint(1, "AP.HWImageProcParam.RemoveBG               = %i", int(p.RemoveBG));
    DebugPrint(1, "AP.HWImageProcParam.BlankDetect            = %i", int(p.BlankDetect));
    DebugPrint(1, "AP.HWImageProcParam.Hori_MagSwitch         = %i", int(p.Hori_MagSwitch));
    DebugPrint(1, "AP.HWImageProcParam.Ver_MagSwitch          = %i", int(p.Ver_MagSwitch));
    DebugPrint(1, "AP.HWImageProcParam.WatermarkSwitch        = %i", int(p.WatermarkSwitch));
    DebugPrint(1, "AP.HWImageProcParam.ImageMode              = %i", int(p.ImageMode));
    DebugPrint(1, "AP.HWImageProcParam.AutoOrientation        = %i", int(p.AutoOrientation));
    DebugPrint(1, "AP.HWImageProcParam.CropDeskew             = %i", int(p.CropDeskew));
    DebugPrint(1, "AP.HWImageProcParam.Rotate                 = %i", int(p.Rotate));
    DebugPrint(1, "AP.HWImageProcParam.ImageWidthResize       = %i", int(p.ImageWidthResize));
    DebugPrint(1, "AP.HWImageProcParam.ImageHeightResize      = %i", int(p.ImageHeightResize));
    DebugPrint(1, "AP.HWImageProcParam.CropDeskewMarginBottom = %i", MarginValue(p.CropDeskewMarginBottom));
    DebugPrint(1, "AP.HWImageProcParam.CropDeskewMarginRight  = %i", MarginValue(p.CropDeskewMarginRight));
    DebugPrint(1, "AP.HWImageProcParam.CropDeskewMarginTop    = %i", MarginValue(p.CropDeskewMarginTop));
    DebugPrint(1, "AP.HWImageProcParam.CropDeskewMarginLeft   = %i", MarginValue(p.CropDeskewMarginLeft));
    DebugPrint(1, "AP.HWImageProcParam.CropBgPaddingR         = %i", int(p.CropBgPaddingR));
    DebugPrint(1, "AP.HWImageProcParam.CropBgPaddingG         = %i", int(p.CropBgPaddingG));
    DebugPrint(1, "AP.HWImageProcParam.CropBgPaddingB         = %i", int(p.CropBgPaddingB));
}

// True when the record asks for any processing. The bytes from AutoColor to CropDeskew are read as
// one run, where any nonzero byte counts as on, and Rotate and the two resize fields are tested by
// value; only the log line uses the result.
bool AnySwitchOn(const HWImageProcParam& p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    for (size_t i = offsetof(HWImageProcParam, AutoColor); i <= offsetof(HWImageProcParam, CropDeskew); ++i)
        if (b[i]) return true;
    return p.Rotate || p.ImageWidthResize || p.ImageHeightResize;
}

}  // namespace

extern "C" RZ_API int32_t RZSetHWProcess(uint32_t /*apId*/, HDevice* handle, HWImageProcParam* param, uint32_t side) {
    return RunDeviceExport("RZSetHWProcess", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Side=%d", int(side));
        // Side 0 stands for both sides and 1 and 2 for one side each; a side above 2, a scanner
        // without image processing or a null record is refused before the record is read.
        if (side > 2 || !ctx.pScanner->DoesImageProcessing() || !param) {
            code = RZ_ERR_PARAMETER;
            return false;
        }
        DebugPrint(1, "======= User set HW process parameter version = %i =======", int(param->version));
        // The record's own size is only believed up to the record.
        DebugHexDump(1, param, std::min<uint32_t>(param->Size, sizeof *param));
        // Only version 200 is taken; the dump runs before this check, so a refused record is still
        // in the trace.
        if (param->version != 200) {
            DebugPrint(1, "Not support version = %d", int(param->version));
            code = RZ_ERR_PARAMETER;
            return false;
        }
        TraceRecord(*param);
        // A job reads the stored record from its set-up (StartJob marks it under the same
        // guard) to its end, its threads at each scan's start: no store runs beside it.
        OsCritSecEnter(ctx.pJobCritSec);
        // During a job nothing is stored: the record is only compared, the outcome is logged, and
        // the call succeeds either way.
        if (JobMarkedActive(&ctx)) {
            bool same = true;
            HWImageProcParam stored;
            // Stored slot 0 is compared for sides 0 and 1 and slot 1 for sides 0 and 2, each
            // against the whole record.
            if (side == 0 || side == 1) {
                ctx.pScanner->GetHWProcessParameter(&stored, 0);
                same = same && std::memcmp(&stored, param, sizeof stored) == 0;
            }
            if (side == 0 || side == 2) {
                ctx.pScanner->GetHWProcessParameter(&stored, 1);
                same = same && std::memcmp(&stored, param, sizeof stored) == 0;
            }
            if (same) DebugPrint(1, "AP transfer same HW image process parameter, we bypass it");
            else DebugPrint(1, "WARNING: AP transfer different HW image process parameter, we afread it will make error in the next steps.");
            // The guard is left before this early return, just as it is on the store path below.
            OsCritSecLeave(ctx.pJobCritSec);
            return true;
        }
        DebugPrint(1, AnySwitchOn(*param) ? " Turn on HW image process" : " Turn off HW image process");
        // The set flag is raised even for an all-off record. RZStartJob's reset stores an all-off
        // record and clears the flag, so what is stored here lasts until the next RZStartJob.
        ctx.pScanner->SetHWProcessSet(true);
        ctx.pScanner->SetHWProcessParameter(*param, int32_t(side));
        OsCritSecLeave(ctx.pJobCritSec);
        return true;
    });
}
