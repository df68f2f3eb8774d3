/*
 * Converts between three separate byte planes and interleaved 3-byte pixels. On x86 builds an
 * SSSE3 path handles 16 pixels per step through shuffle masks computed at compile time, then the
 * public functions finish the remaining pixels byte by byte. The caller's ssse3 flag picks the
 * path. On other targets the flag is ignored and only the scalar loop runs.
 */
#include "improc/rgb_planes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define RZ_RGB_PLANES_SSSE3 1
#endif

namespace improc {
namespace {
#if defined(RZ_RGB_PLANES_SSSE3)
// Masks for 16 pixels: for output vector v and source vector s, the shuffle that places the
// bytes of s belonging to v (0x80 elsewhere).
struct PlaneMasks {
    // The mask value -128 has the top bit set, which makes the shuffle write 0 in that lane.
    // OR-ing the three shuffles therefore gives each lane exactly its one source byte.
    alignas(16) int8_t interleave[3][3][16];  // [output 16 bytes][plane]
    alignas(16) int8_t split[3][3][16];       // [plane][input 16 bytes]
    constexpr PlaneMasks() : interleave(), split() {
        for (int v = 0; v < 3; ++v)
            for (int s = 0; s < 3; ++s)
                for (int i = 0; i < 16; ++i) {
                    const int at = 16 * v + i;  // byte of the 48 interleaved ones
                    // Interleaved byte "at" is plane at % 3, pixel at / 3. For v = 1 and i = 0, at
                    // = 16, so the byte comes from plane 1, pixel 5, and the masks of planes 0 and
                    // 2 zero that lane.
                    interleave[v][s][i] = at % 3 == s ? static_cast<int8_t>(at / 3) : int8_t(-128);
                    // Plane v's byte i is interleaved byte 3i + v, in input vector s.
                    const int from = 3 * i + v - 16 * s;
                    // For v = 0 and i = 6, the source is interleaved byte 18, which is byte 2 of
                    // input vector s = 1. Vectors 0 and 2 give -128 there.
                    split[v][s][i] = from >= 0 && from < 16 ? static_cast<int8_t>(from) : int8_t(-128);
                }
    }
};
constexpr PlaneMasks kMasks;

// The aligned load relies on alignas(16) on the mask arrays. Each mask row is 16 bytes, so every
// row starts aligned.
__attribute__((target("ssse3"))) inline __m128i Mask(const int8_t* m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

__attribute__((target("ssse3"))) size_t InterleaveSsse3(const uint8_t* first, const uint8_t* second,
                                                        const uint8_t* third, size_t n, uint8_t* out) {
    size_t k = 0;
    // Each step reads 16 bytes from every plane and writes 48 interleaved bytes. The loop stops
    // before reading past pixel n.
    for (; k + 16 <= n; k += 16) {
        const __m128i p[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(third + k))};
        for (int v = 0; v < 3; ++v) {
            const __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p[0], Mask(kMasks.interleave[v][0])),
                                                        _mm_shuffle_epi8(p[1], Mask(kMasks.interleave[v][1]))),
                                           _mm_shuffle_epi8(p[2], Mask(kMasks.interleave[v][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16 * v), o);
        }
    }
    // The count returned is a multiple of 16, and the caller's scalar loop resumes from it.
    return k;
}

__attribute__((target("ssse3"))) size_t SplitSsse3(const uint8_t* in, size_t n, uint8_t* first, uint8_t* second,
                                                   uint8_t* third) {
    uint8_t* planes[3] = {first, second, third};
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i s[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k + 32))};
        for (int v = 0; v < 3; ++v) {
            const __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(s[0], Mask(kMasks.split[v][0])),
                                                        _mm_shuffle_epi8(s[1], Mask(kMasks.split[v][1]))),
                                           _mm_shuffle_epi8(s[2], Mask(kMasks.split[v][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[v] + k), o);
        }
    }
    return k;
}
#endif
}  // namespace

void InterleavePlanes(const uint8_t* first, const uint8_t* second, const uint8_t* third, size_t n, uint8_t* out,
                      bool ssse3) {
    size_t k = 0;
#if defined(RZ_RGB_PLANES_SSSE3)
    // The vector path returns how many pixels it did; the loop below covers the rest, and all n
    // pixels when SSSE3 is off.
    if (ssse3) k = InterleaveSsse3(first, second, third, n, out);
#else
    (void)ssse3;
#endif
    for (; k < n; ++k) {
        out[3 * k] = first[k];
        out[3 * k + 1] = second[k];
        out[3 * k + 2] = third[k];
    }
}

void SplitPlanes(const uint8_t* in, size_t n, uint8_t* first, uint8_t* second, uint8_t* third, bool ssse3) {
    size_t k = 0;
#if defined(RZ_RGB_PLANES_SSSE3)
    if (ssse3) k = SplitSsse3(in, n, first, second, third);
#else
    (void)ssse3;
#endif
    for (; k < n; ++k) {
        first[k] = in[3 * k];
        second[k] = in[3 * k + 1];
        third[k] = in[3 * k + 2];
    }
}

}  // namespace improc
