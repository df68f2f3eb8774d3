// RZRequestImageInfo: the image facts of the current page, as the read path keeps them
// (or, for a send/read job without a callback, as the scanner reported them).
#include <cstring>

#include "api/export_frame.h"
#include "device/device_context.h"
#include "job/callback_thread.h"
#include "job/page_mode.h"
#include "job/send_image_steps.h"

namespace {

// ScanParameter mode of a device image-type bit; -1 for an unknown value.
int32_t ModeOfTypeBit(uint32_t bit) {
    switch (bit) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 5;
    case 8:
    case 16:
    case 32: return 2;
    case 64:
    case 128:
    case 256:
    case 512: return 4;
    case 1024: return 6;
    case 2048: return 7;
    default: return -1;
    }
}

}  // namespace

extern "C" RZ_API int32_t RZRequestImageInfo(uint32_t /*apId*/, HDevice* handle, ImageInformation** info, uint32_t) {
    return RunDeviceExport("RZRequestImageInfo", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!info) {
            code = RZ_ERR_PARAMETER;
            return false;
        }
        ImageInformation* rec = *info;
        if (!rec) {
            rec = g_pMemoryPool ? static_cast<ImageInformation*>(g_pMemoryPool->Alloc(sizeof(ImageInformation)))
                                : nullptr;
            if (!rec) {
                code = RZ_ERR_NO_MEMORY;
                return false;
            }
            *info = rec;
        }
        // A send/read job without a callback reads the processed image's facts in its IO
        // thread: they are there once it has ended. Inside a callback nothing waits.
        if (ctx.blJobRunning && SendReadInfoOnly(&ctx) && !OnAnyApplicationCallbackThread()) WaitIoThreadEnded(&ctx);
        std::memset(rec, 0, sizeof *rec);
        rec->version = 200;
        rec->Size = sizeof *rec;
        // The read path writes these while a page is delivered: one consistent snapshot.
        OsCritSecEnter(ctx.pJobCritSec);
        rec->Width = ctx.dwImageWidth;
        rec->Height = ctx.dwImageHeight;
        rec->ImageSize = ctx.dwImageSize;
        rec->BytesPerLine = ctx.dwImageBytesPerLine;
        const uint32_t bit = ctx.dwImageScanMode;
        rec->JPEGDRI = ctx.wImageJPEGDRI;
        OsCritSecLeave(ctx.pJobCritSec);
        const int32_t mode = ModeOfTypeBit(bit);
        if (mode < 0) DebugPrint(1, " FW return unknow mode =0x%08X", unsigned(bit));
        rec->ScanMode = uint32_t(mode < 0 ? 0 : mode);
        DebugPrint(1, "======= version = %i =======", int(rec->version));
        DebugPrint(1, "ImageInformation.Size        = %i", int(rec->Size));
        DebugPrint(1, "ImageInformation.Width       = %i", int(rec->Width));
        DebugPrint(1, "ImageInformation.Height      = %i", int(rec->Height));
        DebugPrint(1, "ImageInformation.ImageSize   = %i", int(rec->ImageSize));
        DebugPrint(1, "ImageInformation.BytesPerLine= %i", int(rec->BytesPerLine));
        DebugPrint(1, "ImageInformation.ScanMode    = 0x%08X", unsigned(rec->ScanMode));
        DebugPrint(1, "ImageInformation.JPEGDRI     = %i", int(rec->JPEGDRI));
        return true;
    });
}
