// Stage 15 "Gray 8 to Error Diffusion": weights 7/3/5/1 over 16, no error across edges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "improc/binarization_stages.h"
#include "improc/binary_layout.h"
#include "improc/cpu_features.h"
#include "improc/line_counter_state.h"
#include "improc/stage_params.h"
#include "platform/alloc.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {
struct DiffusionState {
    improc::LineCounterState counter;  // first: shared with ResetLineCounter
    int16_t* store;                    // 2P + 45 entries; the first 2P + 1 are used
    int16_t* lanes;                    // per line of a pair: keep, share, base, value (LaneArrayEntries each)
    bool sse2;                         // the chain's flags allow the SSE2 paths
    bool avx2;                         // and the AVX2 ones
};
static_assert(std::is_standard_layout_v<DiffusionState> && offsetof(DiffusionState, counter) == 0);

// Above this local contrast no error is carried into the pixel.
constexpr int kEdgeContrast = 70;

// What a pixel value v (pixel + carried error) hands on to the pixel to its right, times 7:
// v - 255 when black (v >= 128), v when white, and 0 outside 0 .. 255. Carried errors stay
// within -127 .. 127, so v lies within -127 .. 382. The second half is all 0, for a next pixel
// at an edge, so the edge costs the chain nothing.
constexpr ptrdiff_t kValueBias = 128, kEdgeHalf = 512;

// One line being diffused: where it reads and writes, and its running values.
struct LineRun {
    const uint8_t* row;
    const uint8_t* below;  // the line below; the block's last line takes itself
    const int16_t* read;   // the store half of the line above
    int16_t* write;        // the store half of this line (entry x + 1 for pixel x)
    uint8_t* out;
    int16_t* keep;         // -1, or 0 where an edge stops the error from the left
    int16_t* share;        // 3 * above-right + 5 * above + above-left, 0 at an edge
    int16_t* base;         // share + 16 * (255 - pixel), + 16 * kEdgeHalf before an edge (AVX2 lanes: k)
    int16_t* value;        // per pixel: the pixel and the error carried into it, + kEdgeHalf before an edge
                           // (side-by-side lanes: their result words)
    int left7;             // 7 x the error the pixel to the left stored, 0 at an edge
};

inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }

// Entries per lane array of a line: P and room for the side-by-side lanes' last steps, which
// may read up to 2 x (P / (4 lanes)) + 16 entries past the end.
inline size_t LaneArrayEntries(size_t P) { return P + P / 16 + 32; }

#if defined(__SSE2__)
inline __m128i Bytes8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// Edge marks of pixels x0 .. x1 - 1; they depend on the image alone.
void Edges(const LineRun& L, size_t x0, size_t x1, size_t P, bool sse2) {
    size_t x = x0;
#if defined(__SSE2__)
    // Sixteen pixels that are not the line's last. Byte sums saturate at 255, above the limit,
    // so they cross it exactly where the true sums do.
    const __m128i limit = _mm_set1_epi8(kEdgeContrast), zero = _mm_setzero_si128();
    auto absdiff = [](__m128i p, __m128i q) { return _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p)); };
    auto bytes16 = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; sse2 && x + 16 <= x1 && x + 17 <= P; x += 16) {
        const __m128i c = bytes16(L.row + x), r = bytes16(L.row + x + 1);
        const __m128i b = bytes16(L.below + x), rb = bytes16(L.below + x + 1);
        const __m128i sum = _mm_adds_epu8(_mm_adds_epu8(absdiff(c, b), absdiff(c, r)),
                                          _mm_adds_epu8(absdiff(rb, b), absdiff(rb, r)));
        const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(sum, limit), zero);
        Store8(L.keep + x, _mm_unpacklo_epi8(keep, keep));
        Store8(L.keep + x + 8, _mm_unpackhi_epi8(keep, keep));
    }
#else
    (void)sse2;
#endif
    for (; x < x1; ++x) {
        const size_t xr = (x == P - 1) ? x : x + 1;
        const int sum = AbsDiff(L.row[x], L.below[x]) + AbsDiff(L.row[x], L.row[xr]) +
                        AbsDiff(L.below[xr], L.below[x]) + AbsDiff(L.below[xr], L.row[xr]);
        L.keep[x] = static_cast<int16_t>(sum > kEdgeContrast ? 0 : -1);
    }
}

