#include "job/page_mode.h"

#include <condition_variable>
#include <mutex>

#include "core/debug_print.h"
#include "core/os_layer.h"
#include "device/capability.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "job/job_cancel.h"
#include "job/page_mode_handshake.h"

namespace {

// One condition for every job of the process: the hand-shake changes a few times per
// sheet, so waking every waiter to re-test its own flags costs nothing. Never destroyed:
// a job thread left behind at unload may still use them while static objects go.
std::mutex& HandshakeMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::condition_variable& HandshakeChanged() {
    static std::condition_variable* cv = new std::condition_variable;
    return *cv;
}

// Waits until pred() holds; pred reads flags that are stored before the notification.
template <class Pred>
void WaitHandshake(Pred pred) {
    std::unique_lock<std::mutex> g(HandshakeMutex());
    HandshakeChanged().wait(g, pred);
}

}  // namespace

void NotifyPageModeHandshake() {
    // Taking the mutex orders the store before a waiter's test of it: no wake is lost.
    { std::lock_guard<std::mutex> g(HandshakeMutex()); }
    HandshakeChanged().notify_all();
}

void ReleasePageModeWait(DeviceContext* ctx) {
    if (LoadHandshake(ctx->blIoThreadEnded)) return;
    bool cancelled = false;
    WaitHandshake([&] {
        cancelled = ReadJobCancel(ctx);
        return LoadHandshake(ctx->blIoThreadEnded) || LoadHandshake(ctx->blIoThreadWaiting) || cancelled;
    });
    if (LoadHandshake(ctx->blIoThreadEnded)) return;
    if (!LoadHandshake(ctx->blIoThreadWaiting)) {
        // Cancelled before the IO thread waits: the event stays set, so its wait passes at
        // once and it sees the cancel there.
        OsEventSet(ctx->hIoContinueEvent);
        return;
    }
    StoreHandshake(ctx->blIoThreadWaiting, 0);
    OsEventSet(ctx->hIoContinueEvent);
    WaitHandshake([&] { return LoadHandshake(ctx->blIoThreadReleased) || LoadHandshake(ctx->blIoThreadEnded); });
    OsMutexLock(ctx->hPageModeMutex);
    if (LoadHandshake(ctx->blIoThreadReleased)) StoreHandshake(ctx->blIoThreadReleased, 0);
    OsMutexUnlock(ctx->hPageModeMutex);
}

void WaitIoThreadEnded(DeviceContext* ctx) {
    // An IO thread that waits before its next sheet, or a cancelled one, may not end until
    // the application acts: the wait never outlasts them.
    WaitHandshake([&] {
        return LoadHandshake(ctx->blIoThreadEnded) != 0 || LoadHandshake(ctx->blIoThreadWaiting) != 0 ||
               ReadJobCancel(ctx);
    });
}

void DoCancel(DeviceContext* ctx) {
    DebugPrint(1, "=> DoCancel");
    OsCritSecEnter(ctx->pJobCritSec);
    if (ctx->dwPageCount != 0) ctx->blCancel = 1;
    OsCritSecLeave(ctx->pJobCritSec);
    NotifyPageModeHandshake();
    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    if ((ap.CtrlMode & kCtrlPageMode) && ctx->pScanner->HasCapability(kCapPageMode) && LoadHandshake(ctx->blPageModeArmed)) {
        DebugPrint(1, " Page mode set event to let IOThread continue scan.");
        ReleasePageModeWait(ctx);
    }
    DebugPrint(1, "<= DoCancel ");
}
