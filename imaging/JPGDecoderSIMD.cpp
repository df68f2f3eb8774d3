/*
 * Provides the 8x8 forward and inverse transforms on wrapping 16-bit integers, quantisation,
 * clamping of samples to bytes, and YCbCr-to-RGB conversion for single lines and whole images.
 * Each transform exists as a scalar form and an SSE2 form built from the same steps in the same
 * order. Each scalar helper (w16, add, sub, shl, mulhi) mirrors one 16-bit SSE2 instruction, so
 * the two forms give the same bits. A block gets one 1-D pass per direction, and transpose8 turns
 * rows into lanes for the vector passes. The line converters vectorise whole 16-pixel groups,
 * report how many pixels they finished, and leave the rest to a scalar loop.
 */
#include "JPGDecoderSIMD.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "JPGCommon.h"

namespace {
constexpr char kQxUnit[] = "JPGDecoderSIMD";

// ---- scalar arithmetic on wrapping 16-bit values ----
inline int16_t w16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Wraps modulo 2^16 like _mm_add_epi16, so 30000 + 10000 gives -25536.
inline int16_t add(int16_t a, int16_t b) { return w16(a + b); }
// Wraps like _mm_sub_epi16.
inline int16_t sub(int16_t a, int16_t b) { return w16(a - b); }
// Shifts the unsigned bit pattern and keeps the low 16 bits, like _mm_slli_epi16; the top n bits
// are lost.
inline int16_t shl(int16_t a, int n) { return w16(static_cast<int32_t>(static_cast<uint16_t>(a)) << n); }
// High half of the signed 16x16 product, rounded down.
inline int16_t mulhi(int16_t x, int16_t c) { return w16((static_cast<int32_t>(x) * c) >> 16); }

// One 1-D forward pass over eight values reached through pointers, so one routine serves rows
// (consecutive pointers) and columns (pointers 8 apart). It works in place and every intermediate
// wraps to 16 bits.
void fdctPassScalar(int16_t* v[8]) {
    int16_t x0 = *v[0], x1 = *v[1], x2 = *v[2], x3 = *v[3], x4 = *v[4], x5 = *v[5], x6 = *v[6], x7 = *v[7];
    int16_t tmp0 = add(x0, x7), tmp7 = sub(x0, x7), tmp1 = add(x1, x6), tmp6 = sub(x1, x6);
    int16_t tmp2 = add(x2, x5), tmp5 = sub(x2, x5), tmp3 = add(x3, x4), tmp4 = sub(x3, x4);
    int16_t tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3), tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
    *v[0] = add(tmp10, tmp11);
    *v[4] = sub(tmp10, tmp11);
    // Shifting left by n before the high-half multiply scales the constant by 2^n / 65536, so this
    // yields roughly (tmp12 + tmp13) * 23170 / 32768, rounded down.
    int16_t z1 = mulhi(shl(add(tmp12, tmp13), 1), 23170);
    *v[2] = add(tmp13, z1);
    *v[6] = sub(tmp13, z1);
    tmp10 = add(tmp4, tmp5);
    tmp11 = add(tmp5, tmp6);
    tmp12 = add(tmp6, tmp7);
    // z5 is shared by z2 and z4, and the same z5 is used in both.
    int16_t z5 = mulhi(sub(tmp10, tmp12), 25080);
    int16_t z2 = add(mulhi(shl(tmp10, 1), 17734), z5);
    int16_t z4 = add(mulhi(shl(tmp12, 2), 21407), z5);
    int16_t z3 = mulhi(shl(tmp11, 1), 23170);
    int16_t z11 = add(tmp7, z3), z13 = sub(tmp7, z3);
    *v[5] = add(z13, z2);
    *v[3] = sub(z13, z2);
    *v[1] = add(z11, z4);
    *v[7] = sub(z11, z4);
}

