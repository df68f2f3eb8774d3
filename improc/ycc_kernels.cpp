#include "improc/ycc_kernels.h"

#include "improc/cpu_features.h"

#include <cstdlib>

namespace improc {
bool YccTwinsServe(int32_t kR, int32_t kGr, int32_t kGb, int32_t kB) {
    constexpr int64_t kLimit = 2000 * 257;
    return 128 * std::abs(int64_t(kR)) <= kLimit && 128 * (std::abs(int64_t(kGr)) + std::abs(int64_t(kGb))) <= kLimit &&
           128 * std::abs(int64_t(kB)) <= kLimit;
}
}  // namespace improc

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 conversions start from an "undefined" register it then warns about
// (as maybe uninitialized, or at -Os as uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <array>

namespace improc {
namespace {
#define RZ_SSSE3 __attribute__((target("ssse3")))
#define RZ_AVX2 __attribute__((target("avx2")))
#define RZ_AVX512 __attribute__((target("avx2,avx512f")))

using Mask = std::array<uint8_t, 16>;

// Shuffle mask that takes, for each output byte j < count, the byte at position at[j] of a
// 16-byte window starting at `from` (0x80, a zero, where at[j] lies outside it).
template <size_t N>
constexpr Mask Window(const std::array<int, N>& at, int from) {
    Mask m{};
    for (size_t j = 0; j < 16; ++j) {
        const int p = j < N ? at[j] - from : -1;
        m[j] = (p >= 0 && p < 16) ? static_cast<uint8_t>(p) : 0x80;
    }
    return m;
}

RZ_SSSE3 inline __m128i Load(const Mask& m) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())); }

// RGB interleaving of eight pixels: output byte j is channel j % 3 of pixel j / 3, taken from
// rg (R in bytes 0..7, G in 8..15) and b (B in bytes 0..7).
struct InterleaveMasks {
    Mask rgLow, bLow, rgHigh, bHigh;  // output bytes 0..15 and 16..23
};
constexpr InterleaveMasks MakeInterleave() {
    std::array<int, 24> rg{}, b{};
    for (int j = 0; j < 24; ++j) {
        const int pixel = j / 3, channel = j % 3;
        rg[j] = channel == 0 ? pixel : channel == 1 ? 8 + pixel : -1;
        b[j] = channel == 2 ? pixel : -1;
    }
    std::array<int, 16> rgLow{}, bLow{}, rgHigh{}, bHigh{};
    for (int j = 0; j < 16; ++j) {
        rgLow[j] = rg[j], bLow[j] = b[j];
        rgHigh[j] = j < 8 ? rg[16 + j] : -1;
        bHigh[j] = j < 8 ? b[16 + j] : -1;
    }
    return {Window(rgLow, 0), Window(bLow, 0), Window(rgHigh, 0), Window(bHigh, 0)};
}
constexpr InterleaveMasks kInterleave = MakeInterleave();

// floor(p / 2000) for |p| <= 2000 x 257, four at a time: p converts exactly, p times the
// rounded 1/2000 plus 257 and a quarter step (1/2000) lies within 6e-5 of p / 2000 + 257 plus
// that quarter step, so its truncation is the floor of that non-negative value.
constexpr float kFloorBias = 257.0f + 0.25f / 2000;
RZ_SSSE3 inline __m128i FloorDiv2000(__m128i p) {
    const __m128 q = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(1.0f / 2000)), _mm_set1_ps(kFloorBias));
    return _mm_sub_epi32(_mm_cvttps_epi32(q), _mm_set1_epi32(257));
}

