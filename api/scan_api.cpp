// RZStartScan and RZStopScan: one page of a job; the first page sets the job up and the
// page that ends the job tears it down.
#include <new>
#include <utility>

#include "api/export_frame.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/scan_method.h"
#include "device/scanner.h"
#include "job/callback_thread.h"
#include "job/end_job.h"
#include "job/end_page.h"
#include "job/job_end_lock.h"
#include "job/job_state.h"
#include "job/page_mode.h"
#include "job/send_image_steps.h"
#include "job/start_job.h"
#include "job/start_page.h"

namespace {

bool PageModeReleaseDue(DeviceContext& ctx, const ScanParameter& ap) {
    if (!(ap.CtrlMode & kCtrlPageMode) || !ctx.pScanner->HasCapability(kCapPageMode)) return false;
    if (!__atomic_load_n(&ctx.blPageModeArmed, __ATOMIC_SEQ_CST) || ctx.blEofContinuation) return false;
    return true;
}

// The transfer buffer must hold the request of this page: a later page may ask for a
// larger block, or for whole pages, than the job's buffer was made for.
bool EnsureTransferBuffer(DeviceContext& ctx, int32_t& code) {
    const uint64_t need = TransferBufferBytes(&ctx, ctx.dwAPBlockSize ? ctx.dwAPBlockSize : ApplicationPageBytes(&ctx));
    if (need <= ctx.dwAPBufferSize && ctx.pAPBuffer) return true;
    if (need == 0 || need > 0xFFFFFFFFull) {
        code = RZ_ERR_NO_MEMORY;
        return false;
    }
    if (!ReplaceApBuffer(&ctx, need)) {
        rz_frame::LogAllocationFailure("AP buffer");
        code = RZ_ERR_NO_MEMORY;
        return false;
    }
    DebugPrint(1, "AP buffer size=%d", int(need));
    return true;
}

}  // namespace

extern "C" RZ_API int32_t RZStartScan(uint32_t apId, HDevice* handle, RZImageCallback callback, uint32_t blockSize) {
    return RunDeviceExport("RZStartScan", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " block size = %d", int(blockSize));
        // A page is read for its callback; only a send/read job that asks the scanner for the
        // image's facts alone (RZStartRead without one) reads none.
        if (!callback && !SendReadInfoOnly(&ctx)) {
            DebugPrint(1, " No callback for the page: refused");
            return Refuse(code, RZ_ERR_PARAMETER);
        }
        JobEndLock ending(&ctx);
        if (ending.Refused()) return Refuse(code, RZ_ERR_BUSY);
        // The previous page's callback thread has not been stopped: the buffer is in use.
        if (CallbackThreadStarted(ctx)) {
            code = RZ_ERR_BUSY;
            return false;
        }
        if (ctx.pJob) JobStateOf(&ctx).pageEnded = false;
        ScanParameter ap;
        ctx.pScanner->GetAPScanParameter(&ap);
        ctx.apId = apId;
        ctx.apIdCallback = apId;
        ctx.pCallback = callback;
        ctx.pCallbackHDevice = handle;
        if (!ctx.blAPBlockAdjusted) ctx.dwAPBlockSize = blockSize;

        const ScanForm form = ScanForm::Of(ap.ScanMode);
        if (ap.CtrlMode & kCtrlFixedPageSize) ctx.blZeroPadding = form.Coded() ? 1 : 0;
        else ctx.blZeroPadding = 1;
        if (ctx.pScanner->GetHWProcessSet()) ctx.blZeroPadding = 1;

        if (PageModeReleaseDue(ctx, ap)) {
            if (ctx.blEofFlow || JobDuplexKind(ctx) == DuplexKind::Eof) {
                if (!(IsDuplexMethod(ap.ScanMethod) && (ctx.dwEndingPage & 1))) {
                    DebugPrint(1, " (EOF)Page mode set event to let IOThread continue scan.");
                    ReleasePageModeWait(&ctx);
                }
            } else if (!(IsDuplexMethod(ap.ScanMethod) && (ctx.dwPageCount & 1))) {
                DebugPrint(1, " Page mode set event to let IOThread continue scan.");
                ReleasePageModeWait(&ctx);
            }
        }

        if (!ctx.blJobRunning) {
            if (!StartJob(&ctx)) {
                const int32_t status = ctx.lLastStatus;
                EndJob(&ctx);
                ctx.lLastStatus = status;
                ctx.dwPageCount = 0;
                ctx.dwEndingPage = 0;
                return FailWithLastStatus(ctx, code);
            }
        }
        if (!EnsureTransferBuffer(ctx, code)) return false;

        if (callback) {
            // The image information is the page's own: nothing of it is known until its
            // delivery brings it, and the previous page's values are not this page's. (A
            // send/read job without a callback gets its facts from its IO thread.)
            OsCritSecEnter(ctx.pJobCritSec);
            ctx.dwImageWidth = ctx.dwImageHeight = ctx.dwImageSize = ctx.dwImageBytesPerLine = 0;
            ctx.dwImageScanMode = 0;
            ctx.wImageJPEGDRI = 0;
            OsCritSecLeave(ctx.pJobCritSec);
        }
        StartPage(&ctx);
        ++ctx.dwPageCount;
        DebugPrint(1, " Start scan page %d", int(ctx.dwPageCount));
        DebugPrint(1, "Create AP read thread");
        __atomic_store_n(&ctx.blCallbackStopRequest, 0u, __ATOMIC_SEQ_CST);
        if (!OsThreadCreate(&JobStateOf(&ctx).threads.callback, APThread, &ctx, nullptr)) {
            code = RZ_ERR_SYSTEM;
            return false;
        }
        return true;
    });
}