// One 1-D inverse pass in place over eight pointed-to values: the even inputs 0, 2, 4 and 6 build
// e0..e3, the odd inputs build o4..o7, and the outputs are their sums and differences.
void idctPassScalar(int16_t* v[8]) {
    int16_t y0 = *v[0], y1 = *v[1], y2 = *v[2], y3 = *v[3], y4 = *v[4], y5 = *v[5], y6 = *v[6], y7 = *v[7];
    int16_t tmp10 = add(y0, y4), tmp11 = sub(y0, y4), tmp13 = add(y2, y6);
    // mulhi(shl(x, 2), c) is about x * c / 16384, rounded down; if 4x leaves the 16-bit range its
    // top bits are lost first.
    int16_t tmp12 = sub(mulhi(shl(sub(y2, y6), 2), 23170), tmp13);
    int16_t e0 = add(tmp10, tmp13), e3 = sub(tmp10, tmp13), e1 = add(tmp11, tmp12), e2 = sub(tmp11, tmp12);
    int16_t z13 = add(y5, y3), z10 = sub(y5, y3), z11 = add(y1, y7), z12 = sub(y1, y7);
    int16_t o7 = add(z11, z13);
    int16_t o11 = mulhi(shl(sub(z11, z13), 2), 23170);
    int16_t z5 = mulhi(shl(add(z10, z12), 2), 30274);
    int16_t o10 = sub(mulhi(shl(z12, 2), 17734), z5);
    // M(8x, 21407) without the 16-bit wrap of 8x: (x * 21407) >> 13, kept to 16 bits.
    int16_t o12 = add(w16((static_cast<int32_t>(sub(0, z10)) * 21407) >> 13), z5);
    // The odd terms are chained, so o6, o5 and o4 must be computed in this order.
    int16_t o6 = sub(o12, o7), o5 = sub(o11, o6), o4 = add(o10, o5);
    *v[0] = add(e0, o7);
    *v[7] = sub(e0, o7);
    *v[1] = add(e1, o6);
    *v[6] = sub(e1, o6);
    *v[2] = add(e2, o5);
    *v[5] = sub(e2, o5);
    *v[4] = add(e3, o4);
    *v[3] = sub(e3, o4);
}

// ---- SSE2: eight lanes at a time (inlined whole: calls per pass cost more than the pass) ----
inline __m128i mulhiC(__m128i x, int16_t c) { return _mm_mulhi_epi16(x, _mm_set1_epi16(c)); }

// Transposes the 8x8 matrix of 16-bit lanes in three interleave stages (16-, 32- and 64-bit).
// Afterwards lane j of r[i] holds what was lane i of r[j].
__attribute__((always_inline)) inline void transpose8(__m128i r[8]) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Lane-parallel copy of fdctPassScalar: vector k holds input k of eight independent passes.
__attribute__((always_inline)) inline void fdctPassSIMD(__m128i x[8]) {
    __m128i tmp0 = _mm_add_epi16(x[0], x[7]), tmp7 = _mm_sub_epi16(x[0], x[7]);
    __m128i tmp1 = _mm_add_epi16(x[1], x[6]), tmp6 = _mm_sub_epi16(x[1], x[6]);
    __m128i tmp2 = _mm_add_epi16(x[2], x[5]), tmp5 = _mm_sub_epi16(x[2], x[5]);
    __m128i tmp3 = _mm_add_epi16(x[3], x[4]), tmp4 = _mm_sub_epi16(x[3], x[4]);
    __m128i tmp10 = _mm_add_epi16(tmp0, tmp3), tmp13 = _mm_sub_epi16(tmp0, tmp3);
    __m128i tmp11 = _mm_add_epi16(tmp1, tmp2), tmp12 = _mm_sub_epi16(tmp1, tmp2);
    x[0] = _mm_add_epi16(tmp10, tmp11);
    x[4] = _mm_sub_epi16(tmp10, tmp11);
    __m128i z1 = mulhiC(_mm_slli_epi16(_mm_add_epi16(tmp12, tmp13), 1), 23170);
    x[2] = _mm_add_epi16(tmp13, z1);
    x[6] = _mm_sub_epi16(tmp13, z1);
    tmp10 = _mm_add_epi16(tmp4, tmp5);
    tmp11 = _mm_add_epi16(tmp5, tmp6);
    tmp12 = _mm_add_epi16(tmp6, tmp7);
    __m128i z5 = mulhiC(_mm_sub_epi16(tmp10, tmp12), 25080);
    __m128i z2 = _mm_add_epi16(mulhiC(_mm_slli_epi16(tmp10, 1), 17734), z5);
    __m128i z4 = _mm_add_epi16(mulhiC(_mm_slli_epi16(tmp12, 2), 21407), z5);
    __m128i z3 = mulhiC(_mm_slli_epi16(tmp11, 1), 23170);
    __m128i z11 = _mm_add_epi16(tmp7, z3), z13 = _mm_sub_epi16(tmp7, z3);
    x[5] = _mm_add_epi16(z13, z2);
    x[3] = _mm_sub_epi16(z13, z2);
    x[1] = _mm_add_epi16(z11, z4);
    x[7] = _mm_sub_epi16(z11, z4);
}

