/*
 * Checks an application's NVM record and turns a host-order record into the block the scanner
 * takes for a whole-NVM write. The record is completed and turned to device order in a work
 * buffer, then repacked: its first two bytes are copied, the version byte becomes the kind, the
 * size becomes the block size, and a fixed word precedes the remaining record bytes.
 */
#include "device/nvm_write.h"

#include <algorithm>
#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/nvm_fields.h"
#include "device/scanner.h"

namespace {
constexpr uint32_t kBlock1Size = 134, kBlock2Size = 263;
constexpr uint16_t kWriteWord = 20;   // every writer sends it
constexpr uint32_t kRecordSpan1 = 132, kRecordSpan2 = 249;   // record bytes the blocks carry
}  // namespace

bool CheckSendUserNVMData(const uint8_t* record, uint32_t kind) {
    DebugPrint(1, "=> CheckSendUserNVMData");
    bool ok = false;
    const uint32_t version = record[2];
    if (version != 100 && version != 200) {
        DebugPrint(1, "Not support user version = %d", int(version));
    } else if (version != kind * 100) {
        DebugPrint(1, " Version not match!");
    } else {
        NvmLogFields(record, version, version == 200 ? kNvmRecord200Size : kNvmRecord100Size,
                     version == 200 ? "byte124" : "byte125");
        ok = true;
    }
    DebugPrint(1, "<= CheckSendUserNVMData ret=%d", ok ? 1 : 0);
    return ok;
}

int32_t WriteNVMDataInternal(DeviceContext* ctx, const uint8_t* record, uint32_t recordSize, uint32_t kind) {
    DebugPrint(1, "=> WriteNVMDataInternal");
    int32_t ret = RZ_OK;
    if (kind == 1 || kind == 2) {
        // Host-order record: what the caller has over the kept copy.
        uint8_t work[kRecordSpan2] = {};
        if (kind == 2 && ctx->pScanner.get())
            std::memcpy(work, ctx->pScanner->GetNvmData2(), std::min<size_t>(kNvmData2Size, sizeof work));
        const uint32_t span = kind == 1 ? kRecordSpan1 : kRecordSpan2;
        std::memcpy(work, record, std::min(recordSize, span));
        const uint32_t version = kind * 100;
        NvmSwapNumbers(work, version, span);
        uint8_t block[kBlock2Size] = {};
        block[0] = work[0];
        block[1] = work[1];
        block[2] = uint8_t(kind);
        uint32_t size;
        if (kind == 1) {
            size = kBlock1Size;
            block[3] = uint8_t(kBlock1Size);
            block[4] = uint8_t(kWriteWord >> 8);
            block[5] = uint8_t(kWriteWord);
            // Record bytes 4 to 131 fill block bytes 6 to 133; the record's Version and Size bytes
            // are replaced by the block head.
            std::memcpy(block + 6, work + 4, kRecordSpan1 - 4);
        } else {
            size = kBlock2Size;
            block[3] = uint8_t(kBlock2Size >> 8);
            block[4] = uint8_t(kBlock2Size);
            block[5] = uint8_t(kWriteWord >> 8);
            block[6] = uint8_t(kWriteWord);
            // Record bytes 5 to 248 fill block bytes 7 to 250, so the last 12 block bytes stay
            // zero.
            std::memcpy(block + 7, work + 5, kRecordSpan2 - 5);
        }
        if (!ctx->pIo->Send(block, size, kDtNvmWrite)) {
            ret = ctx->pIo->GetLastError() ? ctx->pIo->GetLastError() : RZ_ERR_OTHER;
            ctx->lLastStatus = ret;
        }
    }
    DebugPrint(1, "<= WriteNVMDataInternal ret=%d", ret);
    return ret;
}
