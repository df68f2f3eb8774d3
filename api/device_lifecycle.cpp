// RZInitializeDevice, RZResetDevice, RZTerminateDevice: opening, resetting and closing a
// device found by the device manager.
#include <strings.h>

#include "api/export_frame.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"
#include "device/send_image_hold.h"
#include "job/callback_thread.h"
#include "job/job_cancel.h"
#include "job/job_end_lock.h"
#include "job/job_pipes.h"

namespace {

// Stop the job, close, open again, then the reset command (whose result does not matter).
// *reopenFailed tells a failed close or open apart from the other stops, *jobDropped a stop
// whose job's end dropped pages of fed sheets.
bool ResetDeviceBody(DeviceContext& ctx, uint32_t apId, HDevice* handle, int32_t& code, bool* reopenFailed,
                     bool* jobDropped) {
    // As the stop of its job does, and before the wait for another thread's start or end of
    // a page, which may wait for a sheet the scanner never ends (a callback thread only tries
    // the lock: its stop raises the request once it holds it).
    const JobEndRequest stopping(OnAnyApplicationCallbackThread() ? nullptr : &ctx);
    // The whole reset, close and open too: a stop from another thread waits for it.
    JobEndLock ending(&ctx);
    if (ending.Refused()) return Refuse(code, RZ_ERR_BUSY);
    const int32_t stopped = StopDeviceJob(apId, handle);
    if (stopped != RZ_OK) {
        if (jobDropped) *jobDropped = stopped == RZ_ERR_READ_ABORTED;
        code = stopped;
        return false;
    }
    {
        // No job now, and none can start: exports on other threads wait for the renewal.
        DeviceOpenExclusive renewal(ctx.openLock);
        if (renewal.Refused()) return Refuse(code, RZ_ERR_BUSY);
        if (!TerminateDeviceInternal(&ctx) || !InitializeDeviceInternal(&ctx)) {
            if (reopenFailed) *reopenFailed = true;
            return FailWithLastStatus(ctx, code);
        }
        WarmPipeBlocks(&ctx);   // the close gave them back
    }
    IoLockSpan lock(ctx.pIo.get());
    if (!lock.ok()) {
        KeepIoFailure(&ctx);
        return FailWithLastStatus(ctx, code);
    }
    ctx.pIo->CommandFF();
    return true;
}

int32_t OpenDevice(DeviceManager* manager, uint32_t apId, const char* target, HDevice* handle) {
    if (!handle) return RZ_ERR_PARAMETER;
    if (target && strncasecmp(target, "tcpip:", 6) == 0) DeviceNameListAdd(target);
    uint32_t number = 0;
    if (!manager->FindDeviceHandle(target, &number)) return RZ_ERR_NO_DEVICE;
    *handle = number;
    DeviceContext* ctx = manager->GetDeviceByHandle(number);
    if (!ctx) return RZ_ERR_NO_DEVICE;
    DebugPrint(1, " *******> Get Device Handle = %d", static_cast<int>(number));

    if (ctx->blOpened) {
        // An open device is reset. Its result counts only when closing or opening it again
        // failed (then the caller must not take the device as usable), or when the stop of
        // its job dropped pages of sheets the scanner fed (the application must learn of them).
        bool reopenFailed = false, jobDropped = false;
        const int32_t code = RunDeviceExport("RZResetDevice", handle, [&](DeviceContext& c, int32_t& status) {
            return ResetDeviceBody(c, apId, handle, status, &reopenFailed, &jobDropped);
        });
        if (reopenFailed || jobDropped) return code;
    } else {
        int32_t code;
        {
            // Exports on other threads wait until the first opening is whole.
            JobEndLock ending(ctx);
            DeviceOpenExclusive opening(ctx->openLock);
            code = RunExportBody(ctx, [&](DeviceContext& c, int32_t& status) {
                if (opening.Refused()) return Refuse(status, RZ_ERR_BUSY);
                if (!InitializeDeviceInternal(&c)) return false;
                WarmPipeBlocks(&c);
                return true;
            });
        }
        if (code != RZ_OK) {
            RZTerminateDevice(apId, handle);
            return code;
        }
    }
    ctx->blOpened = 1;
    return RZ_OK;
}

}  // namespace

extern "C" RZ_API int32_t RZInitializeDevice(uint32_t apId, const char* target, HDevice* handle) {
    TraceInitializeDeviceEntry(target);
    // The driver mutex is held while an open device's job is stopped, which waits for that
    // job's callback: a callback waiting here for the mutex would never return. Refused
    // inside any callback, before the mutex, and nothing changes.
    if (OnAnyApplicationCallbackThread()) {
        TraceExportExit("RZInitializeDevice", RZ_ERR_BUSY);
        return RZ_ERR_BUSY;
    }
    LockWaitScope oneLockWait;   // the close after a failed open does not wait again
    int32_t code;
    // Without a driver there is no manager (and no mutex) to take; while it starts or stops,
    // none either.
    ExportPass pass;
    DeviceManager* manager = pass.admitted() ? g_pDeviceManager : nullptr;
    if (!manager) {
        code = RZ_ERR_NO_DEVICE;
    } else {
        manager->DriverMutexLock();
        try {
            code = OpenDevice(manager, apId, target, handle);
        } catch (...) {
            code = RZ_ERR_OTHER;
        }
        manager->DriverMutexUnlock();
    }
    TraceExportExit("RZInitializeDevice", code);
    return code;
}

extern "C" RZ_API int32_t RZResetDevice(uint32_t apId, HDevice* handle) {
    return RunDeviceExport("RZResetDevice", handle, [&](DeviceContext& ctx, int32_t& code) {
        return ResetDeviceBody(ctx, apId, handle, code, nullptr, nullptr);
    });
}

extern "C" RZ_API int32_t RZTerminateDevice(uint32_t /*apId*/, HDevice* handle) {
    return RunDeviceExport(
        "RZTerminateDevice", handle,
        [](DeviceContext& ctx, int32_t& code) {
            // Not while another thread starts or ends a page, or opens the device: refused,
            // not queued.
            JobEndLock ending(&ctx, JobEndLock::kTryOnly);
            if (ending.Refused()) return Refuse(code, RZ_ERR_BUSY);
            if (JobMarkedActive(&ctx)) {
                code = RZ_ERR_BUSY;
                return false;
            }
            DeviceOpenExclusive closing(ctx.openLock);
            if (closing.Refused()) return Refuse(code, RZ_ERR_BUSY);
            // A job being set up on another thread holds the lock: refused, not queued.
            YieldLockToJob yield(&ctx);
            if (!TerminateDeviceInternal(&ctx)) return yield.Refused() ? Refuse(code, RZ_ERR_BUSY) : false;
            // Image data no job has sent does not outlive the session.
            ctx.pSendImage->Clear();
            return true;
        },
        true);
}