// Pairs of 16-bit factors for the multiply-add: (a, b) in every 32-bit lane.
RZ_SSSE3 inline __m128i Pair(int16_t a, int16_t b) {
    return _mm_set1_epi32(static_cast<int32_t>(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// floor(f . pair / 2000) of eight pairs of 16-bit values, four in lo and four in hi.
RZ_SSSE3 inline __m128i ShiftOf(__m128i lo, __m128i hi, __m128i f) {
    return _mm_packs_epi32(FloorDiv2000(_mm_madd_epi16(lo, f)), FloorDiv2000(_mm_madd_epi16(hi, f)));
}

struct Shifts {
    __m128i r, g, b;
};

// The chroma shifts of eight chroma pairs (16-bit cr and cb, less 128).
RZ_SSSE3 inline Shifts ShiftsOf(__m128i cr, __m128i cb, const YccDecodeConstants& k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kr = Pair(k.kR, 0), kg = Pair(k.kGr, k.kGb), kb = Pair(k.kB, 0);
    return {ShiftOf(_mm_unpacklo_epi16(cr, zero), _mm_unpackhi_epi16(cr, zero), kr),
            ShiftOf(_mm_unpacklo_epi16(cr, cb), _mm_unpackhi_epi16(cr, cb), kg),
            ShiftOf(_mm_unpacklo_epi16(cb, zero), _mm_unpackhi_epi16(cb, zero), kb)};
}

// Eight RGB pixels (24 bytes) from eight 16-bit luminances and their shifts.
RZ_SSSE3 inline void Pixels8(__m128i y, __m128i dr, __m128i dg, __m128i db, uint8_t* out) {
    const __m128i rg = _mm_packus_epi16(_mm_add_epi16(y, dr), _mm_add_epi16(y, dg));
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(y, db), _mm_setzero_si128());
    const __m128i low = _mm_or_si128(_mm_shuffle_epi8(rg, Load(kInterleave.rgLow)), _mm_shuffle_epi8(b, Load(kInterleave.bLow)));
    const __m128i high = _mm_or_si128(_mm_shuffle_epi8(rg, Load(kInterleave.rgHigh)), _mm_shuffle_epi8(b, Load(kInterleave.bHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), high);
}

RZ_SSSE3 inline __m128i Bytes8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
RZ_SSSE3 inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
RZ_SSSE3 inline __m128i Chroma(__m128i bytes) { return _mm_sub_epi16(Widen(bytes), _mm_set1_epi16(128)); }

// Where the parts of eight Q7 blocks (48 bytes) lie: the top line's luminances in pixel order
// (Y TL, Y TR of each block), the bottom line's, and Cr then Cb.
struct Q7Masks {
    Mask top[3], bottom[3], chroma[3];
};
constexpr Q7Masks MakeQ7() {
    std::array<int, 16> top{}, bottom{}, chroma{};
    for (int i = 0; i < 8; ++i) {
        top[2 * i] = 6 * i, top[2 * i + 1] = 6 * i + 2;
        bottom[2 * i] = 6 * i + 1, bottom[2 * i + 1] = 6 * i + 3;
        chroma[i] = 6 * i + 4, chroma[8 + i] = 6 * i + 5;
    }
    Q7Masks m{};
    for (int s = 0; s < 3; ++s) {
        m.top[s] = Window(top, 16 * s);
        m.bottom[s] = Window(bottom, 16 * s);
        m.chroma[s] = Window(chroma, 16 * s);
    }
    return m;
}
constexpr Q7Masks kQ7 = MakeQ7();

RZ_SSSE3 inline __m128i Gather48(const __m128i v[3], const Mask* m) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], Load(m[0])), _mm_shuffle_epi8(v[1], Load(m[1]))),
                        _mm_shuffle_epi8(v[2], Load(m[2])));
}
}  // namespace

RZ_SSSE3 size_t HarrowColumnsSsse3(const uint8_t* y1, const uint8_t* y2, const uint8_t* cb, const uint8_t* cr, size_t n,
                                   const YccDecodeConstants& k, uint8_t* first, uint8_t* second) {
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const Shifts d = ShiftsOf(Chroma(Bytes8(cr + x)), Chroma(Bytes8(cb + x)), k);
        Pixels8(Widen(Bytes8(y1 + x)), d.r, d.g, d.b, first + 3 * x);
        Pixels8(Widen(Bytes8(y2 + x)), d.r, d.g, d.b, second + 3 * x);
    }
    return x;
}

RZ_SSSE3 size_t Q7BlocksSsse3(const uint8_t* blocks, size_t n, const YccDecodeConstants& k, uint8_t* top, uint8_t* bottom) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* in = blocks + 6 * i;
        const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32))};
        const __m128i chroma = Gather48(v, kQ7.chroma);
        const Shifts d = ShiftsOf(_mm_sub_epi16(_mm_unpacklo_epi8(chroma, zero), _mm_set1_epi16(128)),
                                  _mm_sub_epi16(_mm_unpackhi_epi8(chroma, zero), _mm_set1_epi16(128)), k);
        // Each block's shifts serve its two pixels of each line.
        const __m128i r0 = _mm_unpacklo_epi16(d.r, d.r), r1 = _mm_unpackhi_epi16(d.r, d.r);
        const __m128i g0 = _mm_unpacklo_epi16(d.g, d.g), g1 = _mm_unpackhi_epi16(d.g, d.g);
        const __m128i b0 = _mm_unpacklo_epi16(d.b, d.b), b1 = _mm_unpackhi_epi16(d.b, d.b);
        const __m128i yt = Gather48(v, kQ7.top), yb = Gather48(v, kQ7.bottom);
        uint8_t* t = top + 6 * i;
        uint8_t* b = bottom + 6 * i;
        Pixels8(_mm_unpacklo_epi8(yt, zero), r0, g0, b0, t);
        Pixels8(_mm_unpackhi_epi8(yt, zero), r1, g1, b1, t + 24);
        Pixels8(_mm_unpacklo_epi8(yb, zero), r0, g0, b0, b);
        Pixels8(_mm_unpackhi_epi8(yb, zero), r1, g1, b1, b + 24);
    }
    return i;
}