// Lane-parallel copy of idctPassScalar, with the same order of wrapping operations.
__attribute__((always_inline)) inline void idctPassSIMD(__m128i y[8]) {
    __m128i tmp10 = _mm_add_epi16(y[0], y[4]), tmp11 = _mm_sub_epi16(y[0], y[4]);
    __m128i tmp13 = _mm_add_epi16(y[2], y[6]);
    __m128i tmp12 = _mm_sub_epi16(mulhiC(_mm_slli_epi16(_mm_sub_epi16(y[2], y[6]), 2), 23170), tmp13);
    __m128i e0 = _mm_add_epi16(tmp10, tmp13), e3 = _mm_sub_epi16(tmp10, tmp13);
    __m128i e1 = _mm_add_epi16(tmp11, tmp12), e2 = _mm_sub_epi16(tmp11, tmp12);
    __m128i z13 = _mm_add_epi16(y[5], y[3]), z10 = _mm_sub_epi16(y[5], y[3]);
    __m128i z11 = _mm_add_epi16(y[1], y[7]), z12 = _mm_sub_epi16(y[1], y[7]);
    __m128i o7 = _mm_add_epi16(z11, z13);
    __m128i o11 = mulhiC(_mm_slli_epi16(_mm_sub_epi16(z11, z13), 2), 23170);
    __m128i z5 = mulhiC(_mm_slli_epi16(_mm_add_epi16(z10, z12), 2), 30274);
    __m128i o10 = _mm_sub_epi16(mulhiC(_mm_slli_epi16(z12, 2), 17734), z5);
    // (x * 21407) >> 13 from the full 32-bit product, kept to 16 bits: bits 13..28.
    __m128i nz10 = _mm_sub_epi16(_mm_setzero_si128(), z10);
    __m128i c = _mm_set1_epi16(21407);
    // The low and high 16-bit halves of the 32-bit product together hold every product bit.
    __m128i lo = _mm_mullo_epi16(nz10, c), hi = _mm_mulhi_epi16(nz10, c);
    // hi << 3 brings bits 16..28 down to 3..15 and the logical lo >> 13 brings bits 13..15 down to
    // 0..2. The result equals the scalar w16((x * 21407) >> 13).
    __m128i prod = _mm_or_si128(_mm_slli_epi16(hi, 3), _mm_srli_epi16(lo, 13));
    __m128i o12 = _mm_add_epi16(prod, z5);
    __m128i o6 = _mm_sub_epi16(o12, o7), o5 = _mm_sub_epi16(o11, o6), o4 = _mm_add_epi16(o10, o5);
    y[0] = _mm_add_epi16(e0, o7);
    y[7] = _mm_sub_epi16(e0, o7);
    y[1] = _mm_add_epi16(e1, o6);
    y[6] = _mm_sub_epi16(e1, o6);
    y[2] = _mm_add_epi16(e2, o5);
    y[5] = _mm_sub_epi16(e2, o5);
    y[4] = _mm_add_epi16(e3, o4);
    y[3] = _mm_sub_epi16(e3, o4);
}

