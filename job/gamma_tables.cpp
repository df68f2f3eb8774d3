/*
 * Builds the job's gamma tables and sends them to the device. It picks which gamma table goes to
 * which colour channel from the scan mode, the colour filter and the model's capabilities. Each
 * table goes out as one block: an eight-byte header, then a quarter of the gamma bank, adjusted by
 * the scanner and inverted where the model asks.
 */
#include "job/gamma_tables.h"

#include <cstring>
#include <vector>

#include "core/debug_print.h"
#include "core/status.h"
#include "device/capability.h"
#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scan_parameter.h"
#include "device/scanner.h"

bool SendGammaTables(DeviceContext* ctx) {
    CScanner* s = ctx->pScanner.get();
    const ScanParameter& io = ctx->JobIOScanParameter;
    const bool yccForm = ScanForm::Of(io.ScanMode).Ycc();
    const bool allChannels = io.ScanMode == kModeColor || yccForm || io.ScanMode == kScanJpegColor3 ||
                             io.ScanMode == kScanJpegColor1 || io.ScanMode == kScanJpegColor0 || io.ColorFilter == 0;
    struct Send { uint32_t index, channel; };
    Send sends[3];
    uint32_t count = 3;
    auto three = [&](uint32_t a, uint32_t b, uint32_t c) {
        sends[0] = {a, 0};
        sends[1] = {b, 1};
        sends[2] = {c, 2};
    };
    // A filter of 0 makes allChannels true, so the single-channel branches only see filters 1 to
    // 3, and filter - 1 gives channels 0 to 2.
    const uint32_t filter = io.ColorFilter;
    // Filters name tables 1 to 3 of a head; a larger one would reach other tables or past them.
    if (filter > 3 || !ctx->pGammaBuffer) {
        DebugPrint(1, "SendGammaTables: colour filter %u names no gamma table", filter);
        ctx->pIo->SetLastError(RZ_ERR_PARAMETER);
        return false;
    }
    if (yccForm && s->HasCapability(kCapYccGammaBank4)) {
        three(4, 4, 4);
    } else if (s->HasCapability(kCapOneGammaBank)) {
        if (allChannels) three(4, 4, 4);
        else { sends[0] = {4, filter - 1}; count = 1; }
    } else if (allChannels) {
        three(1, 2, 3);
    } else if (s->HasCapability(kCapFilterGammaAllChannels)) {
        three(filter, filter, filter);
    } else {
        sends[0] = {filter, filter - 1};
        count = 1;
    }
    // With the default 1024-byte bank each table is T = 256 bytes and the block is 264, so bytes 3
    // and 4 hold 0x01 and 0x08.
    const uint32_t bank = ctx->wGammaBankSize ? ctx->wGammaBankSize : 1024;
    const uint32_t T = bank / 4;
    std::vector<uint8_t> block(T + 8);
    bool ok = true;
    for (uint32_t n = 0; n < count; ++n) {
        const Send& e = sends[n];
        std::memset(block.data(), 0, 8);
        block[2] = 1;
        block[3] = uint8_t((T + 8) >> 8);
        block[4] = uint8_t(T + 8);
        block[6] = uint8_t(e.channel);
        block[7] = 8;
        // A table's bytes start at index * T in the gamma buffer, so index 2 with T = 256 copies
        // bytes 512 to 767.
        std::memcpy(block.data() + 8, ctx->pGammaBuffer.get() + size_t(e.index) * T, T);
        s->AdjustGammaTable(block.data() + 8, e.index, T, io);
        if (s->HasCapability(kCapGammaInverted))
            for (uint32_t k = 0; k < T; ++k) block[8 + k] = uint8_t(~block[8 + k]);
        ok = ctx->pIo->Send(block.data(), T + 8, kDtGamma);
        // Stops at the first failed send, so later channels are not sent and the result is false.
        if (!ok) break;
    }
    return ok;
}
