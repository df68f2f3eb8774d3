/*
 * Converts packed 3-byte RGB pixels into weighted gray bytes, writing one or two output bytes per
 * pixel. GrayWeightPlain computes each pixel through Gray. GrayWeightSsse3 does 16 pixels per pass
 * with byte shuffles, 16-bit multiply-adds and an exact division by 10000, then passes the
 * leftover pixels to GrayWeightPlain. SelectGrayWeight returns the SSSE3 version only when the CPU
 * flags report SSSE3 and every weight is below 32768; otherwise it returns the plain one.
 */
#include "improc/gray_weighting.h"

#include "improc/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#define RZ_HAVE_SSSE3_PATH 1
#include <tmmintrin.h>
#endif

namespace improc {
namespace {
// Weights are in ten-thousandths: with weights 2990, 5870 and 1140, the pixel (100, 200, 50) gives
// (299000 + 1174000 + 57000) / 10000 = 153.
constexpr uint32_t kDivisor = 10000;

inline uint8_t Gray(const uint8_t* px, const GrayWeights& w) {
    // The divisor is a constant so that the division becomes a multiply.
    const uint32_t g = (px[0] * w.r + px[1] * w.g + px[2] * w.b) / kDivisor;
    // Weights above 1 would wrap the low 8 bits from white to black.
    return g > 255 ? 255 : static_cast<uint8_t>(g);
}
}  // namespace

void GrayWeightPlain(const uint8_t* rgb, size_t pixels, const GrayWeights& w, int copies, uint8_t* out) {
    // Any copies value other than 1 writes each gray byte twice, into adjacent output bytes.
    if (copies == 1) {
        for (size_t i = 0; i < pixels; ++i) out[i] = Gray(rgb + 3 * i, w);
    } else {
        for (size_t i = 0; i < pixels; ++i) out[2 * i] = out[2 * i + 1] = Gray(rgb + 3 * i, w);
    }
}

#if defined(RZ_HAVE_SSSE3_PATH)
namespace {
// Shuffle masks that gather channel ch of 16 pixels from the three 16-byte loads.
struct GatherMasks {
    alignas(16) uint8_t m[3][3][16];  // [channel][load][lane]
    // Channel ch of pixel k is byte 3k + ch of the 48 loaded bytes, which is lane 3k + ch - 16s of
    // load s. Lanes outside a load get 0x80, which makes the shuffle write zero, so OR-ing the
    // three shuffles yields each byte once. Example: green of pixel 6 is byte 19, which is lane 3
    // of load 1.
    constexpr GatherMasks() : m() {
        for (int ch = 0; ch < 3; ++ch)
            for (int s = 0; s < 3; ++s)
                for (int k = 0; k < 16; ++k) {
                    const int at = 3 * k + ch - 16 * s;
                    m[ch][s][k] = (at >= 0 && at < 16) ? static_cast<uint8_t>(at) : 0x80;
                }
    }
};
// The masks are built at compile time, and each 16-byte row is 16-byte aligned, as the aligned
// loads in Gather need.
constexpr GatherMasks kMasks;

__attribute__((target("ssse3"))) inline __m128i Gather(const __m128i v[3], int ch) {
    const __m128i* m = reinterpret_cast<const __m128i*>(kMasks.m[ch]);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], _mm_load_si128(m)),
                                     _mm_shuffle_epi8(v[1], _mm_load_si128(m + 1))),
                        _mm_shuffle_epi8(v[2], _mm_load_si128(m + 2)));
}

// x / 10000 for 32-bit x, exactly: (x * 3518437209) >> 45.
__attribute__((target("ssse3"))) inline __m128i Div10000(__m128i x) {
    const __m128i magic = _mm_set1_epi32(static_cast<int>(3518437209u));
    // _mm_mul_epu32 multiplies only the low 32 bits of each 64-bit lane, so lanes 0 and 2 are done
    // here and lanes 1 and 3 after shifting them down. Each quotient is below 2^32 / 10000, so
    // shifting the odd results back up by 32 cannot overlap the even ones.
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, magic), 45);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), magic), 45);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Sums of 4 pixels from 16-bit channel vectors (the low or high 4 lanes).
__attribute__((target("ssse3"))) inline __m128i Sums(__m128i rg, __m128i b0, __m128i wrg, __m128i wb0) {
    // Each 32-bit lane gets R*wr + G*wg from the interleaved R,G pairs, plus B*wb + 0 from the B,0
    // pairs. Pixel bytes are zero-extended, so signed 16-bit multiplies stay exact.
    return _mm_add_epi32(_mm_madd_epi16(rg, wrg), _mm_madd_epi16(b0, wb0));
}
}  // namespace

__attribute__((target("ssse3"))) void GrayWeightSsse3(const uint8_t* rgb, size_t pixels, const GrayWeights& w,
                                                      int copies, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wrg = _mm_set1_epi32(static_cast<int>(w.r | (w.g << 16)));
    const __m128i wb0 = _mm_set1_epi32(static_cast<int>(w.b));
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8_t* p = rgb + 3 * i;
        const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
        const __m128i r = Gather(v, 0), g = Gather(v, 1), b = Gather(v, 2);
        const __m128i rLo = _mm_unpacklo_epi8(r, zero), rHi = _mm_unpackhi_epi8(r, zero);
        const __m128i gLo = _mm_unpacklo_epi8(g, zero), gHi = _mm_unpackhi_epi8(g, zero);
        const __m128i bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
        // s0 to s3 hold pixels 0-3, 4-7, 8-11 and 12-15, so the packs keep pixel order.
        const __m128i s0 = Div10000(Sums(_mm_unpacklo_epi16(rLo, gLo), _mm_unpacklo_epi16(bLo, zero), wrg, wb0));
        const __m128i s1 = Div10000(Sums(_mm_unpackhi_epi16(rLo, gLo), _mm_unpackhi_epi16(bLo, zero), wrg, wb0));
        const __m128i s2 = Div10000(Sums(_mm_unpacklo_epi16(rHi, gHi), _mm_unpacklo_epi16(bHi, zero), wrg, wb0));
        const __m128i s3 = Div10000(Sums(_mm_unpackhi_epi16(rHi, gHi), _mm_unpackhi_epi16(bHi, zero), wrg, wb0));
        // Saturating packs clamp above 255 as the plain path does.
        const __m128i gray = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
        if (copies == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), gray);
        } else {
            // Unpacking gray with itself doubles each byte, giving 32 output bytes per 16 pixels.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(gray, gray));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(gray, gray));
        }
    }
    // The last fewer-than-16 pixels go through the plain path at the matching output offset.
    GrayWeightPlain(rgb + 3 * i, pixels - i, w, copies, out + copies * i);
}
#else
void GrayWeightSsse3(const uint8_t* rgb, size_t pixels, const GrayWeights& w, int copies, uint8_t* out) {
    GrayWeightPlain(rgb, pixels, w, copies, out);
}
#endif

GrayWeightFn SelectGrayWeight(uint32_t cpuFlags, const GrayWeights& w) {
#if defined(RZ_HAVE_SSSE3_PATH)
    // 16-bit multiply-adds: each weight must fit a signed 16-bit lane.
    if ((cpuFlags & kCpuSsse3) && w.r < 32768 && w.g < 32768 && w.b < 32768) return GrayWeightSsse3;
#else
    (void)cpuFlags;
    (void)w;
#endif
    return GrayWeightPlain;
}

}  // namespace improc
