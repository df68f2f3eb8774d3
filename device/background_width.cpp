/*
 * Takes the background width from the record or from the full scan width, then rounds it down to
 * the pixel alignment.
 */
#include "device/background_width.h"

#include "device/capability.h"
#include "device/scan_parameter.h"
#include "device/scanner.h"

uint32_t BackgroundDeviceWidth(const CScanner& scanner, const ScanParameter& io) {
    uint32_t a = scanner.InquiryPixelAlignment(io);
    if (a == 0) a = 1;
    uint64_t w = io.PixelNum;
    if (!scanner.HasCapability(kCapBackgroundScanWidth)) {
        const uint32_t base = scanner.GetBaseResolution();  // never 0
        w = uint64_t(scanner.GetFullScanWidth()) * io.XRes / base;
    }
    // Example: 1003 pixels with alignment 8 give 1003/8*8 = 1000.
    return uint32_t(w / a * a);
}
