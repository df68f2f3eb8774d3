#include "device/nvm_tags.h"

#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scanner.h"

namespace {
constexpr uint32_t kTagHead = 4;

struct TagRow {
    uint8_t readLength;   // bytes READ asks for, head included
    uint8_t dataSize;     // bytes handed on after the head
    uint8_t count16;      // 16-bit numbers at the data's start
    uint8_t count32;      // 32-bit numbers at the data's start
};
// Index tag - 1.
constexpr TagRow kTags[kNvmTagMax] = {
    {20, 16, 0, 0}, {20, 16, 0, 0}, {10, 12, 3, 0}, {8, 4, 0, 1}, {8, 4, 0, 1}, {6, 2, 1, 0},
    {6, 2, 1, 0},   {5, 1, 0, 0},   {5, 1, 0, 0},   {8, 4, 0, 1}, {8, 4, 0, 1}, {8, 4, 0, 1},
};

// The same swap turns host to big-endian order and back.
void SwapNumbers(uint8_t* data, const TagRow& row) {
    for (uint32_t i = 0; i < row.count16; ++i) {
        uint8_t* p = data + 2 * i;
        const uint8_t t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
    if (row.count32) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        v = __builtin_bswap32(v);
        std::memcpy(data, &v, 4);
    }
}

bool RefusedForKind(const DeviceContext* ctx, uint32_t tag) {
    return (tag == 11 || tag == 12) && ctx->pScanner.get() && ctx->pScanner->GetNvmKind() == 1;
}

int32_t DeviceFailure(DeviceContext* ctx) {
    const int32_t code = ctx->pIo->GetLastError();
    ctx->lLastStatus = code ? code : RZ_ERR_OTHER;
    return ctx->lLastStatus;
}
}  // namespace

uint32_t NvmTagWriteLength(uint32_t type) {
    static const uint8_t kLengths[] = {0, 1, 2, 4, 16, 24, 6};
    return type < sizeof kLengths ? kLengths[type] : 0;
}

int32_t InternalReadNVMData_Tag(DeviceContext* ctx, uint32_t tag, uint8_t* out, uint16_t* dataSize) {
    DebugPrint(1, "=> InternalReadNVMData_Tag");
    int32_t ret = RZ_OK;
    if (tag < 1 || tag > kNvmTagMax || RefusedForKind(ctx, tag)) {
        ret = RZ_ERR_PARAMETER;
    } else {
        const TagRow& row = kTags[tag - 1];
        // Tag 3 hands on 12 bytes of which the device fills 6: the rest stays 0.
        uint8_t reply[kTagHead + kNvmTagDataMax] = {};
        if (!ctx->pIo->Read(reply, row.readLength, uint16_t(kDtNvmTag1 + tag - 1))) {
            ret = DeviceFailure(ctx);
        } else {
            SwapNumbers(reply + kTagHead, row);
            std::memcpy(out, reply + kTagHead, row.dataSize);
            *dataSize = row.dataSize;
        }
    }
    DebugPrint(1, "<= InternalReadNVMData_Tag ret=%d", ret);
    return ret;
}

int32_t InternalWriteNVMData_Tag(DeviceContext* ctx, uint32_t tag, uint32_t type, const uint8_t* data) {
    if (tag < 1 || tag > kNvmTagMax || RefusedForKind(ctx, tag)) return RZ_ERR_PARAMETER;
    const uint32_t length = NvmTagWriteLength(type);
    if (length == 0) {
        DebugPrint(1, "Unknow Type.");
        return RZ_ERR_PARAMETER;
    }
    if (!data) return RZ_ERR_PARAMETER;
    // The numbers are turned in a zeroed copy: a short Type never reads past the caller's data.
    uint8_t block[kTagHead + kNvmTagDataMax] = {};
    std::memcpy(block + kTagHead, data, length);
    SwapNumbers(block + kTagHead, kTags[tag - 1]);
    block[2] = 1;
    block[3] = uint8_t(length);
    if (!ctx->pIo->Send(block, kTagHead + length, uint16_t(kDtNvmTag1 + tag - 1))) return DeviceFailure(ctx);
    return RZ_OK;
}
