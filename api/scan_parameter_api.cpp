// RZSetParameter: the application's scan settings, stored and checked against the device.
#include "api/export_frame.h"
#include "job/job_end_lock.h"
#include "job/set_scan_parameter.h"

extern "C" RZ_API int32_t RZSetParameter(uint32_t /*apId*/, HDevice* handle, ScanParameter* record) {
    return RunDeviceExport("RZSetParameter", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!record) {
            code = RZ_ERR_PARAMETER;
            return false;
        }
        // The record a page's start or stop reads is never half written under it.
        JobEndLock ending(&ctx);
        if (ending.Refused()) return Refuse(code, RZ_ERR_BUSY);
        return Done(code, SetScanParameter(&ctx, record));
    });
}
