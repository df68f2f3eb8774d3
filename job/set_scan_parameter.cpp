#include "job/set_scan_parameter.h"

#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/scanner.h"
#include "job/check_scan_parameter.h"

int32_t SetScanParameterInternal(DeviceContext* ctx, const ScanParameter* record) {
    if (!ctx || !ctx->pScanner || !record) return rz::kErrParam;
    CScanner& scanner = *ctx->pScanner;

    DebugPrint(1, "======= User set parameter version = %i =======", record->version);
    // The record's own size, never its Size field.
    DebugHexDump(1, record, sizeof(ScanParameter));

    ScanParameter copy;
    if (!CopyScanParameter(&copy, record)) return rz::kErrParam;
    if (copy.ScanMode == 0x8000007) {
        DebugPrint(1, " Set UV+IR as IR+UV !!");
        copy.ScanMode = 0x9000006;
    }
    LogAPScanParameter(copy);

    if (ctx->blJobRunning) {
        if (std::memcmp(&scanner.AP(), &copy, sizeof copy) == 0)
            DebugPrint(1, "AP transfer same scan parameter, we bypass it");
        else
            DebugPrint(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
        return rz::kOk;
    }
    scanner.SetAPScanParameter(copy);
    return CheckScanParameter(ctx) ? rz::kOk : rz::kErrParam;
}