#if defined(__SSE2__)
// Share and base of pixels x .. x + 7, none of them the line's last.
inline __attribute__((always_inline)) void SharesEight(const LineRun& L, size_t x, __m128i& share, __m128i& base) {
    const int16_t* E = L.read;
    const __m128i aL = Load8(E + x), a = Load8(E + x + 1), aR = Load8(E + x + 2);
    share = _mm_and_si128(Load8(L.keep + x), _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(aR, _mm_slli_epi16(aR, 1)),
                                                                         _mm_add_epi16(a, _mm_slli_epi16(a, 2))),
                                                           aL));
    const __m128i c = _mm_unpacklo_epi8(_mm_xor_si128(Bytes8(L.row + x), _mm_set1_epi8(-1)), _mm_setzero_si128());
    const __m128i edgeNext = _mm_andnot_si128(Load8(L.keep + x + 1), _mm_set1_epi16(16 * kEdgeHalf));
    base = _mm_add_epi16(_mm_add_epi16(share, _mm_slli_epi16(c, 4)), edgeNext);
}
#endif

// The shares from the line above of pixels x0 .. x1 - 1, which read it up to entry x1 + 1.
inline __attribute__((always_inline)) void Shares(const LineRun& L, size_t x0, size_t x1, size_t P, bool sse2) {
    const int16_t* E = L.read;
    size_t x = x0;
#if defined(__SSE2__)
    for (; sse2 && x + 8 <= x1 && x + 9 <= P; x += 8) {
        __m128i share, base;
        SharesEight(L, x, share, base);
        Store8(L.share + x, share);
        Store8(L.base + x, base);
    }
#else
    (void)sse2;
#endif
    for (; x < x1; ++x) {
        const bool last = (x == P - 1);
        const int above = last ? E[x] : E[x + 1];
        const int aboveRight = last ? E[x] : E[x + 2];
        const int share = L.keep[x] & (3 * aboveRight + 5 * above + E[x]);
        L.share[x] = static_cast<int16_t>(share);
        const bool edgeNext = !last && L.keep[x + 1] == 0;
        L.base[x] = static_cast<int16_t>(share + 16 * (255 - L.row[x]) + (edgeNext ? 16 * kEdgeHalf : 0));
    }
}

struct NextTable {
    int32_t times7[2 * kEdgeHalf];
    constexpr NextTable() : times7() {
        for (int i = 0; i < kEdgeHalf; ++i) {
            const int v = i - int(kValueBias);
            times7[i] = (v < 0 || v > 255) ? 0 : 7 * (v >= 128 ? v - 255 : v);
        }
    }
};
constexpr NextTable kNext;

// The serial part of one pixel. The chain carries 7 x the stored error (0 at an edge) and adds
// the pixel before the division, as 16 c is a multiple of 16; t / 16 toward zero is the
// rounded-up or the rounded-down quotient, picked by t's sign beside the shifts; the clamp is
// a look-up, whose zero half the base picks before an edge. Little else waits on the pixel to
// the left.
inline __attribute__((always_inline)) int DiffusePixel(ptrdiff_t& left7, ptrdiff_t share, ptrdiff_t base) {
    const ptrdiff_t u = left7 + base;
#if defined(__x86_64__)
    // A conditional move picks the quotient: as a branch it would be taken at random.
    ptrdiff_t v = u >> 4;
    const ptrdiff_t up = (u + 15) >> 4, t = left7 + share;
    asm("test %[t], %[t]\n\tcmovs %[up], %[v]" : [v] "+r"(v) : [up] "r"(up), [t] "r"(t) : "cc");
#else
    const ptrdiff_t v = (left7 + share < 0) ? (u + 15) >> 4 : u >> 4;
#endif
    left7 = kNext.times7[v + kValueBias];
    return static_cast<int>(v);
}

// The serial part of pixels x0 .. x1 - 1 of one line.
void DiffuseRun(LineRun& L, size_t x0, size_t x1) {
    ptrdiff_t left7 = L.left7;
    for (size_t x = x0; x < x1; ++x) L.value[x] = static_cast<int16_t>(DiffusePixel(left7, L.share[x], L.base[x]));
    L.left7 = static_cast<int>(left7);
}

