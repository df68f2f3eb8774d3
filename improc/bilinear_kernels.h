// Fixed-point kernels of the bilinear scale (weights scaled by 2^23): plain, SSE2 and AVX2 twins.
#pragma once
#include <cstddef>
#include <cstdint>

namespace improc {

constexpr int kBilinearShift = 23;

// Horizontal taps of every output byte x: source bytes idx0[x], idx1[x] (both inside the
// line) with weights w0[x], w1[x]. The SSE2 twin reads the weights split at bit 15 and paired
// per output byte: lo[2x], lo[2x+1] = w0 & 0x7FFF, w1 & 0x7FFF; hi likewise w >> 15.
// With pair set, the SSE2 twin reads instead the two adjacent bytes from pair[x], and lo and
// hi hold the weights of those two bytes (the same sum: a tap moved there has weight 0).
struct BilinearTaps {
    const uint32_t* idx0;
    const uint32_t* idx1;
    const int32_t* w0;
    const int32_t* w1;
    const int16_t* lo;
    const int16_t* hi;
    size_t count;
    const uint32_t* pair;
};

// out[x] = (row[idx0] * w0 + row[idx1] * w1) >> 23, unsigned 32-bit.
using BilinearRowFn = void (*)(const uint8_t* row, const BilinearTaps& taps, uint16_t* out);
void BilinearRowPlain(const uint8_t* row, const BilinearTaps& taps, uint16_t* out);
void BilinearRowSse2(const uint8_t* row, const BilinearTaps& taps, uint16_t* out);

// out[x] = min((a[x] * wa + b[x] * wb) >> 23, 255), unsigned 32-bit; wa + wb <= 2^23.
using BilinearBlendFn = void (*)(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n,
                                 uint8_t* out);
void BilinearBlendPlain(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n, uint8_t* out);
void BilinearBlendSse2(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n, uint8_t* out);

// Horizontal taps of a gathered line: g[2x] and g[2x + 1] are the source bytes of output x,
// the weights split as lo and hi above (no pairs). out[x] as BilinearRowPlain.
using BilinearGatheredFn = void (*)(const uint8_t* g, const int16_t* lo, const int16_t* hi, size_t count,
                                    uint16_t* out);
void BilinearGatheredSse2(const uint8_t* g, const int16_t* lo, const int16_t* hi, size_t count, uint16_t* out);
void BilinearGatheredAvx2(const uint8_t* g, const int16_t* lo, const int16_t* hi, size_t count, uint16_t* out);
void BilinearBlendAvx2(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n, uint8_t* out);

// The gathered kernel with the gather in its loop, for a line whose gather plan takes each
// 16-byte piece from one window (ByteGather::SingleStarts): piece c is the 16 bytes at
// row + starts[c] shuffled by masks + 16c, and holds the source pairs of outputs 8c .. 8c + 7.
// Returns the outputs done (16 at a time, within `pieces` pieces); the caller does the rest.
size_t BilinearGatherTapsAvx2(const uint8_t* row, const uint32_t* starts, const uint8_t* masks, size_t pieces,
                              const int16_t* lo, const int16_t* hi, size_t count, uint16_t* out);

// The twins the chain's flags allow.
BilinearRowFn SelectBilinearRow(uint32_t cpuFlags);
BilinearBlendFn SelectBilinearBlend(uint32_t cpuFlags);
// With SSSE3 the horizontal taps go through a gathered line; nullptr without it.
BilinearGatheredFn SelectBilinearGathered(uint32_t cpuFlags);

}  // namespace improc
