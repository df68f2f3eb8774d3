/*
 * Sends an application's held image to the scanner and reads it back as a scan. Two flags on the
 * context, stored and loaded atomically, switch this mode on and say whether only the image facts
 * are fetched. SendHeldImage checks each held information block against the scan parameters before
 * sending the block and then its data. FetchSentImageInformation releases the read-back unit and
 * stores the facts the scanner returns, under the job lock.
 */
#include "job/send_image_steps.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/debug_print.h"
#include "core/os_layer.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scan_method.h"
#include "device/scan_parameter.h"
#include "device/scanner.h"
#include "device/send_image_hold.h"

bool SendReadMode(const DeviceContext* ctx) { return __atomic_load_n(&ctx->blSendReadMode, __ATOMIC_SEQ_CST) != 0; }

void SetSendReadFlags(DeviceContext* ctx, uint8_t mode, uint8_t infoOnly) {
    __atomic_store_n(&ctx->blSendReadMode, mode, __ATOMIC_SEQ_CST);
    __atomic_store_n(&ctx->blSendReadInfoOnly, infoOnly, __ATOMIC_SEQ_CST);
}

// The info-only flag counts only while the read mode is also set.
bool SendReadInfoOnly(const DeviceContext* ctx) {
    return SendReadMode(ctx) && __atomic_load_n(&ctx->blSendReadInfoOnly, __ATOMIC_SEQ_CST) != 0;
}

// Null means the block is acceptable; otherwise the reason is returned. With hardware processing
// set, only the side and page check applies.
const char* ReadBackProblem(const uint8_t block[36], const ScanParameter& ap, bool hwProcess) {
    // The scanner hands back one side of one page: nothing for a rear side or a next page.
    if (IsDuplexMethod(ap.ScanMethod) || IsContinuousScan(ap)) return "an image read back has one side and one page";
    if (hwProcess) return nullptr;
    // The block holds big-endian fields: type at offset 4, width at 8 and height at 12.
    const uint32_t type = LoadBE32(block + 4), width = LoadBE32(block + 8), height = LoadBE32(block + 12);
    // Widened to 64 bits so that width times bits cannot overflow. For example, width 2550 at 1
    // bit gives 2550 bits, which is not a multiple of 8, so the block is refused.
    const uint64_t lineBits = uint64_t(width) * ap.BitsPerPixel;
    const bool same = type != 0 && IsPlainVisible(ap.ScanMode) && SendImageTypeBits(ap.ScanMode, ap.BitsPerPixel) == type &&
                      ap.PixelNum == width && uint32_t(ap.LineNum) == height && lineBits % 8 == 0 &&
                      ap.BytesPerLine == lineBits / 8;
    return same ? nullptr : "the scan parameters do not describe the image sent";
}

int32_t SendHeldImage(DeviceContext* ctx) {
    if (!SendReadMode(ctx) || !ctx->pSendImage) return RZ_OK;
    IoObject* io = ctx->pIo.get();
    int32_t status = RZ_OK;
    // Returning false stops the sending, and the status captured by reference carries the failure
    // out. block[3] is the information block's length.
    ctx->pSendImage->SendHeld([&](uint8_t* block, uint8_t* data, uint32_t size) {
        // Without RZSendImageInfo the scanner would get a zero-length block and data it
        // cannot interpret.
        if (block[3] == 0) {
            DebugPrint(1, "Job refused: image data is held but no image information was sent");
            status = RZ_ERR_PARAMETER;
            return false;
        }
        // Only the facts are read back without a callback: no page to deliver.
        if (!SendReadInfoOnly(ctx)) {
            const CScanner* sc = ctx->pScanner.get();
            if (const char* why = ReadBackProblem(block, sc->AP(), sc->GetHWProcessSet())) {
                DebugPrint(1, "Job refused: %s", why);
                status = RZ_ERR_PARAMETER;
                return false;
            }
        }
        DebugPrint(1, "Send image information and %u bytes of image data", unsigned(size));
        if (!io->Send(block, block[3], kDataTypeSendImageInfo) || !io->Send(data, size, kDataTypeImageData)) {
            status = io->GetLastError();
            // A failed send never comes back as success.
            if (status >= 0) status = RZ_ERR_OTHER;
            return false;
        }
        return true;
    });
    return status;
}

uint8_t SendReadUnitLink(const DeviceContext* ctx, uint8_t other) {
    return SendReadMode(ctx) ? kSendReadLink : other;
}

bool FetchSentImageInformation(DeviceContext* ctx) {
    IoObject* io = ctx->pIo.get();
    io->ReleaseUnit(kSendReadLink);  // its result does not decide anything
    uint8_t reply[36];
    std::memset(reply, 0, sizeof reply);
    if (!io->Read(reply, sizeof reply, kDataTypeSentImageInfo)) {
        DebugPrint(1, "IOThread: Read image information failed (%d)", int(io->GetLastError()));
        return false;
    }
    // All six fields come from the same reply. Width is at offset 4, height at 8, size at 12, the
    // 16-bit DRI at 16, bytes per line at 18 and scan mode at 22.
    OsCritSecEnter(ctx->pJobCritSec);
    ctx->dwImageWidth = LoadBE32(reply + 4);
    ctx->dwImageHeight = LoadBE32(reply + 8);
    ctx->dwImageSize = LoadBE32(reply + 12);
    ctx->wImageJPEGDRI = LoadBE16(reply + 16);
    ctx->dwImageBytesPerLine = LoadBE32(reply + 18);
    ctx->dwImageScanMode = LoadBE32(reply + 22);
    OsCritSecLeave(ctx->pJobCritSec);
    return true;
}
