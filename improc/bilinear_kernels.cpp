/*
 * Computes the two fixed-point passes of the bilinear scale. The horizontal pass weights two
 * source bytes per output into 16-bit levels, and the vertical blend mixes two such rows into
 * clamped bytes. Each pass has a plain loop and SSE2 or AVX2 twins that give the same values: a
 * twin handles whole groups of 8, 16 or 32 outputs and hands the tail to a narrower twin or the
 * plain loop. The vector forms split each 23-bit weight into a low 15-bit part and a high part, so
 * that signed 16-bit multiply-adds still give exact 32-bit sums. The Select functions map the CPU
 * flags to one twin each.
 */
#include "improc/bilinear_kernels.h"

#include <cstring>

#include "improc/cpu_features.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace improc {

// With two weights summing to at most 2^23 and bytes up to 255, the sum stays below 2^31 and the
// shifted result below 256.
void BilinearRowPlain(const uint8_t* row, const BilinearTaps& t, uint16_t* out) {
    for (size_t x = 0; x < t.count; ++x) {
        const uint32_t h = row[t.idx0[x]] * uint32_t(t.w0[x]) + row[t.idx1[x]] * uint32_t(t.w1[x]);
        out[x] = static_cast<uint16_t>(h >> kBilinearShift);
    }
}

