// Weighted colour-to-gray of RGB pixels: g = min((R*wr + G*wg + B*wb) / 10000, 255),
// written copies (1 or 2) times per pixel. A plain and an SSSE3 twin.
#pragma once
#include <cstddef>
#include <cstdint>

namespace improc {
struct GrayWeights {
    uint32_t r, g, b;  // each at most 1000000
};
using GrayWeightFn = void (*)(const uint8_t* rgb, size_t pixels, const GrayWeights& w, int copies, uint8_t* out);
void GrayWeightPlain(const uint8_t* rgb, size_t pixels, const GrayWeights& w, int copies, uint8_t* out);
// Needs every weight below 32768.
void GrayWeightSsse3(const uint8_t* rgb, size_t pixels, const GrayWeights& w, int copies, uint8_t* out);
GrayWeightFn SelectGrayWeight(uint32_t cpuFlags, const GrayWeights& w);
}  // namespace improc