// The serial part of eight pixels of each of two independent chains (two lines, or the two
// halves of one), so that the processor overlaps them.
inline void DiffuseTwoBytes(LineRun& a, size_t xa, LineRun& b, size_t xb) {
    ptrdiff_t la7 = a.left7, lb7 = b.left7;
    const int16_t* __restrict sa = a.share + xa;
    const int16_t* __restrict sb = b.share + xb;
    const int16_t* __restrict ca = a.base + xa;
    const int16_t* __restrict cb = b.base + xb;
    int16_t* __restrict va = a.value + xa;
    int16_t* __restrict vb = b.value + xb;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        va[i] = static_cast<int16_t>(DiffusePixel(la7, sa[i], ca[i]));
        vb[i] = static_cast<int16_t>(DiffusePixel(lb7, sb[i], cb[i]));
    }
    a.left7 = static_cast<int>(la7);
    b.left7 = static_cast<int>(lb7);
}

// The stored errors and output bits of pixels x0 .. x1 - 1, from their values; x0 starts a
// byte. Pixels past the last one of a partial byte stay black.
inline __attribute__((always_inline)) void Emit(const LineRun& L, size_t x0, size_t x1, bool sse2) {
    // Locals: the byte stores could otherwise change the run's pointers.
    const int16_t* const value = L.value;
    int16_t* const write = L.write;
    uint8_t* const out = L.out;
    size_t x = x0;
#if defined(__SSE2__)
    const __m128i hi = _mm_set1_epi16(127), top = _mm_set1_epi16(255), low = _mm_set1_epi16(-1);
    const __m128i edge = _mm_set1_epi16(kEdgeHalf - kValueBias - 1);
    for (; sse2 && x + 8 <= x1; x += 8) {
        const __m128i biased = Load8(value + x);
        const __m128i v = _mm_sub_epi16(biased, _mm_and_si128(_mm_cmpgt_epi16(biased, edge), _mm_set1_epi16(kEdgeHalf)));
        const __m128i black = _mm_cmpgt_epi16(v, hi);
        const __m128i inRange = _mm_andnot_si128(_mm_cmpgt_epi16(v, top), _mm_cmpgt_epi16(v, low));
        Store8(write + x + 1, _mm_and_si128(_mm_sub_epi16(v, _mm_and_si128(black, top)), inRange));
        // The first pixel is the byte's high bit.
        const __m128i reversed = _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_shufflehi_epi16(black, 0x1B), 0x1B), 0x4E);
        out[x / 8] = static_cast<uint8_t>(_mm_movemask_epi8(_mm_packs_epi16(reversed, reversed)));
    }
#else
    (void)sse2;
#endif
    unsigned bits = 0;
    for (; x < x1; ++x) {
        const int v = value[x] - (value[x] >= kEdgeHalf - kValueBias ? kEdgeHalf : 0);
        const bool black = v >= 128;
        write[x + 1] = static_cast<int16_t>((v < 0 || v > 255) ? 0 : black ? v - 255 : v);
        bits = (bits << 1) | unsigned(black);
        if (x % 8 == 7) out[x / 8] = static_cast<uint8_t>(bits);
    }
    if (const size_t rest = x1 % 8) out[x1 / 8] = static_cast<uint8_t>((bits << (8 - rest)) | (0xFFu >> rest));
}

// Pixels x0 .. x1 - 1 of a line whose shares are ready.
void DiffuseLine(LineRun& L, size_t x0, size_t x1, bool sse2) {
    DiffuseRun(L, x0, x1);
    Emit(L, x0, x1, sse2);
}

// A line that runs alone: an edge near its middle carries no error in from the left, so the
// halves before and after it are two independent chains that run together. Same bits.
void DiffuseLoneLine(LineRun& L, size_t P, bool sse2) {
    constexpr size_t kSearch = 256;
    size_t m = P / 2;
    while (m < P && m < P / 2 + kSearch && L.keep[m] != 0) ++m;
    if (P < 64 || m >= P || L.keep[m] != 0) {
        DiffuseLine(L, 0, P, sse2);
        return;
    }
    LineRun second = L;
    second.left7 = 0;
    const size_t steps = std::min(m, P - m) / 8;
    for (size_t k = 0; k < steps; ++k) DiffuseTwoBytes(L, 8 * k, second, m + 8 * k);
    DiffuseRun(L, 8 * steps, m);
    DiffuseRun(second, m + 8 * steps, P);
    Emit(L, 0, P, sse2);
}

