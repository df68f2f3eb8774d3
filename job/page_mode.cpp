#include "job/page_mode.h"

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "device/device_context.h"
#include "device/scanner.h"

namespace {

uint8_t Load(const uint8_t& flag) { return __atomic_load_n(&flag, __ATOMIC_SEQ_CST); }
void Store(uint8_t& flag, uint8_t v) { __atomic_store_n(&flag, v, __ATOMIC_SEQ_CST); }

bool Cancelled(DeviceContext* ctx) {
    OsCritSecEnter(ctx->pJobCritSec);
    const bool c = ctx->blCancel != 0;
    OsCritSecLeave(ctx->pJobCritSec);
    return c;
}

// Short waits: the hand-shake flags are set by the IO thread within one step of its loop.
constexpr uint32_t kStepMs = 1;

}  // namespace

void ReleasePageModeWait(DeviceContext* ctx) {
    if (Load(ctx->blIoThreadEnded)) return;
    for (;;) {
        if (Load(ctx->blIoThreadEnded)) return;
        if (Load(ctx->blIoThreadWaiting)) break;
        if (Cancelled(ctx)) {
            // The IO thread is not waiting yet: the event stays set, so its wait passes at
            // once and it sees the cancel there.
            OsEventSet(ctx->hIoContinueEvent);
            return;
        }
        OsSleepMs(kStepMs);
    }
    Store(ctx->blIoThreadWaiting, 0);
    OsEventSet(ctx->hIoContinueEvent);
    for (;;) {
        OsMutexLock(ctx->hPageModeMutex);
        const bool released = Load(ctx->blIoThreadReleased) != 0;
        if (released) Store(ctx->blIoThreadReleased, 0);
        OsMutexUnlock(ctx->hPageModeMutex);
        if (released || Load(ctx->blIoThreadEnded)) return;
        OsSleepMs(kStepMs);
    }
}

void DoCancel(DeviceContext* ctx) {
    DebugPrint(1, "=> DoCancel");
    OsCritSecEnter(ctx->pJobCritSec);
    if (ctx->dwPageCount != 0) ctx->blCancel = 1;
    OsCritSecLeave(ctx->pJobCritSec);
    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    if ((ap.CtrlMode & 1) && ctx->pScanner->HasCapability(60) && Load(ctx->blPageModeArmed)) {
        DebugPrint(1, " Page mode set event to let IOThread continue scan.");
        ReleasePageModeWait(ctx);
    }
    DebugPrint(1, "<= DoCancel ");
}