namespace {
RZ_AVX2 inline __m256i FloorDiv2000(__m256i p) {
    const __m256 q = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(p), _mm256_set1_ps(1.0f / 2000)),
                                   _mm256_set1_ps(kFloorBias));
    return _mm256_sub_epi32(_mm256_cvttps_epi32(q), _mm256_set1_epi32(257));
}

RZ_AVX2 inline __m256i ShiftOf(__m256i lo, __m256i hi, __m256i f) {
    return _mm256_packs_epi32(FloorDiv2000(_mm256_madd_epi16(lo, f)), FloorDiv2000(_mm256_madd_epi16(hi, f)));
}

struct Shifts16 {
    __m256i r, g, b;
};

// The chroma shifts of sixteen chroma pairs; the in-lane unpacks and packs keep their order.
RZ_AVX2 inline Shifts16 ShiftsOf(__m256i cr, __m256i cb, const YccDecodeConstants& k) {
    const __m256i zero = _mm256_setzero_si256();
    auto pair = [](int16_t a, int16_t b) {
        return static_cast<int32_t>(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16);
    };
    const __m256i kr = _mm256_set1_epi32(pair(k.kR, 0)), kg = _mm256_set1_epi32(pair(k.kGr, k.kGb));
    const __m256i kb = _mm256_set1_epi32(pair(k.kB, 0));
    return {ShiftOf(_mm256_unpacklo_epi16(cr, zero), _mm256_unpackhi_epi16(cr, zero), kr),
            ShiftOf(_mm256_unpacklo_epi16(cr, cb), _mm256_unpackhi_epi16(cr, cb), kg),
            ShiftOf(_mm256_unpacklo_epi16(cb, zero), _mm256_unpackhi_epi16(cb, zero), kb)};
}

RZ_AVX2 inline __m256i Broadcast(const Mask& m) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())));
}

// Sixteen RGB pixels: the eight of the low half to `low`, those of the high half to `high`.
RZ_AVX2 inline void Pixels16(__m256i y, const Shifts16& d, uint8_t* low, uint8_t* high) {
    const __m256i rg = _mm256_packus_epi16(_mm256_add_epi16(y, d.r), _mm256_add_epi16(y, d.g));
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(y, d.b), _mm256_setzero_si256());
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(rg, Broadcast(kInterleave.rgLow)),
                                          _mm256_shuffle_epi8(b, Broadcast(kInterleave.bLow)));
    const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(rg, Broadcast(kInterleave.rgHigh)),
                                         _mm256_shuffle_epi8(b, Broadcast(kInterleave.bHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(high + 16), _mm256_extracti128_si256(last, 1));
}

RZ_AVX2 inline __m256i Chroma16(const uint8_t* p) {
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                            _mm256_set1_epi16(128));
}
}  // namespace

RZ_AVX2 size_t HarrowColumnsAvx2(const uint8_t* y1, const uint8_t* y2, const uint8_t* cb, const uint8_t* cr, size_t n,
                                 const YccDecodeConstants& k, uint8_t* first, uint8_t* second) {
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const Shifts16 d = ShiftsOf(Chroma16(cr + x), Chroma16(cb + x), k);
        Pixels16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + x))), d, first + 3 * x,
                 first + 3 * x + 24);
        Pixels16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y2 + x))), d, second + 3 * x,
                 second + 3 * x + 24);
    }
    return x + HarrowColumnsSsse3(y1 + x, y2 + x, cb + x, cr + x, n - x, k, first + 3 * x, second + 3 * x);
}

