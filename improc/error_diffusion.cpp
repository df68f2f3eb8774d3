// Stage 15 "Gray 8 to Error Diffusion": weights 7/3/5/1 over 16, no error across edges.
#include <cstddef>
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
#include <emmintrin.h>
#endif

namespace {
struct DiffusionState {
    improc::LineCounterState counter;  // first: shared with ResetLineCounter
    int16_t* store;                    // 2P + 45 entries; the first 2P + 1 are used
    int16_t* lanes;                    // per pixel of each line of a pair: keep, share, base, value
    bool sse2;                         // the chain's flags allow the SSE2 shares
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
    int16_t* base;         // share + 16 * (255 - pixel), + 16 * kEdgeHalf before an edge
    int16_t* value;        // per pixel: the pixel and the error carried into it, + kEdgeHalf before an edge
    int left7;             // 7 x the error the pixel to the left stored, 0 at an edge
};

inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }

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

// The shares from the line above of pixels x0 .. x1 - 1, which read it up to entry x1 + 1.
inline __attribute__((always_inline)) void Shares(const LineRun& L, size_t x0, size_t x1, size_t P, bool sse2) {
    const int16_t* E = L.read;
    size_t x = x0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; sse2 && x + 8 <= x1 && x + 9 <= P; x += 8) {
        const __m128i aL = Load8(E + x), a = Load8(E + x + 1), aR = Load8(E + x + 2);
        const __m128i share = _mm_and_si128(Load8(L.keep + x),
                                            _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(aR, _mm_slli_epi16(aR, 1)),
                                                                        _mm_add_epi16(a, _mm_slli_epi16(a, 2))),
                                                          aL));
        const __m128i c = _mm_unpacklo_epi8(_mm_xor_si128(Bytes8(L.row + x), _mm_set1_epi8(-1)), zero);
        const __m128i edgeNext = _mm_andnot_si128(Load8(L.keep + x + 1), _mm_set1_epi16(16 * kEdgeHalf));
        Store8(L.share + x, share);
        Store8(L.base + x, _mm_add_epi16(_mm_add_epi16(share, _mm_slli_epi16(c, 4)), edgeNext));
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
    const ptrdiff_t v = (left7 + share < 0) ? (u + 15) >> 4 : u >> 4;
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
    size_t x = x0;
#if defined(__SSE2__)
    const __m128i hi = _mm_set1_epi16(127), top = _mm_set1_epi16(255), low = _mm_set1_epi16(-1);
    const __m128i edge = _mm_set1_epi16(kEdgeHalf - kValueBias - 1);
    for (; sse2 && x + 8 <= x1; x += 8) {
        const __m128i biased = Load8(L.value + x);
        const __m128i v = _mm_sub_epi16(biased, _mm_and_si128(_mm_cmpgt_epi16(biased, edge), _mm_set1_epi16(kEdgeHalf)));
        const __m128i black = _mm_cmpgt_epi16(v, hi);
        const __m128i inRange = _mm_andnot_si128(_mm_cmpgt_epi16(v, top), _mm_cmpgt_epi16(v, low));
        Store8(L.write + x + 1, _mm_and_si128(_mm_sub_epi16(v, _mm_and_si128(black, top)), inRange));
        // The first pixel is the byte's high bit.
        const __m128i reversed = _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_shufflehi_epi16(black, 0x1B), 0x1B), 0x4E);
        L.out[x / 8] = static_cast<uint8_t>(_mm_movemask_epi8(_mm_packs_epi16(reversed, reversed)));
    }
#else
    (void)sse2;
#endif
    unsigned bits = 0;
    for (; x < x1; ++x) {
        const int v = L.value[x] - (L.value[x] >= kEdgeHalf - kValueBias ? kEdgeHalf : 0);
        const bool black = v >= 128;
        L.write[x + 1] = static_cast<int16_t>((v < 0 || v > 255) ? 0 : black ? v - 255 : v);
        bits = (bits << 1) | unsigned(black);
        if (x % 8 == 7) L.out[x / 8] = static_cast<uint8_t>(bits);
    }
    if (const size_t rest = x1 % 8) L.out[x1 / 8] = static_cast<uint8_t>((bits << (8 - rest)) | (0xFFu >> rest));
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
    s->lanes = static_cast<int16_t*>(platform::Alloc(8 * size_t(p.Pixel) * sizeof(int16_t)));
    if (!s->store || !s->lanes) stage->lError = RZ_ERR_NO_MEMORY;
    s->sse2 = (stage->dwCpuFlags & improc::kCpuSse2) != 0;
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
        int16_t* lanes = s->lanes + slot * 4 * P;
        return LineRun{row, below, E + R, E + W, stage->pOut + li * l.lineBytes,
                       lanes, lanes + P, lanes + 2 * P, lanes + 3 * P, 7 * E[W]};
    };
    for (size_t li = 0; li < l.lines;) {
        LineRun a = lineAt(li, 0);
        Edges(a, 0, P, P, s->sse2);
        Shares(a, 0, P, P, s->sse2);
        a.left7 &= a.keep[0];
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
