// The send-image exports: the application describes an image, hands its bytes over in
// chunks, then reads the scanner's processed result through an ordinary scan job. None
// of them speaks to the scanner itself: the job sends what they hold.
#include <algorithm>
#include <cstring>

#include "api/export_frame.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/send_image_hold.h"
#include "device/scan_parameter.h"
#include "job/job_end_lock.h"
#include "job/job_state.h"
#include "job/send_image_steps.h"

namespace {

void LogImageInfo(const ImageInfo& r) {
    DebugPrint(1, "======= Union version = %i =======", int(r.version));
    DebugPrint(1, "AP.ImageInfo.Size         = %i", int(r.Size));
    DebugPrint(1, "AP.ImageInfo.ImageMode    = %i", int(r.ImageMode));
    DebugPrint(1, "AP.ImageInfo.ImageWidth   = %i", int(r.ImageWidth));
    DebugPrint(1, "AP.ImageInfo.ImageHeight  = %i", int(r.ImageHeight));
    DebugPrint(1, "AP.ImageInfo.BitsPerPixel = %i", int(r.BitsPerPixel));
}

}  // namespace

extern "C" RZ_API int32_t RZSendImageInfo(uint32_t /*apId*/, HDevice* handle, ImageInfo* info) {
    return RunDeviceExport("RZSendImageInfo", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!info) {
            code = RZ_ERR_PARAMETER;
            return false;
        }
        DebugPrint(1, "======= User Send Image Info version = %i =======", int(info->version));
        // The record's own size is only believed up to the record.
        DebugHexDump(1, info, std::min<uint32_t>(info->Size, sizeof *info));
        ImageInfo copy;
        if (!CopyApplicationRecord(&copy, info, sizeof copy)) {
            code = RZ_ERR_PARAMETER;
            return false;
        }
        LogImageInfo(copy);
        uint8_t block[kSendInfoBlockSize];
        code = BuildSendInfoBlock(copy, block);
        if (code != RZ_OK) return false;
        ctx.pSendImage->SetBlock(block);
        return true;
    });
}

extern "C" RZ_API int32_t RZStartSend(uint32_t /*apId*/, HDevice* handle) {
    return RunDeviceExport("RZStartSend", handle, [&](DeviceContext& ctx, int32_t&) {
        ctx.pSendImage->Clear();
        return true;
    });
}

extern "C" RZ_API int32_t RZSendImageData(uint32_t /*apId*/, HDevice* handle, uint8_t* data, uint32_t size) {
    return RunDeviceExportWithPrelude(
        "RZSendImageData", handle, [&] { DebugPrint(1, "  size = %d", int(size)); },
        [&](DeviceContext& ctx, int32_t& code) {
            // The job's set-up sends and drops the held data.
            if (JobMarkedActive(&ctx)) {
                code = RZ_ERR_BUSY;
                return false;
            }
            code = ctx.pSendImage->Append(data, size);
            if (code == RZ_ERR_PARAMETER) DebugPrint(1, " Image data refused (null data or more than 4 GiB held)");
            return code == RZ_OK;
        });
}

extern "C" RZ_API int32_t RZStopSend(uint32_t /*apId*/, HDevice* handle) {
    return RunDeviceExport("RZStopSend", handle, [](DeviceContext&, int32_t&) { return true; });
}

extern "C" RZ_API int32_t RZStartRead(uint32_t apId, HDevice* handle, RZImageCallback callback, uint32_t blockSize) {
    return RunDeviceExport("RZStartRead", handle, [&](DeviceContext& ctx, int32_t& code) {
        // The job's threads are looked at and the page started with no stop beside it.
        JobEndLock ending(&ctx);
        if (ending.Refused()) return Refuse(code, RZ_ERR_BUSY);
        // A page still being read (its callback thread not stopped) refuses the start, and
        // the job's IO thread must never see the flags of a start that did not happen.
        if (CallbackThreadStarted(ctx)) return Refuse(code, RZ_ERR_BUSY);
        const uint8_t mode = __atomic_load_n(&ctx.blSendReadMode, __ATOMIC_SEQ_CST);
        const uint8_t infoOnly = __atomic_load_n(&ctx.blSendReadInfoOnly, __ATOMIC_SEQ_CST);
        // Info-only is cleared by RZStopRead and RZStartJob only.
        SetSendReadFlags(&ctx, 1, callback ? infoOnly : 1);
        code = RZStartScan(apId, handle, callback, blockSize);
        // A refused or failed start changes nothing.
        if (code != RZ_OK) SetSendReadFlags(&ctx, mode, infoOnly);
        return code == RZ_OK;
    });
}

extern "C" RZ_API int32_t RZStopRead(uint32_t apId, HDevice* handle) {
    return RunDeviceExport("RZStopRead", handle, [&](DeviceContext& ctx, int32_t& code) {
        // The read mode is left with the stop, no start beside it.
        JobEndLock ending(&ctx);
        if (ending.Refused()) return Refuse(code, RZ_ERR_BUSY);
        code = RZStopScan(apId, handle, 0);
        SetSendReadFlags(&ctx, 0, 0);
        return code == RZ_OK;
    });
}
