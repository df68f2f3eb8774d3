#include "job/end_job.h"

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "improc/image_process_chain.h"
#include "job/page_mode_handshake.h"
#include "job/pipe.h"

namespace {
void JoinThread(OsHandle* h) {
    if (!OsHandleValid(*h)) return;
    OsHandleWait(*h);
    OsHandleClose(h);
}

void AbortPipes(DeviceContext* ctx) {
    for (Pipe* p : ctx->apOwnedPipes)
        if (p) p->Abort();
}
}  // namespace

bool EndJob(DeviceContext* ctx) {
    DebugPrint(1, "=>EndJob()");
    bool ok = true;

    // Nothing may wait for ever: the job is cancelled, a waiting IO thread is released
    // and every pipe wait is aborted before the threads are joined.
    OsCritSecEnter(ctx->pJobCritSec);
    ctx->blCancel = 1;
    OsCritSecLeave(ctx->pJobCritSec);
    AbortPipes(ctx);
    if (OsHandleValid(ctx->hIoThread)) {
        while (!LoadHandshake(ctx->blIoThreadEnded)) {
            if (LoadHandshake(ctx->blIoThreadWaiting)) ReleaseWaitingIoThread(ctx, 5);
            else OsSleepMs(2);
        }
    }

    JoinThread(&ctx->hIoThread);
    JoinThread(&ctx->hIrUvThread);
    JoinThread(&ctx->hDemuxThread);
    JoinThread(&ctx->hJpegDecodeThread);
    JoinThread(&ctx->hJpegEncodeThread);
    JoinThread(&ctx->hImageProcessThread);
    JoinThread(&ctx->hCallbackThread);

    delete[] ctx->pJobBuffer;
    delete[] ctx->pLineBuffer;
    delete[] ctx->pDecodeBuffer;
    delete[] ctx->pEncodeBuffer;
    delete[] ctx->pAPBuffer;
    ctx->pJobBuffer = ctx->pLineBuffer = ctx->pDecodeBuffer = ctx->pEncodeBuffer = ctx->pAPBuffer = nullptr;
    ctx->pFrontIoBuffer = ctx->pRearIoBuffer = ctx->pImageBuffer = nullptr;
    ctx->dwPageCount = ctx->dwEndingPage = 0;
    ctx->blAPBlockAdjusted = 0;
    OsCritSecEnter(ctx->pJobCritSec);
    ctx->blCancel = 0;
    OsCritSecLeave(ctx->pJobCritSec);
    ResetPageModeHandshake(ctx);

    for (Pipe*& p : ctx->apOwnedPipes) {
        if (!p) break;
        delete p;
        p = nullptr;
    }
    ctx->pFrontIoPipe = ctx->pRearIoPipe = ctx->pFrontReadPipe = ctx->pRearReadPipe = nullptr;
    ctx->pFrontDeDuplexPipe = ctx->pRearDeDuplexPipe = nullptr;
    ctx->pDeIrUvMainPipe = ctx->pDeIrUvIrPipe = ctx->pDeIrUvUvPipe = nullptr;
    for (int s = 0; s < 2; ++s) {
        ctx->apImageProcessInputPipe[s] = ctx->apImageProcessOutputPipe[s] = nullptr;
        ctx->apJpegDecodeOutputPipe[s] = ctx->apJpegEncodeInputPipe[s] = ctx->apJpegEncodeOutputPipe[s] = nullptr;
    }

    delete ctx->pFrontChain;
    delete ctx->pRearChain;
    delete ctx->pIrUvChain;
    ctx->pFrontChain = ctx->pRearChain = ctx->pIrUvChain = nullptr;
    // The imprinter's end comes with the imprinter family.

    // Device commands only for what the job took (a job that never got the lock sends none).
    const ScanParameter& io = ctx->JobIOScanParameter;
    const bool keepReserved = ((io.ExtParam0 >> 4) & 3) == 1 && ctx->blDuplex && !ctx->blContinuousDuplex &&
                              ctx->lLastStatus == -3101;
    if (ctx->blJobUnitReserved && !keepReserved) {
        if (!ctx->pIo->ReleaseUnit(2)) {
            ctx->lLastStatus = ctx->pIo->GetLastError();
            ok = false;
        }
    }
    ctx->blJobUnitReserved = 0;
    if (ctx->blJobLockHeld) ctx->pIo->IoLockEnd();
    ctx->blJobLockHeld = 0;
    ctx->pIo->FinishReadImage();
    ctx->blJobActive = 0;
    ctx->blJobRunning = 0;
    DebugPrint(1, "<=EndJob() ret=%d", ok ? 1 : 0);
    return ok;
}
