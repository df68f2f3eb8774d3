/*
 * Forwards caller-supplied bytes to the USB transport through DoIoPass without interpreting them.
 * RunScsiCommand takes the device lock once and runs the command, data and status phases in that
 * order, each with the transfer type the caller chose. RunUsbBypass maps the pipe type to one
 * transfer and its timeout. Both record a transport failure in the context's last status.
 */
#include "device/pass_through.h"

#include <algorithm>
#include <cstdint>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"
#include "device/io_object.h"

namespace {
// Stores the transport's failure in the context and returns that stored status, so the caller
// returns the same code the context now holds.
int32_t IoFailure(DeviceContext* ctx) {
    KeepIoFailure(ctx);
    return ctx->lLastStatus;
}

struct Phase {
    const char* name;
    uint8_t* bytes;
    uint32_t count;
    uint32_t operation;
};
}  // namespace

int32_t RunScsiCommand(DeviceContext* ctx, const SCSICommand& command) {
    const Phase phases[3] = {
        {"Cmd", command.pCommand, command.byCommandSize, command.dwCommandIoType},
        {"Data", command.pData, command.dwDataSize, command.dwDataIoType},
        {"Status", command.pStatus, command.dwStatusSize, command.dwStatusIoType},
    };
    // The lock spans all three phases, so no other command comes between them; if it cannot be
    // taken, nothing is sent.
    IoLockSpan lock(ctx->pIo.get());
    if (!lock.ok()) return IoFailure(ctx);
    for (const Phase& p : phases) {
        if (p.count == 0 || !p.bytes) continue;
        DebugPrint(1, "RZSCSICommand: %s, size=%i IOtype=%i", p.name, int(p.count), int(p.operation));
        DebugHexDump(1, p.bytes, p.count);
        uint32_t done = 0;
        if (!ctx->pIo->DoIoPass(int(p.operation), p.bytes, p.count, &done, kPassTimeoutSeconds)) return IoFailure(ctx);
    }
    return RZ_OK;
}

int32_t RunUsbBypass(DeviceContext* ctx, const USBBypass& bypass, uint8_t* data) {
    int operation = 0;
    uint32_t size = 0;
    int32_t timeout = kPassTimeoutSeconds;
    switch (bypass.PipeType) {
    case 0: {
        const uint8_t* s = bypass.u.Control.SetupPacket;
        DebugPrint(1, " SetupPacket = 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", s[0], s[1], s[2], s[3],
                   s[4], s[5], s[6], s[7]);
        size = bypass.u.Control.dwDataSize;
        DebugPrint(1, " dwDataSize = %d", int(size));
        operation = kPassControlOut;
        break;
    }
    case 1:
        size = bypass.u.Bulk.dwDataSize;
        DebugPrint(1, " Direct = %d", int(bypass.u.Bulk.Direct));
        DebugPrint(1, " dwDataSize = %d", int(size));
        operation = bypass.u.Bulk.Direct ? kPassBulkIn : kPassBulkOut;
        break;
    case 2: {
        size = bypass.u.Interrupt.dwDataSize;
        const uint32_t seconds = bypass.u.Interrupt.dwTimeOut;   // a packed field: read by value
        // Seconds as the caller gave them; beyond the transport's range, its longest wait.
        timeout = int32_t(std::min<uint32_t>(seconds, INT32_MAX));
        DebugPrint(1, " Direct = %d", int(bypass.u.Interrupt.Direct));
        DebugPrint(1, " dwDataSize = %d", int(size));
        DebugPrint(1, " dwTimeOut = %d", int(seconds));
        operation = kPassInterruptIn;
        break;
    }
    default:
        break;
    }
    uint32_t done = 0;
    bool ok = true;
    // An unknown PipeType leaves operation at 0, so nothing is transferred and the call returns
    // RZ_OK with zero bytes returned.
    if (operation != 0) ok = ctx->pIo->DoIoPass(operation, data, size, &done, timeout);
    DebugPrint(1, " dwBytesReturned = %d", int(done));
    return ok ? RZ_OK : IoFailure(ctx);
}