#if defined(__SSE2__)
// A line of many edges splits into chains, each starting at an edge (a pixel that no error
// reaches); the 16-bit lanes of two vector registers carry them side by side: kSimdLanes with
// SSE2, kWideLanes with AVX2.
constexpr size_t kLaneRegs = 2, kSimdLanes = 8 * kLaneRegs, kWideLanes = 16 * kLaneRegs;

// The first pixels of `lanes` lanes, starts[0 .. lanes] with starts[lanes] = P; false when a
// split finds no edge near it, or the lanes would be short.
bool SimdLaneStarts(const LineRun& L, size_t P, size_t lanes, size_t* starts) {
    if (P < 48 * lanes) return false;
    const size_t search = P / (4 * lanes);
    starts[0] = 0;
    // Eight marks at a time; the arrays hold the room read past the limit.
    for (size_t j = 1; j < lanes; ++j) {
        size_t x = j * P / lanes;
        const size_t limit = x + search;
        for (; x < limit; x += 8) {
            const unsigned edges = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(Load8(L.keep + x), _mm_setzero_si128())));
            if (edges != 0) {
                x += static_cast<size_t>(__builtin_ctz(edges)) / 2;
                break;
            }
        }
        if (x >= limit) return false;
        starts[j] = x;
    }
    starts[lanes] = P;
    return true;
}

// Rows become columns: r[k] lane j <- r[j] lane k.
inline void Transpose8x8(__m128i* r) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One pixel of eight chains: DiffusePixel in 16-bit lanes, the look-up worked out. Gives
// what Emit makes of the value as one word: the stored error, + 256 when the pixel is black.
// A black pixel stores an error of -127 .. 0 and a white one 0 .. 127, so the word's low byte
// is the error and the word is above 128 exactly for black.
inline __m128i DiffuseEight(__m128i& left7, __m128i share, __m128i base) {
    const __m128i t = _mm_add_epi16(left7, share);
    const __m128i u = _mm_add_epi16(_mm_add_epi16(left7, base), _mm_and_si128(_mm_srai_epi16(t, 15), _mm_set1_epi16(15)));
    const __m128i biased = _mm_srai_epi16(u, 4);
    const __m128i edgeNext = _mm_cmpgt_epi16(biased, _mm_set1_epi16(kEdgeHalf - kValueBias - 1));
    const __m128i v = _mm_sub_epi16(biased, _mm_and_si128(edgeNext, _mm_set1_epi16(kEdgeHalf)));
    const __m128i black = _mm_cmpgt_epi16(v, _mm_set1_epi16(127));
    const __m128i inRange = _mm_cmpeq_epi16(_mm_srli_epi16(v, 8), _mm_setzero_si128());
    const __m128i e = _mm_and_si128(_mm_sub_epi16(v, _mm_and_si128(black, _mm_set1_epi16(255))), inRange);
    const __m128i carried = _mm_andnot_si128(edgeNext, e);
    left7 = _mm_sub_epi16(_mm_slli_epi16(carried, 3), carried);
    return _mm_add_epi16(e, _mm_and_si128(black, _mm_set1_epi16(256)));
}

struct ReversedBits {
    uint8_t of[256];
    constexpr ReversedBits() : of() {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k) of[b] |= static_cast<uint8_t>(((b >> k) & 1) << (7 - k));
    }
};
constexpr ReversedBits kReversed;

// Stored errors and output bits of a line from its pixels' words (DiffuseEight's results in
// pixel order).
void EmitWords(const int16_t* words, size_t P, int16_t* write, uint8_t* out) {
    size_t x = 0;
    for (; x + 16 <= P; x += 16) {
        const __m128i w0 = Load8(words + x), w1 = Load8(words + x + 8);
        Store8(write + x + 1, _mm_srai_epi16(_mm_slli_epi16(w0, 8), 8));
        Store8(write + x + 9, _mm_srai_epi16(_mm_slli_epi16(w1, 8), 8));
        const __m128i over = _mm_set1_epi16(128);
        const unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(w0, over), _mm_cmpgt_epi16(w1, over))));
        out[x / 8] = kReversed.of[m & 0xFF];
        out[x / 8 + 1] = kReversed.of[m >> 8];
    }
    unsigned bits = 0;
    for (; x < P; ++x) {
        write[x + 1] = static_cast<int8_t>(words[x] & 0xFF);
        bits = (bits << 1) | unsigned(words[x] > 128);
        if (x % 8 == 7) out[x / 8] = static_cast<uint8_t>(bits);
    }
    if (const size_t rest = P % 8) out[P / 8] = static_cast<uint8_t>((bits << (8 - rest)) | (0xFFu >> rest));
}

