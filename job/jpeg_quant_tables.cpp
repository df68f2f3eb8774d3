/*
 * Scales the standard luminance and chrominance tables by one factor that grows with the quality
 * index and the sampling weight and shrinks as the page gets bigger. The page size is measured in
 * 8x8 blocks, with a floor of 40000 blocks.
 */
#include "job/jpeg_quant_tables.h"

#include <algorithm>
#include <cstring>

#include "device/default_jpeg_tables.h"

int32_t BuildJpegQuantTables(int32_t quality, int32_t components, int32_t samplingSelector, int32_t width,
                             int32_t height, uint8_t* luma, uint8_t* chroma) {
    // Returns -1 before touching anything.
    if (!luma || !chroma) return -1;
    float weight = 1.0f;
    if (components == 3) {
        switch (samplingSelector) {
        case 0: weight = 1.0f; break;
        case 1: case 2: weight = 1.6f; break;
        case 3: weight = 3.0f; break;
        default: return -1;
        }
    } else if (components != 1) {
        return -1;
    }
    if (quality < 1) quality = 1;
    const int64_t blocks = ((int64_t(width) + 7) >> 3) * ((int64_t(height) + 7) >> 3);
    const float b = float(std::max<int64_t>(40000, blocks));
    // Example: one component, quality 6 and at most 40000 blocks give f = 9 × 135000 / 40000 × 6 /
    // 6 = 30.375.
    float f = weight * 9.0f * 135000.0f / b * float(quality) / 6.0f;
    f = std::min(255.0f, std::max(1.0f, f));
    // Adding r before dividing rounds up; with f = 30.375, r = 29 and an entry of 16, (16 + 29) /
    // 30.375 truncates to 1, which the floor raises to 4.
    const int32_t r = f > 1.0f ? int32_t(f) - 1 : 0;
    for (int i = 0; i < 64; ++i) {
        luma[i] = uint8_t(std::max(4, int32_t(float(kDefaultQuantLuminance[i] + r) / f)));
        chroma[i] = uint8_t(std::max(4, int32_t(float(kDefaultQuantChrominance[i] + r) / f)));
    }
    return 1;
}
