/*
 * Packs a row of gray bytes into 1-bit pixels, most significant bit first, where a set bit is
 * black and a pixel is white when above thresholds[k mod 8]. The plain routine does whole bytes
 * and then a partial tail. The SSE2 routine does 16 pixels per step and hands the rest to the
 * plain one. The selector picks SSE2 when it is compiled in and the CPU flag is set.
 */
#include "improc/threshold_pack.h"

#include <cstring>

#include "improc/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace improc {
namespace {
// Bit k of the compare mask is pixel k; in the output pixel k is bit 7 - k.
constexpr uint8_t Reverse8(unsigned v) {
    unsigned r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    return static_cast<uint8_t>(r);
}
struct ReverseTable {
    uint8_t v[256];
    constexpr ReverseTable() : v() {
        for (unsigned i = 0; i < 256; ++i) v[i] = Reverse8(i);
    }
};
constexpr ReverseTable kReverse;
}  // namespace

void ThresholdPackPlain(const uint8_t* in, size_t n, const uint8_t thresholds[8], uint8_t* out) {
    const size_t whole = n / 8;
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* p = in + 8 * i;
        // Starts all black; a pixel above its threshold clears its own bit, so pixel k = 2 clears
        // 0x20.
        uint8_t byte = 0xFF;
        for (int k = 0; k < 8; ++k) {
            if (p[k] > thresholds[k]) byte &= static_cast<uint8_t>(~(0x80u >> k));
        }
        out[i] = byte;
    }
    // For n = 10 this writes out[1] with only the top two bits decided; the low six stay black.
    if (n % 8) {
        const uint8_t* p = in + 8 * whole;
        uint8_t byte = 0xFF;
        for (size_t k = 0; k < n % 8; ++k) {
            if (p[k] > thresholds[k]) byte &= static_cast<uint8_t>(~(0x80u >> k));
        }
        out[whole] = byte;
    }
}

void ThresholdPackSse2(const uint8_t* in, size_t n, const uint8_t thresholds[8], uint8_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    uint8_t t16[16];
    std::memcpy(t16, thresholds, 8);
    std::memcpy(t16 + 8, thresholds, 8);
    // Unsigned "above" as a signed compare of both sides offset by 0x80.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t16)), bias);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), bias);
        const unsigned white = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, t)));
        // Bit k of the mask marks pixel k white. Reversing then inverting gives, for mask 0x0001,
        // 0x80 and then 0x7F: pixel 0 is white.
        out[i / 8] = static_cast<uint8_t>(~kReverse.v[white & 0xFF]);
        out[i / 8 + 1] = static_cast<uint8_t>(~kReverse.v[white >> 8]);
    }
#endif
    // i is a multiple of 16, so the rest starts on an output byte and at thresholds[0].
    ThresholdPackPlain(in + i, n - i, thresholds, out + i / 8);
}

ThresholdPackFn SelectThresholdPack(uint32_t cpuFlags) {
#if defined(__SSE2__)
    if (cpuFlags & kCpuSse2) return ThresholdPackSse2;
#else
    (void)cpuFlags;
#endif
    return ThresholdPackPlain;
}

}  // namespace improc