// Lanes store their words whole, eight at a time, each in its own stretch of `spare`: the
// longest lane rounded up to eight apart. Then they are put in pixel order into `words`, the
// last eight of a lane copied ending at its end. The spare room (the second line's four lane
// arrays) holds P + P / 4 + 9 x lanes entries, the most the stretches take.
inline size_t LaneStride(size_t longest) { return (longest + 7) & ~size_t(7); }

void GatherLaneWords(const int16_t* spare, size_t stride, const size_t* starts, size_t lanes, int16_t* words) {
    for (size_t l = 0; l < lanes; ++l) {
        const int16_t* from = spare + l * stride;
        int16_t* to = words + starts[l];
        const size_t length = starts[l + 1] - starts[l];
        size_t x = 0;
        for (; x + 8 <= length; x += 8) Store8(to + x, Load8(from + x));
        if (x < length) Store8(to + length - 8, Load8(from + length - 8));
    }
}

// A whole line split at `starts`, after its edges: eight pixels of every lane at a time,
// turned so that a register holds one pixel of eight lanes. The lanes step together over the
// length of the longest; a lane that has ended goes on over the next one's pixels, which only
// its own register lane sees, into its own stretch of `spare`. The arrays hold the room it reads.
void DiffuseSimdLanes(LineRun& L, const size_t* starts, size_t P, int16_t* spare) {
    size_t longest = 0;
    for (size_t j = 0; j < kSimdLanes; ++j) longest = std::max(longest, starts[j + 1] - starts[j]);
    const size_t stride = LaneStride(longest);
    Shares(L, 0, P, P, true);
    __m128i left[kLaneRegs];
    for (size_t g = 0; g < kLaneRegs; ++g) left[g] = _mm_setzero_si128();
    left[0] = _mm_insert_epi16(left[0], L.left7, 0);
    // Lane l's arrays start at offset starts[l]: share, base, words.
    const int16_t* share[kSimdLanes];
    const int16_t* base[kSimdLanes];
    int16_t* words[kSimdLanes];
    for (size_t l = 0; l < kSimdLanes; ++l) {
        share[l] = L.share + starts[l];
        base[l] = L.base + starts[l];
        words[l] = spare + l * stride;
    }
    for (size_t at = 0; at < longest; at += 8) {
        __m128i sh[kLaneRegs][8], ba[kLaneRegs][8];
        for (size_t g = 0; g < kLaneRegs; ++g) {
            for (size_t j = 0; j < 8; ++j) {
                sh[g][j] = Load8(share[8 * g + j] + at);
                ba[g][j] = Load8(base[8 * g + j] + at);
            }
            Transpose8x8(sh[g]);
            Transpose8x8(ba[g]);
        }
        for (size_t i = 0; i < 8; ++i)
            for (size_t g = 0; g < kLaneRegs; ++g) sh[g][i] = DiffuseEight(left[g], sh[g][i], ba[g][i]);
        for (size_t g = 0; g < kLaneRegs; ++g) {
            Transpose8x8(sh[g]);
            for (size_t j = 0; j < 8; ++j) Store8(words[8 * g + j] + at, sh[g][j]);
        }
    }
    GatherLaneWords(spare, stride, starts, kSimdLanes, L.value);
    EmitWords(L.value, P, L.write, L.out);
}

// The same with 256-bit registers, where the chain's flags allow AVX2.
#define RZ_AVX2 __attribute__((target("avx2")))

RZ_AVX2 inline __m256i Load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
RZ_AVX2 inline __m256i LoadTwo(const int16_t* low, const int16_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(low)), Load8(high), 1);
}