// Dequantises with a wrapping 16-bit multiply, then runs the column pass and the row pass. The
// second transpose returns row order before the final shift.
__attribute__((always_inline)) inline void idctRowsSIMD(const int16_t* coef, const int16_t* scaled, __m128i r[8]) {
    for (int i = 0; i < 8; ++i) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * i));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scaled + 8 * i));
        r[i] = _mm_mullo_epi16(c, s);
    }
    idctPassSIMD(r);  // down every column: the lanes are the columns
    transpose8(r);
    idctPassSIMD(r);  // along every row: the lanes are now the rows
    transpose8(r);
    // Arithmetic shift, so -33 becomes -2 (rounded down), matching the scalar >> 5 on a promoted
    // int.
    for (int i = 0; i < 8; ++i) r[i] = _mm_srai_epi16(r[i], 5);
}

// Scalar reference for idctRowsSIMD, with the same order of passes: columns first, then rows.
void idctScalarCore(const int16_t* coef, const int16_t* scaled, int16_t* out) {
    // w16 keeps the low 16 bits of the product, as _mm_mullo_epi16 does.
    for (int k = 0; k < 64; ++k) out[k] = w16(static_cast<int32_t>(coef[k]) * scaled[k]);
    for (int c = 0; c < 8; ++c) {
        int16_t* v[8];
        for (int i = 0; i < 8; ++i) v[i] = &out[8 * i + c];
        idctPassScalar(v);
    }
    for (int r = 0; r < 8; ++r) {
        int16_t* v[8];
        for (int i = 0; i < 8; ++i) v[i] = &out[8 * r + i];
        idctPassScalar(v);
    }
    for (int k = 0; k < 64; ++k) out[k] = static_cast<int16_t>(out[k] >> 5);
}

// Turns a centred transform output into a byte: -200 gives 0, 0 gives 128, 150 gives 255.
inline uint8_t rangeLimit(int32_t f) { return static_cast<uint8_t>(std::min(255, std::max(0, f + 128))); }
inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
}  // namespace

// Forward transform in place, rows then columns, with no scaling or rounding after the passes.
void jpgFDCTScalar(int16_t* block) {
    for (int r = 0; r < 8; ++r) {
        int16_t* v[8];
        for (int i = 0; i < 8; ++i) v[i] = &block[8 * r + i];
        fdctPassScalar(v);
    }
    for (int c = 0; c < 8; ++c) {
        int16_t* v[8];
        for (int i = 0; i < 8; ++i) v[i] = &block[8 * i + c];
        fdctPassScalar(v);
    }
}

namespace {
// Leaves the result in registers so the quantising variant can use it without a store and reload.
__attribute__((always_inline)) inline void fdctBlockSIMD(const int16_t* block, __m128i r[8]) {
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    transpose8(r);      // vector i = column i, lanes = rows
    fdctPassSIMD(r);    // along every row
    transpose8(r);      // back to rows
    fdctPassSIMD(r);    // down every column
}
}  // namespace

void jpgFDCTSIMD(int16_t* block) {
    __m128i r[8];
    fdctBlockSIMD(block, r);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), r[i]);
}

// Integer division truncates toward zero, so -7 / 4 gives -1. Every scaled entry must be nonzero.
void jpgFDCTQuantScalar(int16_t* block, const int32_t* scaled) {
    jpgFDCTScalar(block);
    // The quotient is stored back into the same block, replacing the coefficient.
    for (int k = 0; k < 64; ++k) block[k] = static_cast<int16_t>(static_cast<int32_t>(block[k]) / scaled[k]);
}

