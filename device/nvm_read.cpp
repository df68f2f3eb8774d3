/*
 * Reads the scanner's whole NVM record in two transfers: a 5-byte head whose version byte and size
 * field give the record length, then the full record from its start. On success the version byte
 * is rewritten to 100 or 200, numbers are turned to host order and every field is traced, so the
 * result has the application record's layout.
 */
#include "device/nvm_read.h"

#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/nvm_fields.h"

int32_t InternalReadNVMData_Full(DeviceContext* ctx, uint8_t* record, uint8_t* version, uint16_t* size) {
    DebugPrint(1, "=> InternalReadNVMData_Full");
    IoObject* io = ctx->pIo.get();
    int32_t ret = RZ_OK;
    std::memset(record, 0, kNvmRecordMax);
    if (!io->Read(record, 5, kDataNvm)) {
        ret = io->GetLastError() ? io->GetLastError() : RZ_ERR_OTHER;
        ctx->lLastStatus = ret;
    } else {
        const uint8_t deviceVersion = record[2];
        uint32_t n = 0;
        // Version 1 gives a one-byte size in byte 3; version 2 gives a big-endian 16-bit size in
        // bytes 3 and 4, e.g. 0x00 0x99 gives 153.
        if (deviceVersion == 1) {
            n = record[3];
        } else if (deviceVersion == 2) {
            n = uint32_t(record[3]) << 8 | record[4];
        } else {
            DebugPrint(1, "FW return unknowed version.");
            ret = RZ_ERR_PARAMETER;
        }
        if (ret == RZ_OK) {
            // The size comes from the device: keep it inside the record.
            if (n > kNvmRecordMax) n = kNvmRecordMax;
            // At least the head is read again, so even a size of 0 rereads the version and size
            // bytes.
            if (n < 5) n = 5;
            DebugPrint(1, "FW NVM version = %d , size = %d", deviceVersion, static_cast<int>(n));
            if (!io->Read(record, n, kDataNvm)) {
                ret = io->GetLastError() ? io->GetLastError() : RZ_ERR_OTHER;
                ctx->lLastStatus = ret;
            } else {
                *version = static_cast<uint8_t>(deviceVersion * 100);
                *size = static_cast<uint16_t>(n);
                record[2] = *version;
                NvmSwapNumbers(record, *version, n);
                NvmLogFields(record, *version, n, *version == 200 ? "byte123" : "byte122");
            }
        }
    }
    DebugPrint(1, "<= InternalReadNVMData_Full ret=%d", ret);
    return ret;
}
