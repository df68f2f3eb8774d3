// Calibration and raw data: raw-data settings, shading, flash facts and data, the
// calibration run, control-raw exchanges and the raw-data read.
#include <cstring>

#include "api/export_frame.h"
#include "device/calibration_run.h"
#include "device/control_raw.h"
#include "device/device_open.h"
#include "device/scanner.h"
#include "device/service_records.h"

// Only records with wVersion 200 are taken. The copy fills ctx.abyRawDataControl from the start of
// the record, and RZShadingCalibration and RZReadFlashRAMInfo later read it from there. A null
// record or another version gives RZ_ERR_PARAMETER and leaves the stored settings unchanged.
extern "C" RZ_API int32_t RZSendRawDataControl(uint32_t /*apId*/, HDevice* handle, RawDataControl* record) {
    return RunDeviceExport("RZSendRawDataControl", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!record) return Refuse(code, RZ_ERR_PARAMETER);
        if (record->wVersion != 200) {
            DebugPrint(1, "Not support version = %d", int(record->wVersion));
            return Refuse(code, RZ_ERR_PARAMETER);
        }
        std::memcpy(ctx.abyRawDataControl, record, sizeof ctx.abyRawDataControl);
        return true;
    });
}

// The request comes from the stored raw-data settings plus value. It goes through the public
// RZSendControlRawData export, so that export's trace, busy check and code apply as well.
extern "C" RZ_API int32_t RZShadingCalibration(uint32_t apId, HDevice* handle, uint8_t value) {
    return RunDeviceExport("RZShadingCalibration", handle, [&](DeviceContext& ctx, int32_t& code) {
        ControlRawRequest request = BuildShadingRequest(ctx.abyRawDataControl, value);
        ControlRawResult result;
        code = RZSendControlRawData(apId, handle, &request, &result);
        // The shading result is kept only on RZ_OK, so a failed exchange leaves the previous
        // result for RZReadFlashRAMInfo.
        if (code == RZ_OK) std::memcpy(ctx.abyShadingResult, &result, sizeof result);
        return code == RZ_OK;
    });
}

// Built from the two stored context buffers with no device exchange and no busy check, so it
// answers even while a job runs.
extern "C" RZ_API int32_t RZReadFlashRAMInfo(uint32_t /*apId*/, HDevice* handle, FlashRAMInfo* info) {
    return RunDeviceExport("RZReadFlashRAMInfo", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!info) return Refuse(code, RZ_ERR_PARAMETER);
        *info = BuildFlashRamInfo(ctx.abyRawDataControl, ctx.abyShadingResult);
        return true;
    });
}

// A null buffer is allowed only with size 0. The scanner is prepared before RZReadRawData's busy
// check runs, and the code returned is RZReadRawData's.
extern "C" RZ_API int32_t RZReadFlashRAMData(uint32_t apId, HDevice* handle, uint8_t* buffer, uint32_t size) {
    return RunDeviceExport("RZReadFlashRAMData", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!buffer && size) return Refuse(code, RZ_ERR_PARAMETER);
        ctx.pScanner->PrepareReadFlashRAM();
        // Zeroed first, so bytes the read leaves unwritten stay 0.
        if (size) std::memset(buffer, 0, size);
        code = RZReadRawData(apId, handle, buffer, size);
        return code == RZ_OK;
    });
}

// Done passes ResetCalibrationData's status on as the export's code, RZ_OK included.
extern "C" RZ_API int32_t RZResetCalibrationData(uint32_t /*apId*/, HDevice* handle, uint32_t* passes) {
    return RunDeviceExport("RZResetCalibrationData", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!passes) return Refuse(code, RZ_ERR_PARAMETER);
        if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
        return Done(code, ResetCalibrationData(&ctx, passes));
    });
}

extern "C" RZ_API int32_t RZDoCalibrationData(uint32_t /*apId*/, HDevice* handle) {
    return RunDeviceExport("RZDoCalibrationData", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
        return Done(code, DoCalibrationData(&ctx));
    });
}

// result must be non-null even when the caller wants no reply.
extern "C" RZ_API int32_t RZSendControlRawData(uint32_t /*apId*/, HDevice* handle, ControlRawRequest* request,
                                               ControlRawResult* result) {
    return RunDeviceExport("RZSendControlRawData", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!request || !result) return Refuse(code, RZ_ERR_PARAMETER);
        if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
        return Done(code, SendControlRawData(&ctx, *request, result));
    });
}

// Both JobMarkedActive and the null check refuse before anything reaches the device.
extern "C" RZ_API int32_t RZReadRawData(uint32_t /*apId*/, HDevice* handle, uint8_t* buffer, uint32_t size) {
    return RunDeviceExport("RZReadRawData", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!buffer && size) return Refuse(code, RZ_ERR_PARAMETER);
        if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
        return Done(code, ReadRawData(&ctx, buffer, size));
    });
}