RZ_AVX2 size_t Q7BlocksAvx2(const uint8_t* blocks, size_t n, const YccDecodeConstants& k, uint8_t* top, uint8_t* bottom) {
    size_t i = 0;
    // Two groups of eight blocks: group 0 in the low halves, group 1 in the high halves.
    for (; i + 16 <= n; i += 16) {
        __m128i chroma[2], yt[2], yb[2];
        for (size_t g = 0; g < 2; ++g) {
            const uint8_t* in = blocks + 6 * (i + 8 * g);
            const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32))};
            chroma[g] = Gather48(v, kQ7.chroma);
            yt[g] = Gather48(v, kQ7.top);
            yb[g] = Gather48(v, kQ7.bottom);
        }
        // Cr of both groups, then Cb.
        const __m256i cr = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(chroma[0], chroma[1]));
        const __m256i cb = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(chroma[0], chroma[1]));
        const Shifts16 d = ShiftsOf(_mm256_sub_epi16(cr, _mm256_set1_epi16(128)), _mm256_sub_epi16(cb, _mm256_set1_epi16(128)), k);
        // Each block's shifts serve its two pixels of each line: the group's pixels 0..7, 8..15.
        const Shifts16 d0{_mm256_unpacklo_epi16(d.r, d.r), _mm256_unpacklo_epi16(d.g, d.g), _mm256_unpacklo_epi16(d.b, d.b)};
        const Shifts16 d1{_mm256_unpackhi_epi16(d.r, d.r), _mm256_unpackhi_epi16(d.g, d.g), _mm256_unpackhi_epi16(d.b, d.b)};
        uint8_t* t = top + 6 * i;
        uint8_t* b = bottom + 6 * i;
        Pixels16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(yt[0], yt[1])), d0, t, t + 48);
        Pixels16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi64(yt[0], yt[1])), d1, t + 24, t + 72);
        Pixels16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(yb[0], yb[1])), d0, b, b + 48);
        Pixels16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi64(yb[0], yb[1])), d1, b + 24, b + 72);
    }
    return i + Q7BlocksSsse3(blocks + 6 * i, n - i, k, top + 6 * i, bottom + 6 * i);
}

namespace {
// Q7 encoding, four blocks at a time. From the 24 bytes of a line's four blocks (two windows):
// R then G of the blocks' left and right pixels (16 bytes: R left 0..3, R right 0..3, G left
// 0..3, G right 0..3), and B likewise (8 bytes). Into the output: the four luminances (top
// left, bottom left, top right, bottom right) of blocks 0..3 as 16 bytes and Cr, Cb as 8,
// back to 6 bytes a block.
struct EncodeMasks {
    Mask rg[2], b[2];        // [window]
    Mask luma[2], chroma[2]; // [16 output bytes, 8 output bytes]
};
constexpr EncodeMasks MakeEncode() {
    std::array<int, 16> rg{}, b{};
    for (int j = 0; j < 16; ++j) {
        const int channel = j / 8, side = (j / 4) % 2, block = j % 4;
        rg[j] = 6 * block + 3 * side + channel;
        b[j] = j < 8 ? 6 * block + 3 * side + 2 : -1;
    }
    std::array<int, 16> lumaLow{}, chromaLow{}, lumaHigh{}, chromaHigh{};
    for (int p = 0; p < 24; ++p) {
        const int block = p / 6, part = p % 6;
        const int luma = part < 4 ? 4 * part + block : -1, chroma = part >= 4 ? 4 * (part - 4) + block : -1;
        if (p < 16) {
            lumaLow[p] = luma, chromaLow[p] = chroma;
        } else {
            lumaHigh[p - 16] = luma, chromaHigh[p - 16] = chroma;
        }
    }
    for (int j = 8; j < 16; ++j) lumaHigh[j] = chromaHigh[j] = -1;
    return {{Window(rg, 0), Window(rg, 16)},
            {Window(b, 0), Window(b, 16)},
            {Window(lumaLow, 0), Window(lumaHigh, 0)},
            {Window(chromaLow, 0), Window(chromaHigh, 0)}};
}
constexpr EncodeMasks kEncode = MakeEncode();

RZ_AVX2 inline __m128i LoadMask(const Mask& m) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())); }

struct Ycc4 {
    __m128i y, cr, cb;
};

