/*
 * Drives the imprinter through an ADF job. At job start it starts the motor and, when armed
 * without pre-set, the head. At job end it stops both unless pre-set, then clears the print
 * parameters and buffers. When the application stops the job, it switches off what is running
 * under the device lock and disarms. Every step returns at once, with success or the given code,
 * unless an imprinter is present, and the start and end steps also need an ADF scan method.
 */
#include "job/imprinter_steps.h"

#include "core/status.h"
#include "device/device_context.h"
#include "device/imprinter.h"
#include "device/io_lock_span.h"
#include "device/scan_method.h"
#include "device/scanner.h"

namespace {
constexpr uint32_t kPreset = 0x4000;   // ExtParam0 bit 14: imprinter pre-set

// One null result covers both a missing imprinter object and one reporting itself absent, so
// callers test once.
Imprinter* PresentImprinter(DeviceContext* ctx) {
    Imprinter* imp = ctx->pImprinter.get();
    return imp && imp->IsPresent() ? imp : nullptr;
}
}  // namespace

bool StartJobImprinter(DeviceContext* ctx, const ScanParameter& io, const ScanParameter& ap) {
    Imprinter* imp = PresentImprinter(ctx);
    if (!imp || !IsAdfMethod(io.ScanMethod)) return true;
    const bool preset = (ap.ExtParam0 & kPreset) != 0;
    // Prefire is asked for when armed or pre-set; a pre-set job leaves the head as it is at start.
    if (!imp->StartImprinterMotor(imp->IsArmed() || preset)) return false;
    if (imp->IsArmed() && !preset && !imp->EnableImprinterHead()) return false;
    return true;
}

bool EndJobImprinter(DeviceContext* ctx) {
    Imprinter* imp = PresentImprinter(ctx);
    const ScanParameter& io = ctx->JobIOScanParameter;
    if (!imp || !IsAdfMethod(io.ScanMethod)) return true;
    if (!(io.ExtParam0 & kPreset)) {
        // Short-circuit order: the head is disabled only when armed, and a failed disable skips
        // the motor stop. A zero error from the imprinter becomes RZ_ERR_OTHER.
        const bool ok = (!imp->IsArmed() || imp->DisableImprinterHead()) && imp->StopImprinterMotor(true);
        if (!ok) {
            ctx->lLastStatus = imp->GetLastError() ? imp->GetLastError() : RZ_ERR_OTHER;
            return false;
        }
    }
    // These run for pre-set jobs too, so motor and head stay as they were but the flags and
    // buffers are still cleared.
    imp->ClearParameterFlags();
    imp->FreeImprinterBuffers();
    imp->InternalSetImprinterParameter();
    return true;
}

int32_t StopJobImprinter(DeviceContext* ctx, int32_t code) {
    // Without the imprinter capability the device lock is never taken.
    if (!ctx->pScanner->HasImprinter()) return code;
    IoLockSpan lock(ctx->pIo.get());
    Imprinter* imp = PresentImprinter(ctx);
    if (!imp) return code;
    // The stop disarms whether or not the device could be told: the next job must not
    // imprint with what the application stopped.
    if (!lock.ok()) {
        imp->SetArmed(false);
        return code;
    }
    ScanParameter ap;
    ctx->pScanner->GetAPScanParameter(&ap);
    if (imp->IsMotorRunning() && IsAdfMethod(ap.ScanMethod)) {
        // The switch command goes only to pre-set jobs, and each later command runs only if the
        // earlier ones succeeded. A nonzero `code` passed in wins over the imprinter's failure.
        const bool ok = (!(ap.ExtParam0 & kPreset) || imp->SendImprinterSwitch()) && imp->DisableImprinterHead() &&
                        imp->StopImprinterMotor(true);
        if (!ok && code == 0) code = imp->GetLastError() ? imp->GetLastError() : RZ_ERR_OTHER;
    }
    imp->SetArmed(false);
    return code;
}
