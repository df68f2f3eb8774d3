// Device information: ability, status, push button, sensors, paper release.
#include <cstring>

#include "api/export_frame.h"
#include "device/device_ability.h"
#include "device/device_open.h"
#include "device/io_lock_span.h"
#include "device/scanner.h"

namespace {
// Command code that Send carries with the seven-byte paper-release block.
constexpr uint16_t kDataReleasePaper = 0x99;
// Length of the media-check reply; the ADF status is its last byte, reply[4].
constexpr uint32_t kMediaCheckLength = 5;

// A device step failed: its reason becomes the context's last status.
bool IoFailed(DeviceContext& ctx) {
    // The export's code stays 0, so RunExportBody fills it from GetLastStatus: the stored reason
    // becomes the export's result, or RZ_ERR_OTHER when that is not negative.
    KeepIoFailure(&ctx);
    return false;
}
}  // namespace

extern "C" RZ_API int32_t RZGetDeviceAbility(uint32_t /*apId*/, HDevice* handle, DeviceAbility** record) {
    return RunDeviceExport("RZGetDeviceAbility", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!record) return Refuse(code, RZ_ERR_PARAMETER);
        // GetDeviceAbilityInternal's status is returned as it is.
        code = GetDeviceAbilityInternal(&ctx, record);
        return code == RZ_OK;
    });
}

extern "C" RZ_API int32_t RZDeviceStatus(uint32_t /*apId*/, HDevice* handle) {
    return RunDeviceExport("RZDeviceStatus", handle, [](DeviceContext& ctx, int32_t& code) {
        if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
        IoLockSpan lock(ctx.pIo.get());
        if (!lock.ok()) return IoFailed(ctx);
        // Nothing comes back to the caller besides the code; the sense result stays inside the
        // context.
        if (!ctx.pIo->RequestSense(1)) return IoFailed(ctx);
        return true;
    });
}

extern "C" RZ_API int32_t RZReadPushButton(uint32_t /*apId*/, HDevice* handle, ButtonStatus** record) {
    return RunDeviceExport("RZReadPushButton", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!record) return Refuse(code, RZ_ERR_PARAMETER);
        // A caller that passes a record gets it reused. A null *record gets one from the memory
        // pool, handed back through *record. Without a pool the result is RZ_ERR_NO_MEMORY.
        ButtonStatus* b = *record;
        if (!b) {
            b = g_pMemoryPool ? static_cast<ButtonStatus*>(g_pMemoryPool->Alloc(sizeof(ButtonStatus))) : nullptr;
            if (!b) {
                DebugPrint(1, "memory allocation failed : %s", "record pool");
                return Refuse(code, RZ_ERR_NO_MEMORY);
            }
            *record = b;
        }
        // Cleared on every call, so a reused record never keeps an earlier status.
        std::memset(b, 0, sizeof *b);
        // During a job the scanner is not asked: an all-zero record.
        if (ctx.blJobRunning) return true;
        // The button state travels on the interrupt pipe: no device lock.
        const bool ok = ctx.pIo->GetButtonStatus(b->abyStatus);
        // Version and size are set even when the read failed, before the failure is reported.
        b->wVersion = 200;
        b->wSize = sizeof(ButtonStatus);
        if (!ok) return IoFailed(ctx);
        return true;
    });
}

extern "C" RZ_API int32_t RZSensorStatus(uint32_t /*apId*/, HDevice* handle, uint32_t* sensor, uint8_t* out,
                                         uint32_t itemType) {
    return RunDeviceExport("RZSensorStatus", handle, [&](DeviceContext& ctx, int32_t& code) {
        if (!sensor) return Refuse(code, RZ_ERR_PARAMETER);
        DebugPrint(1, " Sensor=%ld , ItemType=%d", static_cast<long>(*sensor), static_cast<int>(itemType));
        // Sensor 0 is the ADF media check, which writes to out. Sensor 1 only runs RequestSense(0)
        // and leaves out untouched. Any other ID is refused.
        switch (*sensor) {
        case 0: {
            // itemType 0 asks for paper presence alone, 1 for the whole status byte. Example: with
            // a status of 0x05, type 0 gives 0x05 & 0x01 = 1 and type 1 gives 0x05.
            if (itemType > 1) {
                DebugPrint(1, " Item type (%d) is not support.", static_cast<int>(itemType));
                return Refuse(code, RZ_ERR_PARAMETER);
            }
            if (!out) return Refuse(code, RZ_ERR_PARAMETER);
            if (ctx.blJobRunning == 1) {
                // The IO thread's last media check answers while a job holds the device.
                const uint8_t status = ctx.bIoThreadADFStatus;
                DebugPrint(1, " Job is working, return last status= %x", status);
                *out = itemType == 0 ? (status & 0x01) : status;
                return true;
            }
            // Checked only after blJobRunning, so a running job answers from the cached status
            // instead of being refused.
            if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
            IoLockSpan lock(ctx.pIo.get());
            if (!lock.ok()) return IoFailed(ctx);
            // Only under the device lock: a job that starts meanwhile writes it under the lock too.
            ctx.bADFStatus = 0;
            uint8_t reply[kMediaCheckLength] = {};
            if (!ctx.pIo->MediaCheck(reply, kMediaCheckLength, 0)) return IoFailed(ctx);
            // Kept in the context as well as returned, so later calls can read the latest media
            // status.
            ctx.bADFStatus = reply[4];
            DebugPrint(1, " ADF media check return status= %x", ctx.bADFStatus);
            *out = itemType == 0 ? (ctx.bADFStatus & kAdfPaperPresent) : ctx.bADFStatus;
            return true;
        }
        case 1: {
            if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
            IoLockSpan lock(ctx.pIo.get());
            if (!lock.ok()) return IoFailed(ctx);
            if (!ctx.pIo->RequestSense(0)) return IoFailed(ctx);
            return true;
        }
        default:
            DebugPrint(1, " Sensor ID (%ld) is not support.", static_cast<long>(*sensor));
            return Refuse(code, RZ_ERR_PARAMETER);
        }
    });
}

extern "C" RZ_API int32_t RZReleasePaper(uint32_t /*apId*/, HDevice* handle, uint32_t dir, uint32_t pages,
                                         uint32_t extraSetting) {
    return RunDeviceExport("RZReleasePaper", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Dir = %d , Pages = %d , ExtraSetting=0x%08x", static_cast<int>(dir), static_cast<int>(pages),
                   extraSetting);
        if (JobMarkedActive(&ctx)) return Refuse(code, RZ_ERR_BUSY);
        IoLockSpan lock(ctx.pIo.get());
        if (!lock.ok()) return IoFailed(ctx);
        // Bit 0 of extraSetting asks to catch the paper after eject, which is allowed only when
        // the scanner reports inquiry bit 4 of byte 92; other bits are ignored.
        const bool catchAfterEject = (extraSetting & 0x1) != 0;
        if (catchAfterEject && !ctx.pScanner->InquiryBit(92, 4)) {
            DebugPrint(1, "Not support catch paper after eject");
            return Refuse(code, RZ_ERR_PARAMETER);
        }
        // Byte 3 carries dir cut to 8 bits and byte 4 the catch flag; pages is only traced.
        uint8_t block[7] = {0, 0, 1, static_cast<uint8_t>(dir), static_cast<uint8_t>(catchAfterEject ? 1 : 0), 0, 0};
        if (!ctx.pIo->Send(block, sizeof block, kDataReleasePaper)) return IoFailed(ctx);
        return true;
    });
}
