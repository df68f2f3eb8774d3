// RZSetGamma: the application's gamma tables, stored in the device's gamma banks; the
// IO thread sends them with each job.
#include <cstring>
#include <vector>

#include "api/export_frame.h"
#include "device/device_context.h"
#include "device/device_open.h"
#include "device/scanner.h"

namespace {

// Stores one table of `size` bytes (the device's table size) at filter and head.
int32_t IntenalSetGamma(DeviceContext& ctx, const uint8_t* table, uint32_t size, uint32_t bits, uint32_t filter,
                        uint32_t head) {
    DebugPrint(1, "=> IntenalSetGamma");
    DebugPrint(1, " Size=%d   bits=%d   Filter=%d   head=%d", int(size), int(bits), int(filter), int(head));
    int32_t result = 0;
    if (head == 0) {
        if (filter == 0) {
            for (uint32_t h = 1; h <= 2; ++h)
                for (uint32_t f = 1; f <= 3; ++f) IntenalSetGamma(ctx, table, size, bits, f, h);
        } else {
            IntenalSetGamma(ctx, table, size, bits, filter, 1);
            IntenalSetGamma(ctx, table, size, bits, filter, 2);
        }
    } else if (head == 1 || head == 2) {
        if (filter > 3) {
            DebugPrint(1, "Illegal Filter =%d", int(filter));
            result = RZ_ERR_PARAMETER;
        } else {
            uint8_t* place = ctx.pGammaBuffer.get() + (head - 1) * uint32_t(ctx.wGammaBankSize) + filter * size;
            // A job reads the banks and the background cache from its start (StartJob marks
            // it under the same guard) to its end: no store runs beside it.
            OsCritSecEnter(ctx.pJobCritSec);
            const bool differs = std::memcmp(place, table, size) != 0;
            if (JobMarkedActive(&ctx)) {
                if (differs) DebugPrint(1, "WARNING: GammaTable set different value in job");
            } else if (differs) {
                std::memcpy(place, table, size);
                ctx.blGammaChanged = 1;
                // The background read with the old tables no longer matches.
                ResetBackgroundCache(&ctx);
            }
            OsCritSecLeave(ctx.pJobCritSec);
        }
    } else {
        DebugPrint(1, "Illegal head =%d", int(head));
        result = RZ_ERR_PARAMETER;
    }
    DebugPrint(1, "<= IntenalSetGamma");
    return result;
}

}  // namespace

extern "C" RZ_API int32_t RZSetGamma(uint32_t /*apId*/, HDevice* handle, uint8_t* table, uint32_t size, uint32_t bits,
                                     uint32_t filter, uint32_t head) {
    return RunDeviceExport("RZSetGamma", handle, [&](DeviceContext& ctx, int32_t& code) {
        DebugPrint(1, " Size=%d   bits=%d   Filter=%d   head=%d", int(size), int(bits), int(filter), int(head));
        // Heads 1 and 2 and other heads are refused by IntenalSetGamma; for both heads the
        // per-head stores would skip an illegal filter and report success.
        if (head == 0 && filter > 3) {
            DebugPrint(1, "Illegal Filter =%d", int(filter));
            code = RZ_ERR_PARAMETER;
            return false;
        }
        // A device never opened has no banks; a table must fit the device's format.
        const uint32_t bank = ctx.wGammaBankSize;
        if (!table || !ctx.pGammaBuffer || (bank != 1024 && bank != 2048)) {
            code = RZ_ERR_PARAMETER;
            return false;
        }
        const bool wide = (ctx.pScanner->InquiryByte(120) >> 4) == 1;
        const uint32_t T = bank / 4;
        const uint32_t w = wide ? 2 : 1;
        const uint32_t tableBits = wide ? 16 : 8;
        std::vector<uint8_t> work;
        const uint8_t* use = table;
        if (size != T) {
            // Only a 16-bit device widens an 8-bit table (256 entries of [0, v]); any
            // other size has no defined form and is refused.
            if (w != 2 || size < T / 2) {
                code = RZ_ERR_PARAMETER;
                return false;
            }
            work.assign(T, 0);
            for (uint32_t i = 0; i < T / 2; ++i) {
                work[i * w] = 0;
                work[i * w + 1] = table[i];
            }
            use = work.data();
        }
        DebugPrint(1, " Transform *** Size=%d   bits=%d   Filter=%d   head=%d", int(T), int(tableBits), int(filter),
                   int(head));
        code = IntenalSetGamma(ctx, use, T, tableBits, filter, head);
        return code == 0;
    });
}