RZ_AVX2 inline __m256i AbsDiff32(__m256i p, __m256i q) {
    return _mm256_or_si256(_mm256_subs_epu8(p, q), _mm256_subs_epu8(q, p));
}
RZ_AVX2 inline __m256i Bytes32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Edge marks of the whole line, 32 pixels at a time.
RZ_AVX2 void EdgesWide(const LineRun& L, size_t P) {
    const __m256i limit = _mm256_set1_epi8(kEdgeContrast), zero = _mm256_setzero_si256();
    size_t x = 0;
    for (; x + 33 <= P; x += 32) {
        const __m256i c = Bytes32(L.row + x), r = Bytes32(L.row + x + 1);
        const __m256i b = Bytes32(L.below + x), rb = Bytes32(L.below + x + 1);
        const __m256i sum = _mm256_adds_epu8(_mm256_adds_epu8(AbsDiff32(c, b), AbsDiff32(c, r)),
                                             _mm256_adds_epu8(AbsDiff32(rb, b), AbsDiff32(rb, r)));
        // Quarters 0 2 1 3, so that the in-lane widening keeps pixel order.
        const __m256i keep = _mm256_permute4x64_epi64(_mm256_cmpeq_epi8(_mm256_subs_epu8(sum, limit), zero), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(L.keep + x), _mm256_unpacklo_epi8(keep, keep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(L.keep + x + 16), _mm256_unpackhi_epi8(keep, keep));
    }
    Edges(L, x, P, P, true);
}

// Shares of the whole line and, in place of the bases, k = c | 0x8000 before an edge (c the
// inverted pixel), sixteen pixels at a time.
RZ_AVX2 void SharesWide(const LineRun& L, size_t P) {
    const int16_t* E = L.read;
    const int16_t* const keep = L.keep;
    const uint8_t* const row = L.row;
    int16_t* const share = L.share;
    int16_t* const k = L.base;
    const __m256i top = _mm256_set1_epi16(-0x8000);
    size_t x = 0;
    for (; x + 17 <= P; x += 16) {
        const __m256i aL = Load16(E + x), a = Load16(E + x + 1), aR = Load16(E + x + 2);
        const __m256i sh = _mm256_and_si256(Load16(keep + x),
                                            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(aR, _mm256_slli_epi16(aR, 1)),
                                                                              _mm256_add_epi16(a, _mm256_slli_epi16(a, 2))),
                                                             aL));
        const __m256i c = _mm256_cvtepu8_epi16(
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), _mm_set1_epi8(-1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(share + x), sh);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + x), _mm256_or_si256(c, _mm256_andnot_si256(Load16(keep + x + 1), top)));
    }
    Shares(L, x, P, P, true);
    for (; x < P; ++x) {
        const int c = 255 - row[x];
        const bool edgeNext = x + 1 < P && keep[x + 1] == 0;
        k[x] = static_cast<int16_t>(edgeNext ? c - 0x8000 : c);
    }
}

RZ_AVX2 inline void Transpose8x8(__m256i* r) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4), r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5), r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6), r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7), r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// DiffuseEight on sixteen chains, from the share and k = the inverted pixel c, with the top
// bit set before an edge: v = trunc((left7 + share) / 16) + c directly.
RZ_AVX2 inline __m256i DiffuseSixteen(__m256i& left7, __m256i share, __m256i k) {
    const __m256i t = _mm256_add_epi16(left7, share);
    const __m256i quotient = _mm256_sign_epi16(_mm256_srli_epi16(_mm256_abs_epi16(t), 4), t);
    const __m256i v = _mm256_add_epi16(quotient, _mm256_and_si256(k, _mm256_set1_epi16(0x7FFF)));
    const __m256i black = _mm256_cmpgt_epi16(v, _mm256_set1_epi16(127));
    const __m256i white = _mm256_max_epi16(v, _mm256_setzero_si256());
    const __m256i dark = _mm256_min_epi16(_mm256_sub_epi16(v, _mm256_set1_epi16(255)), _mm256_setzero_si256());
    const __m256i e = _mm256_blendv_epi8(white, dark, black);
    const __m256i carried = _mm256_andnot_si256(_mm256_srai_epi16(k, 15), e);
    left7 = _mm256_sub_epi16(_mm256_slli_epi16(carried, 3), carried);
    return _mm256_add_epi16(e, _mm256_and_si256(black, _mm256_set1_epi16(256)));
}

