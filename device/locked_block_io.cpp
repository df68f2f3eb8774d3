/*
 * Runs one READ or SEND of a typed block inside an IoLockSpan. An active job is refused by a throw
 * instead of waiting for the lock. A failure of the lock or of the command is stored through
 * KeepIoFailure and reported as false.
 */
#include "device/locked_block_io.h"

#include "core/driver_failure.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"

namespace {
template <class Op>
bool RunLocked(DeviceContext* ctx, Op op) {
    // Thrown, not kept in the context: the job's threads own its last status.
    if (JobMarkedActive(ctx)) throw DriverFailure{RZ_ERR_BUSY};
    IoLockSpan lock(ctx->pIo.get());
    // The operation runs only when the lock was taken.
    if (!lock.ok() || !op()) {
        KeepIoFailure(ctx);
        return false;
    }
    return true;
}
}  // namespace

bool ReadDataLocked(DeviceContext* ctx, uint8_t* buffer, uint32_t length, uint16_t dataType) {
    return RunLocked(ctx, [&] { return ctx->pIo->Read(buffer, length, dataType); });
}

bool SendDataLocked(DeviceContext* ctx, uint8_t* buffer, uint32_t length, uint16_t dataType) {
    return RunLocked(ctx, [&] { return ctx->pIo->Send(buffer, length, dataType); });
}
