/*
 * Doubles every input byte into two adjacent output bytes, so out needs 2n bytes. The SSE2 twin
 * handles 16 bytes per step by unpacking a vector with itself and leaves the rest to the plain
 * loop. SelectWidenBytes returns the SSE2 twin only when built with SSE2 and the flag is set.
 */
#include "improc/byte_widening.h"

#include "improc/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace improc {

void WidenBytesPlain(const uint8_t* in, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = in[i];
    }
}

void WidenBytesSse2(const uint8_t* in, size_t n, uint8_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    // With n 20, one step writes 32 bytes and the plain loop writes the last 8.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, v));
    }
#endif
    // Finishes the n % 16 remaining bytes, or all of them without SSE2.
    WidenBytesPlain(in + i, n - i, out + 2 * i);
}

WidenBytesFn SelectWidenBytes(uint32_t cpuFlags) {
#if defined(__SSE2__)
    if (cpuFlags & kCpuSse2) return WidenBytesSse2;
#else
    (void)cpuFlags;
#endif
    return WidenBytesPlain;
}

}  // namespace improc