RZ_AVX2 void EmitWordsWide(const int16_t* words, size_t P, int16_t* write, uint8_t* out) {
    const __m256i over = _mm256_set1_epi16(128);
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    size_t x = 0;
    for (; x + 32 <= P; x += 32) {
        const __m256i w0 = Load16(words + x), w1 = Load16(words + x + 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(write + x + 1), _mm256_srai_epi16(_mm256_slli_epi16(w0, 8), 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(write + x + 17), _mm256_srai_epi16(_mm256_slli_epi16(w1, 8), 8));
        // The pack works in halves: quarters 0 2 1 3 put the marks back in pixel order; then
        // each byte's eight are reversed, as the first pixel is the high bit.
        const __m256i marks = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(_mm256_cmpgt_epi16(w0, over), _mm256_cmpgt_epi16(w1, over)), 0xD8);
        const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(marks, reverse)));
        std::memcpy(out + x / 8, &m, 4);
    }
    EmitWords(words + x, P - x, write + x, out + x / 8);
}

// DiffuseSimdLanes with sixteen lanes to a register: lane 16g + j in the low half of group
// g's registers, lane 16g + 8 + j in the high half.
RZ_AVX2 void DiffuseWideLanes(LineRun& L, const size_t* starts, size_t P, int16_t* spare) {
    size_t longest = 0;
    for (size_t j = 0; j < kWideLanes; ++j) longest = std::max(longest, starts[j + 1] - starts[j]);
    const size_t stride = LaneStride(longest);
    SharesWide(L, P);
    __m256i left[kLaneRegs];
    for (size_t g = 0; g < kLaneRegs; ++g) left[g] = _mm256_setzero_si256();
    left[0] = _mm256_setr_epi16(static_cast<int16_t>(L.left7), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Lane l's arrays start at offset starts[l]: share, base, words.
    const int16_t* share[kWideLanes];
    const int16_t* base[kWideLanes];
    int16_t* words[kWideLanes];
    for (size_t l = 0; l < kWideLanes; ++l) {
        share[l] = L.share + starts[l];
        base[l] = L.base + starts[l];
        words[l] = spare + l * stride;
    }
    for (size_t at = 0; at < longest; at += 8) {
        __m256i sh[kLaneRegs][8], ba[kLaneRegs][8];
        for (size_t g = 0; g < kLaneRegs; ++g) {
            for (size_t j = 0; j < 8; ++j) {
                const size_t la = 16 * g + j, lb = la + 8;
                sh[g][j] = LoadTwo(share[la] + at, share[lb] + at);
                ba[g][j] = LoadTwo(base[la] + at, base[lb] + at);
            }
            Transpose8x8(sh[g]);
            Transpose8x8(ba[g]);
        }
        for (size_t i = 0; i < 8; ++i)
            for (size_t g = 0; g < kLaneRegs; ++g) sh[g][i] = DiffuseSixteen(left[g], sh[g][i], ba[g][i]);
        for (size_t g = 0; g < kLaneRegs; ++g) {
            Transpose8x8(sh[g]);
            for (size_t j = 0; j < 8; ++j) {
                const size_t la = 16 * g + j, lb = la + 8;
                Store8(words[la] + at, _mm256_castsi256_si128(sh[g][j]));
                Store8(words[lb] + at, _mm256_extracti128_si256(sh[g][j], 1));
            }
        }
    }
    GatherLaneWords(spare, stride, starts, kWideLanes, L.value);
    EmitWordsWide(L.value, P, L.write, L.out);
}
#endif
}  // namespace

void Gray8ToErrorDiffusionInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<PixelParam>(stage);
    size_t entries = 0;
    if (p.Pixel == 0 || !improc::MulWithin(2, p.Pixel, kMaxStageBlockBytes / 4, &entries)) {
        improc::RefuseStage(stage, "error diffusion pixels per line out of range");
        return;
    }
    entries += 45;
    DiffusionState* s = improc::NewStageState<DiffusionState>(stage);
    if (!s) return;
    s->store = static_cast<int16_t*>(platform::AllocZero(entries * sizeof(int16_t)));
    s->lanes = static_cast<int16_t*>(platform::AllocZero(8 * LaneArrayEntries(p.Pixel) * sizeof(int16_t)));
    if (!s->store || !s->lanes) stage->lError = RZ_ERR_NO_MEMORY;
    s->sse2 = (stage->dwCpuFlags & improc::kCpuSse2) != 0;
    s->avx2 = (stage->dwCpuFlags & improc::kCpuAvx2) != 0;
}

void Gray8ToErrorDiffusionRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<DiffusionState>(stage)) {
        platform::Free(s->store);
        platform::Free(s->lanes);
        s->store = nullptr;
        s->lanes = nullptr;
    }
}