// Example: a = 200, b = 100, wa = wb = 2^22 gives (200 * 2^22 + 100 * 2^22) >> 23 = 150.
void BilinearBlendPlain(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n, uint8_t* out) {
    for (size_t x = 0; x < n; ++x) {
        const uint32_t v = (a[x] * uint32_t(wa) + b[x] * uint32_t(wb)) >> kBilinearShift;
        out[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

#if defined(__SSE2__)
namespace {
// (hi << 15) + lo of two 16-bit multiply-adds: the exact 32-bit sum of both taps.
inline __m128i Taps(__m128i pairs, __m128i lo, __m128i hi) {
    // lo holds at most 0x7FFF, so it stays positive as a signed 16-bit factor. Example: weight
    // 2^22 splits into lo 0 and hi 128, and byte 200 gives (200 * 128) << 15 = 200 * 2^22.
    return _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(pairs, hi), 15), _mm_madd_epi16(pairs, lo));
}
}  // namespace

// memcpy makes an unaligned two-byte read; on x86 the byte at p lands in the low 8 bits, matching
// lo[2x] and hi[2x].
inline uint32_t Pair(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void BilinearRowSse2(const uint8_t* row, const BilinearTaps& t, uint16_t* out) {
    size_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    // Each output's two bytes are adjacent at pair[x], so 8 outputs take 8 two-byte loads instead
    // of 16 byte reads. Once this loop has run, the next one finds fewer than 8 outputs left and
    // does nothing.
    for (; t.pair && x + 8 <= t.count; x += 8) {
        const uint32_t* p = t.pair + x;
        // Two independent halves, joined: shorter dependency chains than eight inserts in a row.
        __m128i v0 = _mm_cvtsi32_si128(static_cast<int>(Pair(row + p[0]) | Pair(row + p[1]) << 16));
        __m128i v1 = _mm_cvtsi32_si128(static_cast<int>(Pair(row + p[4]) | Pair(row + p[5]) << 16));
        v0 = _mm_insert_epi16(_mm_insert_epi16(v0, Pair(row + p[2]), 2), Pair(row + p[3]), 3);
        v1 = _mm_insert_epi16(_mm_insert_epi16(v1, Pair(row + p[6]), 2), Pair(row + p[7]), 3);
        const __m128i v = _mm_unpacklo_epi64(v0, v1);
        // Two weights per output make 16 int16 for 8 outputs, two vectors each of lo and hi.
        const __m128i* lo = reinterpret_cast<const __m128i*>(t.lo + 2 * x);
        const __m128i* hi = reinterpret_cast<const __m128i*>(t.hi + 2 * x);
        const __m128i s0 = _mm_srli_epi32(Taps(_mm_unpacklo_epi8(v, zero), _mm_loadu_si128(lo), _mm_loadu_si128(hi)),
                                          kBilinearShift);
        const __m128i s1 = _mm_srli_epi32(
            Taps(_mm_unpackhi_epi8(v, zero), _mm_loadu_si128(lo + 1), _mm_loadu_si128(hi + 1)), kBilinearShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(s0, s1));
    }
    // Without a pair table the 16 source bytes are read one by one through idx0 and idx1.
    for (; x + 8 <= t.count; x += 8) {
        const uint32_t* i0 = t.idx0 + x;
        const uint32_t* i1 = t.idx1 + x;
        // Source pairs (p0, p1) of outputs x .. x + 3 and x + 4 .. x + 7.
        const __m128i a = _mm_setr_epi16(row[i0[0]], row[i1[0]], row[i0[1]], row[i1[1]], row[i0[2]], row[i1[2]],
                                         row[i0[3]], row[i1[3]]);
        const __m128i b = _mm_setr_epi16(row[i0[4]], row[i1[4]], row[i0[5]], row[i1[5]], row[i0[6]], row[i1[6]],
                                         row[i0[7]], row[i1[7]]);
        const __m128i* lo = reinterpret_cast<const __m128i*>(t.lo + 2 * x);
        const __m128i* hi = reinterpret_cast<const __m128i*>(t.hi + 2 * x);
        const __m128i s0 = _mm_srli_epi32(Taps(a, _mm_loadu_si128(lo), _mm_loadu_si128(hi)), kBilinearShift);
        const __m128i s1 = _mm_srli_epi32(Taps(b, _mm_loadu_si128(lo + 1), _mm_loadu_si128(hi + 1)), kBilinearShift);
        // Values are at most 255: the signed pack keeps them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(s0, s1));
    }
    // The plain loop reads only idx0, idx1, w0 and w1, so only those are advanced; lo, hi and pair
    // stay unread.
    BilinearTaps rest = t;
    rest.count = t.count - x;
    rest.idx0 += x;
    rest.idx1 += x;
    rest.w0 += x;
    rest.w1 += x;
    BilinearRowPlain(row, rest, out + x);
}

void BilinearBlendSse2(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n, uint8_t* out) {
    // wa sits in the low and wb in the high 16 bits of each lane, matching the a, b order that
    // unpack_epi16 gives. Example: wa = 0x600000 splits into lo 0 and hi 192.
    const __m128i lo = _mm_set1_epi32((wa & 0x7FFF) | ((wb & 0x7FFF) << 16));
    const __m128i hi = _mm_set1_epi32((wa >> 15) | ((wb >> 15) << 16));
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i r[4];
        for (int k = 0; k < 2; ++k) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 8 * k));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 8 * k));
            r[2 * k] = _mm_srli_epi32(Taps(_mm_unpacklo_epi16(va, vb), lo, hi), kBilinearShift);
            r[2 * k + 1] = _mm_srli_epi32(Taps(_mm_unpackhi_epi16(va, vb), lo, hi), kBilinearShift);
        }
        // The unsigned pack clamps at 255 as the plain path does.
        const __m128i v = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
    }
    // Up to 15 remaining outputs go through the plain loop.
    BilinearBlendPlain(a + x, wa, b + x, wb, n - x, out + x);
}

// The source bytes are already side by side in g, so one load replaces the pair gather of
// BilinearRowSse2.
void BilinearGatheredSse2(const uint8_t* g, const int16_t* lo, const int16_t* hi, size_t count, uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 2 * x));
        const __m128i* l = reinterpret_cast<const __m128i*>(lo + 2 * x);
        const __m128i* h = reinterpret_cast<const __m128i*>(hi + 2 * x);
        const __m128i s0 = _mm_srli_epi32(Taps(_mm_unpacklo_epi8(v, zero), _mm_loadu_si128(l), _mm_loadu_si128(h)),
                                          kBilinearShift);
        const __m128i s1 = _mm_srli_epi32(
            Taps(_mm_unpackhi_epi8(v, zero), _mm_loadu_si128(l + 1), _mm_loadu_si128(h + 1)), kBilinearShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(s0, s1));
    }
    for (; x < count; ++x) {
        // Rebuilds each weight from its split halves. The uint16 cast keeps the low part from
        // sign-extending.
        const uint32_t w0 = uint32_t(hi[2 * x]) << 15 | uint16_t(lo[2 * x]);
        const uint32_t w1 = uint32_t(hi[2 * x + 1]) << 15 | uint16_t(lo[2 * x + 1]);
        out[x] = static_cast<uint16_t>((g[2 * x] * w0 + g[2 * x + 1] * w1) >> kBilinearShift);
    }
}

