#include "job/set_scan_parameter.h"

#include <cstring>
#include <optional>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/io_lock_span.h"
#include "device/io_object.h"
#include "device/scanner.h"
#include "job/check_scan_parameter.h"

int32_t SetScanParameterInternal(DeviceContext* ctx, const ScanParameter* record) {
    if (!ctx || !ctx->pScanner.get() || !record) return RZ_ERR_PARAMETER;
    CScanner& scanner = *ctx->pScanner;

    DebugPrint(1, "======= User set parameter version = %i =======", record->version);
    // The record's own size, never its Size field.
    DebugHexDump(1, record, sizeof(ScanParameter));

    ScanParameter copy;
    if (!CopyScanParameter(&copy, record)) return RZ_ERR_PARAMETER;
    if (copy.ScanMode == kScanUvPlusIr) {
        DebugPrint(1, " Set UV+IR as IR+UV !!");
        copy.ScanMode = kScanIrPlusUv;
    }
    LogScanParameter(copy, ScanParameterSide::Application);

    if (ctx->blJobRunning) {
        if (std::memcmp(&scanner.AP(), &copy, sizeof copy) == 0)
            DebugPrint(1, "AP transfer same scan parameter, we bypass it");
        else
            DebugPrint(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
        return RZ_OK;
    }
    scanner.SetAPScanParameter(copy);
    return CheckScanParameter(ctx) ? RZ_OK : RZ_ERR_PARAMETER;
}

int32_t SetScanParameter(DeviceContext* ctx, const ScanParameter* record) {
    if (!ctx || !ctx->pIo.get()) return RZ_ERR_NO_DEVICE;
    // Outside a job the lock is taken although no command is sent: the settings must not
    // change under another process's job on this scanner. A job already holds it.
    std::optional<IoLockSpan> lock;
    if (!ctx->blJobRunning) {
        lock.emplace(ctx->pIo.get());
        if (!lock->ok()) {
            const int32_t code = ctx->pIo->GetLastError();
            // A refusal is never reported as success.
            ctx->lLastStatus = code < 0 ? code : RZ_ERR_OTHER;
            return ctx->lLastStatus;
        }
    }
    return SetScanParameterInternal(ctx, record);
}
