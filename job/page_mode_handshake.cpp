/*
 * Clears the page-mode hand-shake bytes at job start and forwards the release call to
 * ReleasePageModeWait, dropping its poll interval.
 */
#include "job/page_mode_handshake.h"

#include "core/os_layer.h"
#include "device/device_context.h"
#include "job/page_mode.h"

void ResetPageModeHandshake(DeviceContext* ctx) {
    // Each store also notifies, so any thread waiting on the hand-shake rechecks the cleared
    // flags.
    StoreHandshake(ctx->blPageModeArmed, 0);
    StoreHandshake(ctx->blIoThreadWaiting, 0);
    StoreHandshake(ctx->blIoThreadReleased, 0);
    StoreHandshake(ctx->blIoThreadEnded, 0);
}

void ReleaseWaitingIoThread(DeviceContext* ctx, uint32_t) { ReleasePageModeWait(ctx); }