namespace {
__attribute__((target("avx2"))) inline __m256i Taps16(__m256i pairs, __m256i lo, __m256i hi) {
    return _mm256_add_epi32(_mm256_slli_epi32(_mm256_madd_epi16(pairs, hi), 15), _mm256_madd_epi16(pairs, lo));
}
}  // namespace

// Outputs x .. x + 15 from their 32 gathered bytes v (outputs x .. x + 7 in the low half,
// x + 8 .. x + 15 in the high half). The in-lane unpacks and packs of 256-bit registers keep
// each half's order, so outputs stay where the SSE2 twin puts them.
__attribute__((target("avx2"))) inline void Taps16Outputs(__m256i v, const int16_t* lo, const int16_t* hi,
                                                          uint16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i* l = reinterpret_cast<const __m256i*>(lo);
    const __m256i* h = reinterpret_cast<const __m256i*>(hi);
    // Weight pairs of outputs x .. x + 3 | x + 8 .. x + 11, and x + 4 .. x + 7 | x + 12 .. x + 15.
    const __m256i l0 = _mm256_loadu_si256(l), l1 = _mm256_loadu_si256(l + 1);
    const __m256i h0 = _mm256_loadu_si256(h), h1 = _mm256_loadu_si256(h + 1);
    const __m256i lA = _mm256_permute2x128_si256(l0, l1, 0x20), lB = _mm256_permute2x128_si256(l0, l1, 0x31);
    const __m256i hA = _mm256_permute2x128_si256(h0, h1, 0x20), hB = _mm256_permute2x128_si256(h0, h1, 0x31);
    const __m256i s0 = _mm256_srli_epi32(Taps16(_mm256_unpacklo_epi8(v, zero), lA, hA), kBilinearShift);
    const __m256i s1 = _mm256_srli_epi32(Taps16(_mm256_unpackhi_epi8(v, zero), lB, hB), kBilinearShift);
    // The in-lane signed pack puts x .. x + 3 and x + 4 .. x + 7 in the low lane and x + 8 .. x +
    // 15 in the high lane, so the 16 outputs are stored in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packs_epi32(s0, s1));
}

__attribute__((target("avx2"))) void BilinearGatheredAvx2(const uint8_t* g, const int16_t* lo, const int16_t* hi,
                                                          size_t count, uint16_t* out) {
    size_t x = 0;
    for (; x + 16 <= count; x += 16)
        Taps16Outputs(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + 2 * x)), lo + 2 * x, hi + 2 * x, out + x);
    // Fewer than 16 outputs remain; the SSE2 twin takes 8 more where it can and ends with its
    // scalar loop.
    BilinearGatheredSse2(g + 2 * x, lo + 2 * x, hi + 2 * x, count - x, out + x);
}

__attribute__((target("avx2"))) size_t BilinearGatherTapsAvx2(const uint8_t* row, const uint32_t* starts,
                                                              const uint8_t* masks, size_t pieces, const int16_t* lo,
                                                              const int16_t* hi, size_t count, uint16_t* out) {
    size_t x = 0;
    // Outputs x .. x + 15 are pieces x / 8 and x / 8 + 1, one per half.
    for (; x + 16 <= count && x / 8 + 2 <= pieces; x += 16) {
        // Piece c fills the low lane and piece c + 1 the high lane. The 32 mask bytes at 16c hold
        // both pieces' shuffles, which act within each lane.
        const size_t c = x / 8;
        const __m256i windows =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + starts[c + 1]),
                                reinterpret_cast<const __m128i*>(row + starts[c]));
        const __m256i v =
            _mm256_shuffle_epi8(windows, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 16 * c)));
        Taps16Outputs(v, lo + 2 * x, hi + 2 * x, out + x);
    }
    // x is a multiple of 16 and never passes count. The outputs from x on are left to the caller.
    return x;
}