void Gray8ToErrorDiffusionProcess(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<PixelParam>(stage).Pixel;
    DiffusionState* s = improc::StageState<DiffusionState>(stage);
    const improc::BinaryLayout l = improc::BinaryLayoutFor(stage->dwInSize, P);
    if (!improc::PrepareBinaryOutput(stage, l)) return;
    int16_t* E = s->store;
    if (s->counter.lineCounter == 0) {
        for (size_t i = 0; i < 2 * P; ++i) E[i] = -1;
    }
    auto lineAt = [&](size_t li, size_t slot) {
        const size_t n = s->counter.lineCounter + li;
        // The two halves of the store take turns; E[P] belongs to both.
        const size_t W = (n % 2 == 0) ? P : 0;
        const size_t R = (n % 2 == 0) ? 0 : P;
        const uint8_t* row = stage->pIn + li * P;
        const uint8_t* below = (li + 1 < l.lines) ? row + P : row;
        const size_t S = LaneArrayEntries(P);
        int16_t* lanes = s->lanes + slot * 4 * S;
        return LineRun{row, below, E + R, E + W, stage->pOut + li * l.lineBytes,
                       lanes, lanes + S, lanes + 2 * S, lanes + 3 * S, 7 * E[W]};
    };
    for (size_t li = 0; li < l.lines;) {
        LineRun a = lineAt(li, 0);
#if defined(__SSE2__)
        if (s->avx2)
            EdgesWide(a, P);
        else
#endif
            Edges(a, 0, P, P, s->sse2);
        a.left7 &= a.keep[0];
#if defined(__SSE2__)
        size_t starts[kWideLanes + 1];
        if (s->avx2 && SimdLaneStarts(a, P, kWideLanes, starts)) {
            DiffuseWideLanes(a, starts, P, s->lanes + 4 * LaneArrayEntries(P));
            ++li;
            continue;
        }
        if (s->sse2 && SimdLaneStarts(a, P, kSimdLanes, starts)) {
            DiffuseSimdLanes(a, starts, P, s->lanes + 4 * LaneArrayEntries(P));
            ++li;
            continue;
        }
#endif
        Shares(a, 0, P, P, s->sse2);
        if ((s->counter.lineCounter + li) % 2 != 0 || li + 1 == l.lines) {
            DiffuseLoneLine(a, P, s->sse2);
            ++li;
            continue;
        }
        // A line that writes the upper half, and the next one, which starts from E[0] and
        // reads what this line stored up to one pixel ahead: that one runs two bytes behind,
        // so the two serial chains overlap in the processor. (A line after the pair waits for
        // E[P], the last entry the pair writes, so no third line can join.)
        LineRun b = lineAt(li + 1, 1);
        Edges(b, 0, P, P, s->sse2);
        b.left7 &= b.keep[0];
        // Bytes that hold no line's last pixel.
        const size_t inner = (P - 1) / 8;
        // Line b runs kLag bytes behind; values, errors and shares are each worked out a byte
        // after they are stored, so that the wide loads do not wait on the narrow stores.
        constexpr size_t kLag = 4;
        if (inner <= kLag) {
            DiffuseLine(a, 0, P, s->sse2);
            Shares(b, 0, P, P, s->sse2);
            DiffuseLine(b, 0, P, s->sse2);
        } else {
            DiffuseRun(a, 0, 8 * kLag);
            Emit(a, 0, 8 * (kLag - 1), s->sse2);
            Shares(b, 0, 8, P, s->sse2);
            for (size_t k = kLag; k < inner; ++k) {
                const size_t kb = k - kLag;
                DiffuseTwoBytes(a, 8 * k, b, 8 * kb);
                Emit(a, 8 * (k - 1), 8 * k, s->sse2);
                if (kb > 0) Emit(b, 8 * (kb - 1), 8 * kb, s->sse2);
                Shares(b, 8 * (kb + 1), 8 * (kb + 2), P, s->sse2);
            }
            DiffuseRun(a, 8 * inner, P);
            Emit(a, 8 * (inner - 1), P, s->sse2);
            Shares(b, 8 * (inner - kLag + 1), P, P, s->sse2);
            DiffuseRun(b, 8 * (inner - kLag), P);
            Emit(b, 8 * (inner - kLag - 1), P, s->sse2);
        }
        li += 2;
    }
    s->counter.lineCounter += static_cast<uint32_t>(l.lines);
    stage->dwOutSize = static_cast<uint32_t>(l.outSize);
}
