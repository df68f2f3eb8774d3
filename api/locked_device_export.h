// A device export whose body runs under the device lock: a job holding the device is
// refused at once (RZ_ERR_BUSY); a lock that is not obtained leaves its reason as the result.
#pragma once
#include "api/export_frame.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"

template <class Body>
int32_t RunLockedDeviceExport(const char* exportName, HDevice* handle, Body&& body) {
    return RunDeviceExport(exportName, handle, [&](DeviceContext& ctx, int32_t& code) {
        if (JobMarkedActive(&ctx)) {
            code = RZ_ERR_BUSY;
            return false;
        }
        YieldLockToJob yield(&ctx);
        IoLockSpan lock(ctx.pIo.get());
        if (!lock.ok()) {
            if (yield.Refused()) return Refuse(code, RZ_ERR_BUSY);
            KeepIoFailure(&ctx);
            return false;
        }
        return body(ctx, code);
    });
}
