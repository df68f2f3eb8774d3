// RZStartJob and RZStopJob: the reset before a job and the stop of a job from outside.
#include <cstring>

#include "api/export_frame.h"
#include "device/device_context.h"
#include "device/device_manager.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "job/callback_thread.h"
#include "job/end_job.h"
#include "job/imprinter_steps.h"
#include "job/job_end_lock.h"
#include "job/job_state.h"
#include "job/page_mode.h"
#include "job/send_image_steps.h"

namespace {

constexpr uint16_t kDataTypeHWImageProcess = 0x98;
constexpr uint32_t kHWImageProcessBlockSize = 68;

void ClearHandshake(DeviceContext& ctx) {
    __atomic_store_n(&ctx.blPageModeArmed, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&ctx.blIoThreadWaiting, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&ctx.blIoThreadReleased, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&ctx.blIoThreadEnded, 0, __ATOMIC_SEQ_CST);
}

}  // namespace

extern "C" RZ_API int32_t RZStartJob(uint32_t /*apId*/, HDevice* handle, uint32_t, uint32_t) {
    return RunDeviceExport("RZStartJob", handle, [&](DeviceContext& ctx, int32_t& code) {
        // A job's set-up and threads read these fields: nothing changes under them. The test
        // and the clearing run under the job's guard, under which StartJob marks its set-up.
        OsCritSecEnter(ctx.pJobCritSec);
        if (JobMarkedActive(&ctx)) {
            OsCritSecLeave(ctx.pJobCritSec);
            code = RZ_ERR_BUSY;
            return false;
        }
        ClearHandshake(ctx);
        // Pages an earlier job dropped were its own to answer for.
        ctx.dwDroppedPages = 0;
        // A new job leaves the send-image path's read mode.
        SetSendReadFlags(&ctx, 0, 0);
        std::memset(&ctx.JobIOScanParameter, 0, sizeof ctx.JobIOScanParameter);
        const bool processing = ctx.pScanner->DoesImageProcessing();
        if (processing) {
            // The scanner's own image processing stays off until RZSetHWProcess sets it.
            HWImageProcParam off;
            std::memset(&off, 0, sizeof off);
            ctx.pScanner->SetHWProcessParameter(off, 0);
            ctx.pScanner->SetHWProcessSet(false);
        }
        OsCritSecLeave(ctx.pJobCritSec);
        if (!processing) return true;
        uint8_t block[kHWImageProcessBlockSize] = {};
        block[2] = 100;
        block[3] = kHWImageProcessBlockSize;
        // A lock that was not obtained is not released: a calibration run (or another
        // caller on this device) holds it.
        IoLockSpan lock(ctx.pIo.get());
        const bool ok = lock.ok() && ctx.pIo->Send(block, kHWImageProcessBlockSize, kDataTypeHWImageProcess);
        if (!ok) ctx.lLastStatus = ctx.pIo->GetLastError();
        return ok;
    });
}

extern "C" RZ_API int32_t RZStopJob(uint32_t apId, HDevice* handle) {
    return RunDeviceExport("RZStopJob", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (OnApplicationCallbackThread(&ctx)) {
            // Inside the callback the job cannot be torn down under its own thread: refused,
            // and nothing changes (the callback's answer 2 cancels the job).
            code = RZ_ERR_BUSY;
            return false;
        }
        JobStopEntry entry(&ctx, true);
        if (entry.Refused()) return Refuse(code, RZ_ERR_BUSY);
        if (ctx.blJobRunning) {
            DebugPrint(1, "RZStopJob have job stop");
            if (ctx.lLastStatus == 0) DoCancel(&ctx);
            code = RZStopScan(apId, handle, 0);
        }
        // A job that one stop did not end (cancelled before its first page counted, or
        // stopped after a page already ended) is torn down here, so no job outlives
        // RZStopJob. Pages of fed sheets that its end drops are the call's answer.
        if (ctx.blJobRunning || ctx.blJobActive || JobThreadStarted(ctx, ThreadKind::Io)) {
            OsCritSecEnter(ctx.pJobCritSec);
            ctx.blCancel = 1;
            OsCritSecLeave(ctx.pJobCritSec);
            EndJob(&ctx);
        }
        // Pages of fed sheets the job's end dropped, which no call has told yet (the stop that
        // ended the job answered with its page's own failure), are this call's answer.
        if (ctx.dwDroppedPages != 0) {
            code = RZ_ERR_READ_ABORTED;
            ctx.dwDroppedPages = 0;
        }
        code = StopJobImprinter(&ctx, code);
        return code == 0;
    });
}