__attribute__((target("avx2"))) void BilinearBlendAvx2(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb,
                                                       size_t n, uint8_t* out) {
    const __m256i lo = _mm256_set1_epi32((wa & 0x7FFF) | ((wb & 0x7FFF) << 16));
    const __m256i hi = _mm256_set1_epi32((wa >> 15) | ((wb >> 15) << 16));
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i r[4];
        for (int k = 0; k < 2; ++k) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x + 16 * k));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x + 16 * k));
            r[2 * k] = _mm256_srli_epi32(Taps16(_mm256_unpacklo_epi16(va, vb), lo, hi), kBilinearShift);
            r[2 * k + 1] = _mm256_srli_epi32(Taps16(_mm256_unpackhi_epi16(va, vb), lo, hi), kBilinearShift);
        }
        // In-lane packs: the halves come out as quarters 0 2 1 3 of the 32 bytes.
        const __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
        // 0xD8 selects 64-bit quarters 0, 2, 1, 3, so bytes x .. x + 31 are stored in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(v, 0xD8));
    }
    // Up to 31 outputs remain for the SSE2 twin, which ends with the plain loop.
    BilinearBlendSse2(a + x, wa, b + x, wb, n - x, out + x);
}
#else
// Built without SSE2, this returns 0 outputs done, so the caller computes every output. The
// gathered stubs write nothing, and SelectBilinearGathered never returns them here.
size_t BilinearGatherTapsAvx2(const uint8_t*, const uint32_t*, const uint8_t*, size_t, const int16_t*,
                              const int16_t*, size_t, uint16_t*) {
    return 0;
}
void BilinearGatheredSse2(const uint8_t*, const int16_t*, const int16_t*, size_t, uint16_t*) {}
void BilinearGatheredAvx2(const uint8_t*, const int16_t*, const int16_t*, size_t, uint16_t*) {}
void BilinearBlendAvx2(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n, uint8_t* out) {
    BilinearBlendPlain(a, wa, b, wb, n, out);
}
void BilinearRowSse2(const uint8_t* row, const BilinearTaps& t, uint16_t* out) { BilinearRowPlain(row, t, out); }
void BilinearBlendSse2(const uint16_t* a, int32_t wa, const uint16_t* b, int32_t wb, size_t n, uint8_t* out) {
    BilinearBlendPlain(a, wa, b, wb, n, out);
}
#endif

// In a build without SSE2, BilinearRowSse2 is the plain loop, so the flag changes nothing there.
BilinearRowFn SelectBilinearRow(uint32_t cpuFlags) {
    return (cpuFlags & kCpuSse2) ? BilinearRowSse2 : BilinearRowPlain;
}
BilinearBlendFn SelectBilinearBlend(uint32_t cpuFlags) {
    // AVX2 is tested first. Its twin ends through the SSE2 twin, so both paths round and clamp
    // alike.
    if (cpuFlags & kCpuAvx2) return BilinearBlendAvx2;
    return (cpuFlags & kCpuSse2) ? BilinearBlendSse2 : BilinearBlendPlain;
}
BilinearGatheredFn SelectBilinearGathered(uint32_t cpuFlags) {
#if defined(__SSE2__)
    // The SSE2 gathered kernel is chosen only when the SSSE3 flag is set.
    if (cpuFlags & kCpuAvx2) return BilinearGatheredAvx2;
    if (cpuFlags & kCpuSsse3) return BilinearGatheredSse2;
#else
    (void)cpuFlags;
#endif
    // nullptr tells the caller to take its horizontal taps from the row kernel instead.
    return nullptr;
}

}  // namespace improc