// Gives the same quotients as jpgFDCTQuantScalar, using float division on 32-bit lanes.
void jpgFDCTQuantSIMD(int16_t* block, const int32_t* scaled) {
    jpgFDCTSIMD(block);
    // |F| < 2^15 and S >= 1: the correctly rounded float quotient truncates to the integer
    // quotient (an exact quotient stays exact; otherwise the gap to the next integer, at least
    // |q| / 2^15, is far above the float error of |q| / 2^24).
    for (int i = 0; i < 64; i += 8) {
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        // All ones for negative lanes; interleaving it with f sign-extends each 16-bit value to 32
        // bits.
        __m128i sign = _mm_srai_epi16(f, 15);
        __m128i lo = _mm_unpacklo_epi16(f, sign), hi = _mm_unpackhi_epi16(f, sign);
        __m128 s0 = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scaled + i)));
        __m128 s1 = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scaled + i + 4)));
        // The truncating conversion rounds toward zero, which matches C++ integer division.
        __m128i q0 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(lo), s0));
        __m128i q1 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(hi), s1));
        // Saturating pack back to 16 bits; with |F| < 2^15 and S >= 1 no quotient reaches the
        // limits.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_packs_epi32(q0, q1));
    }
}

// Multiplies by precomputed reciprocals instead of dividing, and truncates each product toward
// zero. The float overload is chosen by the type of the table.
void jpgFDCTQuantSIMD(int16_t* block, const float* reciprocal) {
    __m128i r[8];
    fdctBlockSIMD(block, r);
    for (int i = 0; i < 64; i += 8) {
        __m128i f = r[i / 8];
        __m128i sign = _mm_srai_epi16(f, 15);
        __m128i lo = _mm_unpacklo_epi16(f, sign), hi = _mm_unpackhi_epi16(f, sign);
        __m128i q0 = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(lo), _mm_loadu_ps(reciprocal + i)));
        __m128i q1 = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_loadu_ps(reciprocal + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_packs_epi32(q0, q1));
    }
}

void jpgIDCTScalar(const int16_t* coef, const int16_t* scaled, int16_t* out) { idctScalarCore(coef, scaled, out); }

// Writes dequantised, inverse-transformed values before the level shift, so they can lie outside
// 0..255.
void jpgIDCTSIMD(const int16_t* coef, const int16_t* scaled, int16_t* out) {
    __m128i r[8];
    idctRowsSIMD(coef, scaled, r);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), r[i]);
}

// Same samples as jpgIDCTSamplesSIMD, one value at a time through rangeLimit.
void jpgIDCTSamplesScalar(const int16_t* coef, const int16_t* scaled, uint8_t* samples) {
    int16_t out[64];
    idctScalarCore(coef, scaled, out);
    for (int k = 0; k < 64; ++k) samples[k] = rangeLimit(out[k]);
}

void jpgIDCTSamplesSIMD(const int16_t* coef, const int16_t* scaled, uint8_t* samples) {
    __m128i r[8];
    idctRowsSIMD(coef, scaled, r);
    // XOR with 0x80 on a signed byte adds 128 modulo 256; for example -5 (0xFB) becomes 0x7B,
    // which is 123.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (int i = 0; i < 8; i += 2) {
        // Saturate to -128..127, then move to 0..255: clamp(f + 128, 0, 255).
        __m128i packed = _mm_xor_si128(_mm_packs_epi16(r[i], r[i + 1]), bias);
        // Each store writes two rows of 8 samples, so the loop covers all 64 in four steps.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8 * i), packed);
    }
}

void jpgYCbCrToRGB(int y, int cb, int cr, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Fixed-point factors over 128 with the shift rounding down. Example: y=100, cb=128, cr=200
    // gives dcr=72, r = 100 + 12888 >> 7 = 200, g = 100 + (-6480 >> 7) = 100 - 51 = 49, b = 100.
    const int dcb = cb - 128, dcr = cr - 128;
    *r = clamp255(y + ((179 * dcr) >> 7));
    *g = clamp255(y + ((-43 * dcb - 90 * dcr) >> 7));
    *b = clamp255(y + ((227 * dcb) >> 7));
}

