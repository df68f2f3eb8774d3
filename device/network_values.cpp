#include "device/network_values.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "core/debug_print.h"
#include "core/driver_globals.h"
#include "core/memory_pool.h"
#include "core/status.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"
#include "device/job_information.h"
#include "device/scanner.h"

namespace {
constexpr uint32_t kValueHead = 5;

// The command layer's failure, kept in the context and returned.
int32_t IoFailure(DeviceContext* ctx) {
    KeepIoFailure(ctx);
    return ctx->lLastStatus;
}

// Copies `bytes` to the caller's block, or to a new pool block stored in *slot when that is null.
int32_t HandOut(void** slot, const uint8_t* bytes, uint32_t size, const char* what) {
    void* out = *slot;
    if (!out) {
        out = g_pMemoryPool ? g_pMemoryPool->Alloc(size) : nullptr;
        if (!out) {
            DebugPrint(1, "memory allocation failed : %s", what);
            return RZ_ERR_NO_MEMORY;
        }
        *slot = out;
    }
    std::memcpy(out, bytes, size);
    return RZ_OK;
}

// Restores the transport's default time-out however the send ends.
class NoTimeoutSpan {
public:
    explicit NoTimeoutSpan(IoObject* io) : m_io(io) { m_io->SetIOTimeout(-1); }
    ~NoTimeoutSpan() { m_io->SetIOTimeout(0); }
    NoTimeoutSpan(const NoTimeoutSpan&) = delete;
    NoTimeoutSpan& operator=(const NoTimeoutSpan&) = delete;

private:
    IoObject* m_io;
};
}  // namespace

bool HasNetworkAbility(const CScanner& scanner) { return scanner.InquiryBit(92, 6) || scanner.InquiryBit(92, 7); }

int32_t ReadNetworkValue(DeviceContext* ctx, int32_t which, void** value) {
    // Only the two value types: any other would read another block (image data).
    if (which != 0 && which != 1) return RZ_ERR_PARAMETER;
    const uint16_t type = uint16_t(kDtNetworkA7 + which);
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) return IoFailure(ctx);
    uint8_t head[kValueHead] = {};
    if (!ctx->pIo->Read(head, kValueHead, type)) return IoFailure(ctx);
    const uint32_t total = LoadBE16(head + 3);
    if (total < kValueHead || total > kNetworkReplyMax) {
        DebugPrint(1, "Network value length %d out of range", int(total));
        return RZ_ERR_OTHER;
    }
    std::vector<uint8_t> reply(total);
    if (!ctx->pIo->Read(reply.data(), total, type)) return IoFailure(ctx);
    return HandOut(value, reply.data() + 3, total - 3, "network value");
}

int32_t WriteNetworkValue(DeviceContext* ctx, uint32_t tag, uint32_t size, const uint8_t* data) {
    // Tags beyond 7 would reach other data types (NVM tags from 0x100 on).
    if (tag < 1 || tag > 7) {
        DebugPrint(1, "Network value tag %u out of range 1-7", tag);
        return RZ_ERR_PARAMETER;
    }
    if (size && !data) {
        DebugPrint(1, "Network value data is null for Size=%u", size);
        return RZ_ERR_PARAMETER;
    }
    const bool wide = tag == 4 || tag == 5;
    const uint32_t head = wide ? 5 : 4;
    // Tags other than 4 and 5 carry their size in one byte: a larger size is refused rather
    // than sent as its low byte, which would tell the device another length than the data's.
    if (!wide && size > 0xFF) {
        DebugPrint(1, "Network value Size=%u does not fit the one-byte length of tag %u", size, tag);
        return RZ_ERR_PARAMETER;
    }
    if (uint64_t(size) + head > kNetworkBlockMax) {
        DebugPrint(1, "Network value block of %llu bytes exceeds %u", (unsigned long long)(uint64_t(size) + head),
                   kNetworkBlockMax);
        return RZ_ERR_PARAMETER;
    }
    std::vector<uint8_t> block(head + size, 0);
    block[2] = 1;
    if (wide)
        StoreBE16(&block[3], size);
    else
        block[3] = uint8_t(size);
    if (size) std::memcpy(&block[head], data, size);
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) return IoFailure(ctx);
    if (!ctx->pIo->Send(block.data(), uint32_t(block.size()), uint16_t(kDtGeneralTagE2 + tag))) return IoFailure(ctx);
    return RZ_OK;
}

int32_t ReadJobInformation(DeviceContext* ctx, JobInformation** record) {
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) return IoFailure(ctx);
    uint8_t head[kJobInfoHeadSize] = {};
    if (!ctx->pIo->Read(head, kJobInfoHeadSize, kDtJobInformation)) return IoFailure(ctx);
    const uint32_t size = LoadBE32(head + 3);
    const uint32_t rows = LoadBE16(head + 7);
    if (!JobInfoSizesValid(size, rows)) {
        DebugPrint(1, "Job information size %u rows %u out of range", size, rows);
        return RZ_ERR_OTHER;
    }
    // Read into a block of the device's size: the check of the offsets needs the whole block.
    std::vector<uint8_t> block(size);
    if (!ctx->pIo->Read(block.data(), size, kDtJobInformation)) return IoFailure(ctx);
    if (!JobInfoOffsetsValid(block.data(), size, rows, false) || !JobInfoToHost(block.data(), size, rows)) {
        DebugPrint(1, "Job information row value outside the block");
        return RZ_ERR_OTHER;
    }
    void* out = *record;
    const int32_t code = HandOut(&out, block.data(), size, "job information");
    *record = static_cast<JobInformation*>(out);
    return code;
}

int32_t WriteJobInformation(DeviceContext* ctx, JobInformation* record) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(record);
    const uint32_t size = record->dwSize;
    const uint32_t rows = record->wRowCount;
    if (!JobInfoSizesValid(size, rows) || !JobInfoOffsetsValid(in, size, rows, true)) return RZ_ERR_PARAMETER;
    std::vector<uint8_t> block(in, in + size);
    if (!JobInfoToDevice(block.data(), size, rows)) return RZ_ERR_PARAMETER;
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) return IoFailure(ctx);
    bool ok;
    {
        NoTimeoutSpan noTimeout(ctx->pIo.get());
        ok = ctx->pIo->Send(block.data(), size, kDtJobInformation);
    }
    return ok ? RZ_OK : IoFailure(ctx);
}