// The plain loop's per-pixel steps, four pixels at a time: Y = G Kg + R Kr + B Kb,
// Cr = (R - Y) / (2 - 2 Kr) - 128, Cb = (B - Y) / (2 - 2 Kb) - 128, Y clamped to 0 .. 255,
// each truncated. No step is fused or reordered, so the doubles are the plain loop's.
RZ_AVX2 inline Ycc4 Convert(__m256d r, __m256d g, __m256d b, const __m256d* k) {
    const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(g, k[1]), _mm256_mul_pd(r, k[0])), _mm256_mul_pd(b, k[2]));
    const __m256d bias = _mm256_set1_pd(128.0);
    const __m256d cr = _mm256_sub_pd(_mm256_div_pd(_mm256_sub_pd(r, y), k[3]), bias);
    const __m256d cb = _mm256_sub_pd(_mm256_div_pd(_mm256_sub_pd(b, y), k[4]), bias);
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(y, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    return {_mm256_cvttpd_epi32(clamped), _mm256_cvttpd_epi32(cr), _mm256_cvttpd_epi32(cb)};
}

// Four 32-bit values of one half as doubles.
RZ_AVX2 inline __m256d Half(__m256i v, int high) {
    return _mm256_cvtepi32_pd(high ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}

// The left and right pixels of a line's four blocks.
RZ_AVX2 inline void ConvertLine(const uint8_t* line, const __m256d* k, Ycc4& left, Ycc4& right) {
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
    const __m128i w1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + 16));
    const __m128i rg = _mm_or_si128(_mm_shuffle_epi8(w0, LoadMask(kEncode.rg[0])), _mm_shuffle_epi8(w1, LoadMask(kEncode.rg[1])));
    const __m128i b = _mm_or_si128(_mm_shuffle_epi8(w0, LoadMask(kEncode.b[0])), _mm_shuffle_epi8(w1, LoadMask(kEncode.b[1])));
    const __m256i r32 = _mm256_cvtepu8_epi32(rg), g32 = _mm256_cvtepu8_epi32(_mm_srli_si128(rg, 8));
    const __m256i b32 = _mm256_cvtepu8_epi32(b);
    left = Convert(Half(r32, 0), Half(g32, 0), Half(b32, 0), k);
    right = Convert(Half(r32, 1), Half(g32, 1), Half(b32, 1), k);
}

// Convert with the eight pixels of a line in one 512-bit register (the same steps, lane by
// lane); the left four pixels returned, the right four in `right`.
RZ_AVX512 inline Ycc4 Convert8(__m512d r, __m512d g, __m512d b, const __m512d* k, Ycc4& right) {
    const __m512d y = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(g, k[1]), _mm512_mul_pd(r, k[0])), _mm512_mul_pd(b, k[2]));
    const __m512d bias = _mm512_set1_pd(128.0);
    const __m512d cr = _mm512_sub_pd(_mm512_div_pd(_mm512_sub_pd(r, y), k[3]), bias);
    const __m512d cb = _mm512_sub_pd(_mm512_div_pd(_mm512_sub_pd(b, y), k[4]), bias);
    const __m512d clamped = _mm512_min_pd(_mm512_max_pd(y, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
    const __m256i yi = _mm512_cvttpd_epi32(clamped), cri = _mm512_cvttpd_epi32(cr), cbi = _mm512_cvttpd_epi32(cb);
    right = {_mm256_extracti128_si256(yi, 1), _mm256_extracti128_si256(cri, 1), _mm256_extracti128_si256(cbi, 1)};
    return {_mm256_castsi256_si128(yi), _mm256_castsi256_si128(cri), _mm256_castsi256_si128(cbi)};
}

// ConvertLine with Convert8.
RZ_AVX512 inline void ConvertLine8(const uint8_t* line, const __m512d* k, Ycc4& left, Ycc4& right) {
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
    const __m128i w1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + 16));
    const __m128i rg = _mm_or_si128(_mm_shuffle_epi8(w0, LoadMask(kEncode.rg[0])), _mm_shuffle_epi8(w1, LoadMask(kEncode.rg[1])));
    const __m128i b = _mm_or_si128(_mm_shuffle_epi8(w0, LoadMask(kEncode.b[0])), _mm_shuffle_epi8(w1, LoadMask(kEncode.b[1])));
    const __m512d r8 = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(rg));
    const __m512d g8 = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_srli_si128(rg, 8)));
    const __m512d b8 = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(b));
    left = Convert8(r8, g8, b8, k, right);
}

