/*
 * Sets up and releases what a DeviceContext holds. InitDeviceContext loads the default JPEG
 * tables, the luminance weights (0.299, 0.587, 0.114), the padding defaults and an invalid
 * background key, then makes the OS objects, the send-image hold and the pipe block cache.
 * FreeDeviceContext releases all of these. It calls FreeOsObjects, which the destructor calls
 * again; the null tests there skip what is already gone.
 */
#include "device/device_context.h"

#include "device/imprinter.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "device/send_image_hold.h"
#include "platform/alloc.h"
#include "platform/block_cache.h"
#include <cstring>
#include <new>

DeviceContext::DeviceContext() = default;
// The OS objects InitDeviceContext made go with the context, whether or not
// FreeDeviceContext let them go first.
DeviceContext::~DeviceContext() { FreeOsObjects(); }

void DeviceContext::FreeOsObjects() {
    if (pJobCritSec) OsCritSecDelete(&pJobCritSec);
    if (hPageModeMutex) OsHandleClose(&hPageModeMutex);
    if (hIoContinueEvent) OsHandleClose(&hIoContinueEvent);
}

void InitDeviceContext(DeviceManager*, DeviceContext* ctx) {
    std::memcpy(ctx->abyQuantTables[0], kDefaultQuantLuminance, kQuantTableSize);
    std::memcpy(ctx->abyQuantTables[1], kDefaultQuantChrominance, kQuantTableSize);
    std::memcpy(ctx->abyHuffmanTables, kDefaultHuffmanTables, sizeof ctx->abyHuffmanTables);
    ctx->dLuminanceR = 0.299;
    ctx->dLuminanceG = 0.587;
    ctx->dLuminanceB = 0.114;
    // The first four padding bytes start at 220, the rest at 0.
    ctx->abyPaddingFront[0] = ctx->abyPaddingFront[1] = ctx->abyPaddingFront[2] = 220;
    ctx->abyPaddingRear[0] = 220;
    // -1 in all five key entries means no job's settings can match an empty cache.
    for (int32_t& k : ctx->alBackgroundKey) k = -1;
    OsCritSecInit(&ctx->pJobCritSec);
    OsMutexCreate(&ctx->hPageModeMutex);
    OsEventCreate(&ctx->hIoContinueEvent);
    ctx->pSendImage.reset(new SendImageHold());
    // With nothrow, a failed allocation leaves pPipeBlocks null instead of throwing out of the
    // set-up.
    ctx->pPipeBlocks.reset(new (std::nothrow) platform::BlockCache(kPipeBlockBytes));
}

void FreeCalibrationData(DeviceContext* ctx) {
    ctx->ppCalibrationData.clear();
    ctx->byCalibrationCount = 0;
}

void ResetBackgroundCache(DeviceContext* ctx) {
    ctx->pBackground.reset();
    // The rear pointer points into pBackground, so it is cleared with it and never left dangling.
    ctx->pBackgroundRear = nullptr;
    ctx->dwBackgroundSideSize = 0;
    for (int32_t& k : ctx->alBackgroundKey) k = -1;
    // Even a cache that was never filled forces the next job's background read.
    ctx->blGammaChanged = 1;
}

void FreeDeviceContext(DeviceManager*, DeviceContext* ctx) {
    ctx->FreeOsObjects();
    ctx->pGammaBuffer.reset();
    FreeCalibrationData(ctx);
    ResetBackgroundCache(ctx);
    ctx->pSendImage.reset();
    ctx->pPipeBlocks.reset();
}
