/*
 * Builds the byte blocks and result records of control-raw exchanges, and runs those exchanges and
 * the raw-data read under a device lock held for one call. SendControlRawData keeps the request
 * and the decoded result in the device context. The shading and flash builders derive new records
 * from such 36-byte copies without any device command.
 */
#include "device/control_raw.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "core/status.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"
#include "device/io_object.h"

namespace {
constexpr uint16_t kRecordVersion = 200;
constexpr uint32_t kFlashSignature = 0xAABBCC;

// Returns the status that KeepIoFailure leaves in ctx->lLastStatus, so every failed step reports
// the same way.
int32_t IoFailure(DeviceContext* ctx) {
    KeepIoFailure(ctx);
    return ctx->lLastStatus;
}
}  // namespace

// The block starts as a byte copy of the request record. Its first four bytes are then overwritten
// with 0, 0, 1, 20, and bytes 4-5 take wValue big-endian, while bytes 6 onward keep the request's
// own layout.
void BuildControlRawBlock(const ControlRawRequest& request, uint8_t block[kControlRawBlockSize]) {
    std::memcpy(block, &request, kControlRawBlockSize);
    block[0] = block[1] = 0;
    block[2] = 1;
    block[3] = kControlRawBlockSize;
    StoreBE16(block + 4, request.wValue);
}

// The five 16-bit values come big-endian from reply bytes 4 to 13; for example, awValue[2] is
// built from bytes 8 and 9.
void BuildControlRawResult(const uint8_t reply[kControlRawReplySize], ControlRawResult* result) {
    std::memset(result, 0, sizeof *result);
    result->wVersion = kRecordVersion;
    result->wSize = kControlRawBlockSize;
    for (int i = 0; i < 5; ++i) result->awValue[i] = LoadBE16(reply + 4 + 2 * i);
}

ControlRawRequest BuildShadingRequest(const uint8_t rawDataControl[36], uint8_t value) {
    RawDataControl rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(&rec, rawDataControl, 36);
    ControlRawRequest q;
    std::memset(&q, 0, sizeof q);
    q.wVersion = kRecordVersion;
    q.wSize = kControlRawBlockSize;
    q.wValue = rec.wValue4;
    uint8_t* b = reinterpret_cast<uint8_t*>(&q);
    b[6] = rec.byValue6;
    b[7] = rec.byValue7;
    std::memcpy(b + 8, &rec.dwValue8, 4);
    b[12] = rec.byRawFormat;
    b[13] = value;
    b[14] = 1;
    // Only 0, 1 and 5 pass through unchanged; any other value becomes 1.
    b[15] = (rec.byValue21 == 0 || rec.byValue21 == 1 || rec.byValue21 == 5) ? rec.byValue21 : 1;
    return q;
}

FlashRAMInfo BuildFlashRamInfo(const uint8_t rawDataControl[36], const uint8_t shadingResult[36]) {
    FlashRAMInfo info;
    std::memset(&info, 0, sizeof info);
    info.wVersion = kRecordVersion;
    info.wSize = sizeof info;
    info.byCount = 1;
    info.byFlags = 4;
    info.dwSignature = kFlashSignature;
    uint16_t shading;
    // The shading value is copied as stored, in host byte order, unlike the big-endian reply
    // fields.
    std::memcpy(&shading, shadingResult + 4, 2);
    const uint8_t format = rawDataControl[offsetof(RawDataControl, byRawFormat)];
    // The size depends on the format: 0 and 1 divide by 8, 3 and 4 multiply by 3, and other
    // formats keep the value. For example, 4000 with format 1 gives 500.
    uint32_t size = shading;
    if (format <= 1)
        size = shading / 8u;
    else if (format == 3 || format == 4)
        size = shading * 3u;
    info.dwRawSize = size;
    return info;
}

int32_t SendControlRawData(DeviceContext* ctx, const ControlRawRequest& request, ControlRawResult* result) {
    // The request record is 20 bytes: the kept copy's last 4 bytes stay 0.
    if (request.wVersion == kRecordVersion) {
        std::memset(ctx->abyControlRawRequest, 0, sizeof ctx->abyControlRawRequest);
        std::memcpy(ctx->abyControlRawRequest, &request, sizeof request);
    }
    uint8_t block[kControlRawBlockSize];
    BuildControlRawBlock(request, block);
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) return IoFailure(ctx);
    if (!ctx->pIo->Send(block, kControlRawBlockSize, kDtControlRawRequest)) return IoFailure(ctx);
    uint8_t reply[kControlRawReplySize] = {};
    if (!ctx->pIo->Read(reply, kControlRawReplySize, kDtRawResult)) return IoFailure(ctx);
    ControlRawResult r;
    BuildControlRawResult(reply, &r);
    std::memcpy(ctx->abyControlRawResult, &r, sizeof r);
    std::memcpy(result, &r, sizeof r);
    return RZ_OK;
}

int32_t ReadRawData(DeviceContext* ctx, uint8_t* buffer, uint32_t size) {
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) return IoFailure(ctx);
    uint32_t got = 0;
    // A std::bad_alloc from the image read becomes RZ_ERR_NO_MEMORY, which is also kept as the
    // context's last status.
    try {
        if (!ctx->pIo->ReadImage(ctx, buffer, nullptr, size, kDtRawData, &got)) return IoFailure(ctx);
    } catch (const std::bad_alloc&) {
        ctx->lLastStatus = RZ_ERR_NO_MEMORY;
        return RZ_ERR_NO_MEMORY;
    }
    return RZ_OK;
}