// The sum of four values divided by 4, truncated toward zero; its low byte.
RZ_AVX2 inline __m128i QuarterByte(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i s = _mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, d));
    const __m128i q = _mm_srai_epi32(_mm_add_epi32(s, _mm_and_si128(_mm_srai_epi32(s, 31), _mm_set1_epi32(3))), 2);
    return _mm_and_si128(q, _mm_set1_epi32(0xFF));
}
// Four blocks (24 bytes) from their top-left, top-right, bottom-left and bottom-right pixels.
RZ_AVX2 inline void StoreBlocks(const Ycc4& tl, const Ycc4& tr, const Ycc4& bl, const Ycc4& br, uint8_t* out) {
    const __m128i luma = _mm_packus_epi16(_mm_packus_epi32(tl.y, bl.y), _mm_packus_epi32(tr.y, br.y));
    const __m128i cr = QuarterByte(tl.cr, bl.cr, tr.cr, br.cr), cb = QuarterByte(tl.cb, bl.cb, tr.cb, br.cb);
    const __m128i chroma = _mm_packus_epi16(_mm_packus_epi32(cr, cb), _mm_setzero_si128());
    const __m128i low = _mm_or_si128(_mm_shuffle_epi8(luma, LoadMask(kEncode.luma[0])),
                                     _mm_shuffle_epi8(chroma, LoadMask(kEncode.chroma[0])));
    const __m128i high = _mm_or_si128(_mm_shuffle_epi8(luma, LoadMask(kEncode.luma[1])),
                                      _mm_shuffle_epi8(chroma, LoadMask(kEncode.chroma[1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), high);
}
}  // namespace

RZ_AVX512 size_t Q7EncodeBlocksAvx512(const uint8_t* a, const uint8_t* b, size_t n, double kr, double kg, double kb,
                                      uint8_t* out) {
    const __m512d k[5] = {_mm512_set1_pd(kr), _mm512_set1_pd(kg), _mm512_set1_pd(kb), _mm512_set1_pd(2.0 - 2.0 * kr),
                          _mm512_set1_pd(2.0 - 2.0 * kb)};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Ycc4 tl, tr, bl, br;
        ConvertLine8(a + 6 * i, k, tl, tr);
        ConvertLine8(b + 6 * i, k, bl, br);
        StoreBlocks(tl, tr, bl, br, out + 6 * i);
    }
    return i;
}

RZ_AVX2 size_t Q7EncodeBlocksAvx2(const uint8_t* a, const uint8_t* b, size_t n, double kr, double kg, double kb,
                                  uint8_t* out) {
    // Kr, Kg, Kb and the two divisors.
    const __m256d k[5] = {_mm256_set1_pd(kr), _mm256_set1_pd(kg), _mm256_set1_pd(kb), _mm256_set1_pd(2.0 - 2.0 * kr),
                          _mm256_set1_pd(2.0 - 2.0 * kb)};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Ycc4 tl, tr, bl, br;
        ConvertLine(a + 6 * i, k, tl, tr);
        ConvertLine(b + 6 * i, k, bl, br);
        StoreBlocks(tl, tr, bl, br, out + 6 * i);
    }
    return i;
}

Q7EncodeBlocksFn SelectQ7EncodeBlocks(uint32_t cpuFlags) {
    if ((cpuFlags & kCpuAvx512) && (cpuFlags & kCpuAvx2)) return Q7EncodeBlocksAvx512;
    return (cpuFlags & kCpuAvx2) ? Q7EncodeBlocksAvx2 : nullptr;
}

}  // namespace improc

#else
namespace improc {
size_t HarrowColumnsSsse3(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, size_t,
                          const YccDecodeConstants&, uint8_t*, uint8_t*) {
    return 0;
}
size_t Q7BlocksSsse3(const uint8_t*, size_t, const YccDecodeConstants&, uint8_t*, uint8_t*) { return 0; }
size_t HarrowColumnsAvx2(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, size_t,
                         const YccDecodeConstants&, uint8_t*, uint8_t*) {
    return 0;
}
size_t Q7BlocksAvx2(const uint8_t*, size_t, const YccDecodeConstants&, uint8_t*, uint8_t*) { return 0; }
size_t Q7EncodeBlocksAvx2(const uint8_t*, const uint8_t*, size_t, double, double, double, uint8_t*) { return 0; }
size_t Q7EncodeBlocksAvx512(const uint8_t*, const uint8_t*, size_t, double, double, double, uint8_t*) { return 0; }
Q7EncodeBlocksFn SelectQ7EncodeBlocks(uint32_t) { return nullptr; }
}  // namespace improc
#endif
