#include "device/calibration_run.h"

#include <memory>
#include <mutex>

#include "core/byte_order.h"
#include "core/debug_print.h"
#include "core/status.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"
#include "device/io_object.h"
#include "device/scanner.h"

namespace {
constexpr uint32_t kCalibrationBlockSize = 8;

bool RunOpen(const DeviceContext* ctx);
void SetRunOpen(DeviceContext* ctx, bool open);

// Under calibrationCalls.
void EndRun(DeviceContext* ctx) {
    ctx->pScanner->SetCalibrationStarted(false);
    if (RunOpen(ctx)) ctx->pIo->IoLockEnd();
    SetRunOpen(ctx, false);
}

// A failed step ends the run: an application that gives up must not leave the device
// locked for every other caller and process.
int32_t FailRun(DeviceContext* ctx) {
    KeepIoFailure(ctx);
    const int32_t code = ctx->lLastStatus;
    EndRun(ctx);
    return code;
}

// Whether this context's run holds the lock; atomic, since RZTerminateDevice on another
// thread may end the run while a poll reads it.
bool RunOpen(const DeviceContext* ctx) { return __atomic_load_n(&ctx->blCalibrationRun, __ATOMIC_ACQUIRE) != 0; }
void SetRunOpen(DeviceContext* ctx, bool open) {
    __atomic_store_n(&ctx->blCalibrationRun, uint8_t(open ? 1 : 0), __ATOMIC_RELEASE);
}

// The run holds the lock from here on; a run already holding it does not take it twice.
bool BeginRun(DeviceContext* ctx) {
    if (RunOpen(ctx) && ctx->pIo->IsLockHeld()) return true;
    if (!ctx->pIo->IoLockStart()) {
        SetRunOpen(ctx, false);
        return false;
    }
    SetRunOpen(ctx, true);
    return true;
}
}  // namespace

void EndCalibrationRun(DeviceContext* ctx) {
    // Another thread's calibration call may be using the run's lock: it ends after that call.
    std::lock_guard<std::mutex> calls(ctx->calibrationCalls);
    EndRun(ctx);
}

int32_t ResetCalibrationData(DeviceContext* ctx, uint32_t* passes) {
    std::lock_guard<std::mutex> calls(ctx->calibrationCalls);
    if (!BeginRun(ctx)) {
        KeepIoFailure(ctx);
        return ctx->lLastStatus;
    }
    uint8_t reply[kCalibrationBlockSize] = {};
    if (!ctx->pIo->Read(reply, kCalibrationBlockSize, kDtCalibrationPasses)) return FailRun(ctx);
    *passes = LoadBE32(reply + 4);
    DebugPrint(1, "Need do times = %d", int(*passes));
    return RZ_OK;
}

int32_t DoCalibrationData(DeviceContext* ctx) {
    std::lock_guard<std::mutex> calls(ctx->calibrationCalls);
    // The poll takes no lock of its own: it relies on the run's. Without an open run (the
    // application polled once more after the finish) its commands still go under the lock,
    // held for this call only, so a stray poll never keeps the device from anyone.
    std::unique_ptr<IoLockSpan> ownCall;
    if (!(RunOpen(ctx) && ctx->pIo->IsLockHeld())) {
        SetRunOpen(ctx, false);
        ownCall.reset(new IoLockSpan(ctx->pIo.get()));
        if (!ownCall->ok()) {
            KeepIoFailure(ctx);
            return ctx->lLastStatus;
        }
    }
    CScanner* scanner = ctx->pScanner.get();
    if (!scanner->blCalibrationStarted()) {
        uint8_t start[kCalibrationBlockSize] = {0, 0, 0, kCalibrationBlockSize, 0, 0, 0, 0};
        if (!ctx->pIo->Send(start, kCalibrationBlockSize, kDtCalibrationInfo)) return FailRun(ctx);
        scanner->SetCalibrationStarted(true);
    }
    uint8_t status[kCalibrationBlockSize] = {};
    if (!ctx->pIo->Read(status, kCalibrationBlockSize, kDtCalibrationStatus)) return FailRun(ctx);
    if (status[4] != 0) {
        DebugPrint(1, "Calibration -- busy...");
        return RZ_OK;
    }
    EndRun(ctx);
    DebugPrint(1, "Calibration -- finish");
    return RZ_OK;
}
