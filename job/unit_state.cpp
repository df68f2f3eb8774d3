/*
 * Reads the five-byte unit state block and judges readiness by its last byte: 1 is ready, 0 is not
 * ready, and any other value means warming up. Failures leave their reason in ctx->lLastStatus.
 */
#include "job/unit_state.h"

#include <cstring>

#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "core/status.h"

bool CheckUnitState(DeviceContext* ctx) {
    uint8_t block[5];
    std::memset(block, 0, sizeof block);
    if (!ctx->pIo->Read(block, sizeof block, kDtUnitState)) {
        ctx->lLastStatus = ctx->pIo->GetLastError();
        return false;
    }
    if (block[4] == 1) return true;
    if (block[4] == 0) {
        if (ctx->pScanner->InquiryBit(88, 5)) {
            uint8_t reply[5] = {0, 0, 1, 5, 1};
            // If sending the reply fails, the send's error is reported instead of not-ready.
            if (!ctx->pIo->Send(reply, sizeof reply, kDtUnitState)) {
                ctx->lLastStatus = ctx->pIo->GetLastError();
                return false;
            }
        }
        ctx->lLastStatus = rz::kErrUnitNotReady;
        return false;
    }
    ctx->lLastStatus = RZ_ERR_WARMING_UP;
    return false;
}
