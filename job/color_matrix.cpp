/*
 * Builds the nine colour-matrix coefficients for the job's mode and sends them as a 20-byte block:
 * two bytes left for the control ID, then each coefficient as a 16-bit fixed-point value.
 */
#include "job/color_matrix.h"

#include <cmath>
#include <cstring>

#include "device/data_type.h"
#include "device/device_context.h"
#include "device/io_object.h"
#include "device/scan_parameter.h"

// Example: -1.25 gives sign 1, fraction 250 and integer 1, so 250 | 1 << 10 | 1 << 12 = 0x14FA,
// returned byte-swapped as 0xFA14.
uint16_t EncodeMatrixCoefficient(double x) {
    const uint16_t sign = x < 0 ? 1 : 0;
    const double a = std::fabs(x);
    const uint16_t fraction = static_cast<uint16_t>(std::trunc(std::fmod(a, 1.0) * 1000.0));
    // Magnitudes of 4 and more saturate at 3.999: two integer bits cannot hold them.
    if (!(a < 4.0)) {
        const uint16_t top = static_cast<uint16_t>(999 | 3 << 10 | sign << 12);
        return static_cast<uint16_t>(top >> 8 | top << 8);
    }
    const uint16_t integer = static_cast<uint16_t>(static_cast<uint64_t>(std::floor(a)) & 3u);
    const uint16_t value = static_cast<uint16_t>(fraction | integer << 10 | sign << 12);
    return static_cast<uint16_t>(value >> 8 | value << 8);
}

bool SendColorMatrix(DeviceContext* ctx) {
    const ScanParameter& io = ctx->JobIOScanParameter;
    const double kr = ctx->dLuminanceR, kg = ctx->dLuminanceG, kb = ctx->dLuminanceB;
    double m[9];
    // YCC takes the luminance row, then two colour-difference rows scaled by 1.402 and 1.772.
    // Colour, or a filtered channel, passes through the identity. Other modes repeat the luminance
    // weights in every row.
    if (ScanForm::Of(io.ScanMode).Ycc()) {
        const double rows[9] = {kr, kg, kb, (1 - kr) / 1.402, kg / -1.402, kb / -1.402,
                                kr / -1.772, kg / -1.772, (1 - kb) / 1.772};
        std::memcpy(m, rows, sizeof m);
    } else if (io.ScanMode == kModeColor || io.ColorFilter != 0) {
        const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(m, id, sizeof m);
    } else {
        for (int r = 0; r < 3; ++r) {
            m[r * 3] = kr;
            m[r * 3 + 1] = kg;
            m[r * 3 + 2] = kb;
        }
    }
    // The transport writes the control ID over bytes 0-1, so the coefficients follow it.
    uint8_t block[kColorMatrixBlockSize] = {};
    for (int i = 0; i < 9; ++i) {
        const uint16_t v = EncodeMatrixCoefficient(m[i]);
        std::memcpy(block + 2 + 2 * i, &v, 2);
    }
    return ctx->pIo->Send(block, sizeof block, kDtColorMatrix);
}
