#include "job/page_mode_handshake.h"

#include "core/os_layer.h"
#include "device/device_context.h"

void ResetPageModeHandshake(DeviceContext* ctx) {
    StoreHandshake(ctx->blPageModeArmed, 0);
    StoreHandshake(ctx->blIoThreadWaiting, 0);
    StoreHandshake(ctx->blIoThreadReleased, 0);
    StoreHandshake(ctx->blIoThreadEnded, 0);
}

void ReleaseWaitingIoThread(DeviceContext* ctx, uint32_t pollMs) {
    if (!LoadHandshake(ctx->blPageModeArmed) || LoadHandshake(ctx->blIoThreadEnded)) return;
    while (!LoadHandshake(ctx->blIoThreadWaiting)) {
        if (LoadHandshake(ctx->blIoThreadEnded)) return;
        OsSleepMs(pollMs);
    }
    StoreHandshake(ctx->blIoThreadWaiting, 0);
    OsEventSet(ctx->hIoContinueEvent);
    for (;;) {
        OsMutexLock(ctx->hPageModeMutex);
        const bool released = LoadHandshake(ctx->blIoThreadReleased) != 0;
        if (released) StoreHandshake(ctx->blIoThreadReleased, 0);
        OsMutexUnlock(ctx->hPageModeMutex);
        if (released || LoadHandshake(ctx->blIoThreadEnded)) return;
        OsSleepMs(pollMs);
    }
}