// positions[0..2] give the byte offsets of R, G and B inside each output pixel; other bytes of the
// pixel are left untouched.
void jpgPlanarYCbCrToRGBLineScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
                                   int32_t width, int32_t bytesPerPixel, const int32_t positions[4]) {
    const int pr = positions[0], pg = positions[1], pb = positions[2];
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* q = out + static_cast<int64_t>(x) * bytesPerPixel;
        jpgYCbCrToRGB(y[x], cb[x], cr[x], &q[pr], &q[pg], &q[pb]);
    }
}

namespace {
// R, G and B of 16 pixels at x, as bytes. Every product and sum fits 16 bits; the shifts round
// down as the scalar form does.
__attribute__((always_inline)) inline void rgb16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t x,
                                                 __m128i out[3]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i k179 = _mm_set1_epi16(179), k43 = _mm_set1_epi16(-43), k90 = _mm_set1_epi16(-90),
                  k227 = _mm_set1_epi16(227);
    const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    __m128i half[2][3];
    for (int h = 0; h < 2; ++h) {
        // h = 0 widens pixels 0..7 and h = 1 widens pixels 8..15 to 16-bit lanes.
        const __m128i yy = h ? _mm_unpackhi_epi8(vy, zero) : _mm_unpacklo_epi8(vy, zero);
        const __m128i bb = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vb, zero) : _mm_unpacklo_epi8(vb, zero), c128);
        const __m128i rr = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vr, zero) : _mm_unpacklo_epi8(vr, zero), c128);
        // Same formulas as jpgYCbCrToRGB, eight lanes at a time.
        half[h][0] = _mm_add_epi16(yy, _mm_srai_epi16(_mm_mullo_epi16(rr, k179), 7));
        half[h][1] = _mm_add_epi16(yy, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(bb, k43), _mm_mullo_epi16(rr, k90)), 7));
        half[h][2] = _mm_add_epi16(yy, _mm_srai_epi16(_mm_mullo_epi16(bb, k227), 7));
    }
    // The unsigned saturating pack clamps to 0..255 exactly as clamp255 does.
    for (int c = 0; c < 3; ++c) out[c] = _mm_packus_epi16(half[0][c], half[1][c]);
}

// 3-byte pixels: byte shuffles place each channel straight into the three 16-byte stores.
__attribute__((target("ssse3"))) int32_t planarLine3Ssse3(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                          uint8_t* out, int32_t width, const int32_t positions[4]) {
    // Shuffle masks for the three 16-byte stores that cover 16 pixels of 3 bytes each (48 bytes).
    alignas(16) uint8_t masks[3][3][16];  // [store][channel R, G, B][byte]
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int t = 0; t < 16; ++t) {
                const int j = 16 * v + t;
                // Output byte j belongs to pixel j / 3 at slot j % 3. Where that slot is this
                // channel's position, the mask picks source byte j / 3; otherwise 0x80 makes the
                // shuffle write zero. Example: j=17 is pixel 5, slot 2.
                masks[v][c][t] = j % 3 == positions[c] ? static_cast<uint8_t>(j / 3) : 0x80;
            }
    __m128i m[3][3];
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c) m[v][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks[v][c]));
    int32_t x = 0;
    // Only whole groups: the 48 bytes written stay within the line's 3 * width bytes.
    for (; x + 16 <= width; x += 16) {
        __m128i rgb[3];
        rgb16(y, cb, cr, x, rgb);
        uint8_t* o = out + static_cast<int64_t>(x) * 3;
        for (int v = 0; v < 3; ++v) {
            const __m128i packed = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(rgb[0], m[v][0]), _mm_shuffle_epi8(rgb[1], m[v][1])),
                                                _mm_shuffle_epi8(rgb[2], m[v][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * v), packed);
        }
    }
    // The number of pixels converted; the caller converts the rest with the scalar loop.
    return x;
}

