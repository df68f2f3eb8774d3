// Packs a row of gray bytes into 1-bit pixels (most significant bit first, 1 = black):
// pixel k is white when it is above thresholds[k mod 8]. A plain and an SSE2 twin.
#pragma once
#include <cstddef>
#include <cstdint>

namespace improc {
// Writes ceil(n / 8) bytes; the bits after the last pixel of a partial byte stay black.
using ThresholdPackFn = void (*)(const uint8_t* in, size_t n, const uint8_t thresholds[8], uint8_t* out);
void ThresholdPackPlain(const uint8_t* in, size_t n, const uint8_t thresholds[8], uint8_t* out);
void ThresholdPackSse2(const uint8_t* in, size_t n, const uint8_t thresholds[8], uint8_t* out);
ThresholdPackFn SelectThresholdPack(uint32_t cpuFlags);
}  // namespace improc
