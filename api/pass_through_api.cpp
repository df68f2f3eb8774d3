// RZSCSICommand and RZUSBBypass: the application's own bytes through the transport.
#include "api/export_frame.h"
#include "device/device_open.h"
#include "device/pass_through.h"
#include "device/service_records.h"

extern "C" RZ_API int32_t RZSCSICommand(uint32_t /*apId*/, HDevice* handle, SCSICommand* command) {
    return RunDeviceExport("RZSCSICommand", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!command) code = RZ_ERR_PARAMETER;
        // A job's IO thread owns the pipes: raw transfers would break its protocol state.
        else if (JobMarkedActive(&ctx)) code = RZ_ERR_BUSY;
        else code = RunScsiCommand(&ctx, *command);
        return code == RZ_OK;
    });
}

extern "C" RZ_API int32_t RZUSBBypass(uint32_t /*apId*/, HDevice* handle, USBBypass* bypass, uint8_t* data) {
    return RunDeviceExport("RZUSBBypass", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (bypass) DebugPrint(1, " PipeType = %d", int(bypass->PipeType));
        if (!bypass || !data) code = RZ_ERR_PARAMETER;
        else if (JobMarkedActive(&ctx)) code = RZ_ERR_BUSY;
        else code = RunUsbBypass(&ctx, *bypass, data);
        return code == RZ_OK;
    });
}