// SSE2: pixels widened to 4 bytes, then closed up for 3-byte pixels.
int32_t planarLineSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width,
                       int32_t bytesPerPixel, const int32_t positions[4]) {
    const __m128i zero = _mm_setzero_si128();
    const int pr = positions[0], pg = positions[1], pb = positions[2];
    alignas(16) uint8_t keepMask[16] = {};
    // The positions are three distinct values of 0..3, which sum to 6 minus the unused one. With
    // R, G, B at 0, 1, 2 the kept byte is 3 in every pixel.
    for (int i = 0; i < 16; i += 4) keepMask[i + 6 - pr - pg - pb] = 0xFF;
    const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(keepMask));
    int32_t x = 0;
    // With 3-byte pixels each 16-byte store runs 4 bytes past its pixels, so a group is only
    // done while another pixel follows it.
    const int32_t groupEnd = bytesPerPixel == 4 ? width - 15 : width - 17;
    // Width 33 with 3-byte pixels: groupEnd is 16, so only the group at 0 is done. Its stores end
    // at byte 52 of a 99-byte line.
    for (; x < groupEnd; x += 16) {
        __m128i rgb[3];
        rgb16(y, cb, cr, x, rgb);
        // The unused fourth channel stays zero and fills the spare byte of each widened pixel.
        __m128i chan[4] = {zero, zero, zero, zero};
        chan[pr] = rgb[0];
        chan[pg] = rgb[1];
        chan[pb] = rgb[2];
        const __m128i lo01 = _mm_unpacklo_epi8(chan[0], chan[1]), hi01 = _mm_unpackhi_epi8(chan[0], chan[1]);
        const __m128i lo23 = _mm_unpacklo_epi8(chan[2], chan[3]), hi23 = _mm_unpackhi_epi8(chan[2], chan[3]);
        __m128i px[4] = {_mm_unpacklo_epi16(lo01, lo23), _mm_unpackhi_epi16(lo01, lo23), _mm_unpacklo_epi16(hi01, hi23),
                         _mm_unpackhi_epi16(hi01, hi23)};
        uint8_t* o = out + static_cast<int64_t>(x) * bytesPerPixel;
        if (bytesPerPixel == 4) {
            // Keep the fourth byte of every pixel as it was.
            for (int i = 0; i < 4; ++i) {
                __m128i* dst = reinterpret_cast<__m128i*>(o + 16 * i);
                // Read-modify-write: the bytes selected by keep come from memory and the rest come
                // from the new pixel.
                const __m128i old = _mm_loadu_si128(dst);
                _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(old, keep), _mm_andnot_si128(keep, px[i])));
            }
        } else {
            // Each mask keeps the low three bytes of one 4-byte pixel. The byte shifts of 0 to 3
            // close the gaps into 12 bytes, followed by 4 zero bytes.
            const __m128i m0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0), m1 = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
            const __m128i m2 = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0), m3 = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
            for (int i = 0; i < 4; ++i) {
                const __m128i v = px[i];
                const __m128i packed = _mm_or_si128(
                    _mm_or_si128(_mm_and_si128(v, m0), _mm_srli_si128(_mm_and_si128(v, m1), 1)),
                    _mm_or_si128(_mm_srli_si128(_mm_and_si128(v, m2), 2), _mm_srli_si128(_mm_and_si128(v, m3), 3)));
                // Stores step by 12 bytes, so each one overwrites the 4 zero bytes left by the one
                // before; they must go in increasing i.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12 * i), packed);
            }
        }
    }
    return x;
}
}  // namespace

void jpgPlanarYCbCrToRGBLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width,
                             int32_t bytesPerPixel, const int32_t positions[4]) {
    // The SSSE3 path is only for 3-byte pixels and only when jpgUseSsse3 reports support;
    // otherwise the SSE2 path runs.
    const int32_t x = bytesPerPixel == 3 && jpgUseSsse3() ? planarLine3Ssse3(y, cb, cr, out, width, positions)
                                                          : planarLineSse2(y, cb, cr, out, width, bytesPerPixel, positions);
    // Converts the pixels that the vector path did not finish, from x to width; this covers the
    // whole line when x is 0.
    jpgPlanarYCbCrToRGBLineScalar(y + x, cb + x, cr + x, out + static_cast<int64_t>(x) * bytesPerPixel, width - x,
                                  bytesPerPixel, positions);
}

int32_t jpgConvertYCbCrToRGBSIMD(const uint8_t* source, uint8_t* destination, int32_t precision,
                                 int32_t components, int32_t bytesPerPixel, int32_t channelSeq, int32_t width,
                                 int32_t lines, int32_t sourceStride, int32_t destinationWidth,
                                 int32_t destinationLines, int32_t destinationStride) {
    QXLOG(4, "In\n");
    // Null buffers return -2. Unsupported layouts return -4. Empty sizes return 1 without writing
    // anything.
    if (!source || !destination) {
        QXLOG(1, "Error (!pSrc || !pDst)!!MSGOut: %d\n", -2);
        return -2;
    }
    if (components == 1) {
        if (bytesPerPixel != 1) {
            QXLOG(1, "Error!!MSGOut: %d\n", -4);
            return -4;
        }
        // A single channel is copied line by line, and memmove allows the two buffers to overlap.
        // When source and destination are the same pointer nothing is copied.
        if (source != destination && lines > 0 && destinationLines > 0) {
            const int32_t n = std::min(lines, destinationLines);
            const int32_t len = std::min(sourceStride, destinationStride);
            for (int32_t y = 0; y < n && len > 0; ++y)
                memmove(destination + static_cast<int64_t>(y) * destinationStride,
                        source + static_cast<int64_t>(y) * sourceStride, static_cast<size_t>(len));
        }
        return 1;
    }
    if (components != 3 || (bytesPerPixel != 3 && bytesPerPixel != 4)) {
        QXLOG(1, "Error!!MSGOut: %d\n", -4);
        return -4;
    }
    // A fourth byte would lie outside a 3-byte pixel.
    if (precision != 8 || (bytesPerPixel == 3 && (channelSeq == 2 || channelSeq == 4 || channelSeq == 5))) {
        QXLOG(1, "Error!!MSGOut: %d\n", -4);
        return -4;
    }
    // Reached only with 8-bit precision, three components and a pixel size of 3 or 4.
    if (width <= 0 || lines <= 0 || destinationWidth <= 0 || destinationLines <= 0) return 1;
    int32_t pos[4];
    // Fills pos with the byte offsets of R, G and B for this layout; a result below 1 is passed
    // back unchanged.
    int32_t rc = jpgGetRGBChannelSequence(bytesPerPixel, channelSeq, pos);
    if (rc < 1) return rc;
    const int32_t n = std::min(lines, destinationLines);
    const int32_t w = std::min(width, destinationWidth);
    const int pr = pos[0], pg = pos[1], pb = pos[2];
    // The source always has 3 bytes per pixel. Lines and pixels are walked from the end, so a
    // conversion in a single buffer that widens pixels does not overwrite source bytes before they
    // are read. This holds when destinationStride is at least sourceStride.
    for (int32_t yy = n - 1; yy >= 0; --yy) {
        const uint8_t* src = source + static_cast<int64_t>(yy) * sourceStride;
        uint8_t* dst = destination + static_cast<int64_t>(yy) * destinationStride;
        for (int32_t x = w - 1; x >= 0; --x) {
            const uint8_t* p = src + 3 * x;
            const int y = p[0], cb = p[1], cr = p[2];
            uint8_t r, g, b;
            jpgYCbCrToRGB(y, cb, cr, &r, &g, &b);
            uint8_t* q = dst + bytesPerPixel * x;
            q[pr] = r;
            q[pg] = g;
            q[pb] = b;
        }
    }
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}