extern "C" RZ_API int32_t RZStopScan(uint32_t /*apId*/, HDevice* handle, uint32_t control) {
    return RunDeviceExport("RZStopScan", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Ctrl = %ld", long(control));
        if (OnApplicationCallbackThread(&ctx)) {
            // Inside the callback the thread cannot wait for itself: refused, and nothing
            // changes (the callback's answer stops or cancels the page).
            code = RZ_ERR_BUSY;
            return false;
        }
        JobStopEntry entry(&ctx);
        if (entry.Refused()) return Refuse(code, RZ_ERR_BUSY);
        if (control == 1) DoCancel(&ctx);
        __atomic_store_n(&ctx.blCallbackStopRequest, 1u, __ATOMIC_SEQ_CST);
        if (CallbackThreadStarted(ctx)) {
            JobState& job = JobStateOf(&ctx);
            OsHandleWait(job.threads.callback);
            OsHandleClose(&job.threads.callback);
        }
        __atomic_store_n(&ctx.blCallbackStopRequest, 0u, __ATOMIC_SEQ_CST);
        ctx.blRaiseMessage = 0;
        bool pageOk = true, jobEnds = false;
        if (!ctx.blJobRunning) {
            DebugPrint(1, " not in scanning state do nothing");
        } else if (JobStateOf(&std::as_const(ctx)).pageEnded) {
            DebugPrint(1, " page already ended do nothing");
            // A cancel after the page's end still ends the job: its IO thread has ended it
            // (no later page could be read), so the next page starts a new job.
            if (control == 1) {
                ctx.blJobRunning = 0;
                jobEnds = true;
            }
        } else {
            pageOk = EndPage(&ctx);
            if (ctx.pJob) JobStateOf(&ctx).pageEnded = true;
            DebugPrint(1, "  %d page end", int(ctx.dwPageCount));
            jobEnds = !ctx.blJobRunning;
        }
        if (jobEnds) {
            DebugPrint(1, "Do End Job ");
            const int32_t status = ctx.lLastStatus;
            const int32_t message = ctx.lLastMessage;
            const bool jobOk = EndJob(&ctx);
            if (!jobOk && pageOk) {
                // The pages the job's end dropped are told now.
                if (ctx.lLastStatus == RZ_ERR_READ_ABORTED) ctx.dwDroppedPages = 0;
                return FailWithLastStatus(ctx, code);
            }
            // The page's reason stays what the application is told.
            if (!pageOk || ctx.blRaiseMessage) {
                if (status != 0) ctx.lLastStatus = status;
                if (ctx.lLastMessage == 0) ctx.lLastMessage = message;
            }
            // A page that failed with -2010 (the cancel cut it) tells of the dropped pages too;
            // another answer of the page leaves them to RZStopJob.
            if (!pageOk && ctx.lLastStatus == RZ_ERR_READ_ABORTED) ctx.dwDroppedPages = 0;
        }
        if (ctx.blRaiseMessage || !pageOk) return FailWithLastStatus(ctx, code);
        return true;
    });
}
