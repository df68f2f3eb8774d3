// The imprinter exports: what the imprinter reports, and what it is to print.
#include <cstddef>
#include <cstring>

#include "api/locked_device_export.h"
#include "device/imprinter.h"
#include "device/scan_method.h"
#include "device/scanner.h"

// The record reaches the application as raw bytes, so its size and the offsets
// RZGetImprinterAbility fills are pinned, and the build fails if packing moves them.
static_assert(sizeof(ImprinterAbility) == 121, "ImprinterAbility is 121 bytes");
static_assert(offsetof(ImprinterAbility, abyStatus18) == 5 && offsetof(ImprinterAbility, abyStatus26) == 13 &&
                  offsetof(ImprinterAbility, abyStatus14) == 37 && offsetof(ImprinterAbility, adwInfo) == 45,
              "ImprinterAbility layout");

namespace {
// Both exports: RZ_ERR_BUSY during a job, then the device lock, then RZ_ERR_NO_DEVICE without an imprinter.
// The object is looked up only under the lock: RZTerminateDevice frees it under that lock.
template <class Body>
int32_t RunImprinterExport(const char* name, HDevice* handle, Body&& body) {
    return RunLockedDeviceExport(name, handle, [&](DeviceContext& ctx, int32_t& code) {
        Imprinter* imp = ctx.pImprinter.get();
        // A device without an imprinter answers RZ_ERR_NO_DEVICE, and body never runs.
        if (!imp) return Refuse(code, RZ_ERR_NO_DEVICE);
        return body(ctx, *imp, code);
    });
}

// Keeps the imprinter's own error as the device's last status, or RZ_ERR_OTHER when that error is
// 0; the function always returns false.
bool ImprinterFailed(DeviceContext& ctx, Imprinter& imp) {
    ctx.lLastStatus = imp.GetLastError() ? imp.GetLastError() : RZ_ERR_OTHER;
    return false;
}
}  // namespace

extern "C" RZ_API int32_t RZGetImprinterAbility(uint32_t /*apId*/, HDevice* handle, ImprinterAbility** record) {
    return RunImprinterExport("RZGetImprinterAbility", handle, [&](DeviceContext&, Imprinter& imp, int32_t& code) {
        if (!record) return Refuse(code, RZ_ERR_PARAMETER);
        ImprinterAbility* a = *record;
        // A null *record makes the driver allocate one from the record pool and hand it back
        // through record; a non-null one is reused and overwritten.
        if (!a) {
            a = g_pMemoryPool ? static_cast<ImprinterAbility*>(g_pMemoryPool->Alloc(sizeof(ImprinterAbility)))
                              : nullptr;
            if (!a) {
                DebugPrint(1, "memory allocation failed : %s", "record pool");
                return Refuse(code, RZ_ERR_NO_MEMORY);
            }
            *record = a;
        }
        // Zeroing first leaves adwInfo at 0 when GetImprinterInfo fails, and the call still
        // succeeds.
        std::memset(a, 0, sizeof *a);
        a->wVersion = 200;
        a->wSize = sizeof(ImprinterAbility);
        const uint8_t* status = imp.Status();
        // The status slices are copied verbatim: 8 bytes from offset 18, 8 from 26 and 4 from 14,
        // into the fields asserted at offsets 5, 13 and 37.
        std::memcpy(a->abyStatus18, status + 18, 8);
        std::memcpy(a->abyStatus26, status + 26, 8);
        std::memcpy(a->abyStatus14, status + 14, 4);
        uint8_t info[kImprinterInfoSize];
        if (imp.GetImprinterInfo(info)) {
            // Four 32-bit values come from info offsets 7, 11, 15 and 19 by memcpy, so their
            // alignment in info does not matter.
            for (int i = 0; i < 4; ++i) std::memcpy(&a->adwInfo[i], info + 7 + 4 * i, 4);
        }
        return true;
    });
}

extern "C" RZ_API int32_t RZSetImprinterParameter(uint32_t /*apId*/, HDevice* handle, ImprinterParameter* parameter,
                                                  uint8_t* counterText, uint8_t* image, uint8_t* dateTimeText,
                                                  uint8_t* multiPageSettings) {
    return RunImprinterExport("RZSetImprinterParameter", handle, [&](DeviceContext& ctx, Imprinter& imp,
                                                                     int32_t& code) {
        if (!parameter) return Refuse(code, RZ_ERR_PARAMETER);
        ImprinterParameter p;
        std::memcpy(&p, parameter, sizeof p);
        bool ok = true;
        // A bad_alloc from TakeParameters becomes RZ_ERR_NO_MEMORY instead of leaving the extern C
        // export.
        try {
            code = imp.TakeParameters(p, counterText, image, dateTimeText, multiPageSettings);
        } catch (const std::bad_alloc&) {
            DebugPrint(1, "memory allocation failed : %s", "imprinter blocks");
            code = RZ_ERR_NO_MEMORY;
        }
        if (code != 0) {
            ok = false;
        } else {
            if (imp.IsEnabled()) imp.SetArmed(true);
            imp.InternalSetImprinterParameter();
            ScanParameter sp;
            ctx.pScanner->GetAPScanParameter(&sp);
            // The head sequence runs only when an imprinter is present, ExtParam0 has bit 0x4000
            // set and the scan method is an ADF one.
            if (imp.IsPresent() && (sp.ExtParam0 & 0x4000) && IsAdfMethod(sp.ScanMethod)) {
                // The four steps run in order, and && stops at the first failure; that failure
                // goes to lLastStatus while code stays 0.
                ok = imp.EnableImprinterHead() && imp.SendImprinterSwitch() && imp.DisableImprinterHead() &&
                     imp.StopImprinterMotor(true);
                if (!ok) ImprinterFailed(ctx, imp);
            }
        }
        if (!ok) {
            // The device is left with nothing to print.
            imp.ClearParameterFlags();
            imp.FreeImprinterBuffers();
            imp.InternalSetImprinterParameter();
        }
        return ok;
    });
}
