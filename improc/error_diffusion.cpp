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
    int16_t* shares;                   // per pixel of a line and each line of a pair: the error
    int16_t* keep;                     // share from above, and -1 or 0 where an edge stops it
    bool sse2;                         // the chain's flags allow the SSE2 shares
};
static_assert(std::is_standard_layout_v<DiffusionState> && offsetof(DiffusionState, counter) == 0);

// Above this local contrast no error is carried into the pixel.
constexpr int kEdgeContrast = 70;

// One line being diffused: where it reads and writes, and its running values.
struct LineRun {
    const uint8_t* row;
    const uint8_t* below;  // the line below; the block's last line takes itself
    const int16_t* read;   // the store half of the line above
    int16_t* write;        // the store half of this line (entry x + 1 for pixel x)
    uint8_t* out;
    int16_t* shares;       // 3 * above-right + 5 * above + above-left, 0 at an edge
    int16_t* keep;         // -1, or 0 at an edge
    int left;              // the error the pixel to the left stored
    unsigned bits;         // output bits of the byte being filled
};

inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }

// Everything of pixels x0 .. x1 - 1 that does not wait for the pixel to the left. It reads
// the line above up to entry x1 + 1.
void AboveShares(const LineRun& L, size_t x0, size_t x1, size_t P, bool sse2) {
    const int16_t* E = L.read;
    size_t x = x0;
#if defined(__SSE2__)

    const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(kEdgeContrast);
    auto bytes = [&](const uint8_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    auto absdiff = [&](__m128i p, __m128i q) {
        return _mm_unpacklo_epi8(_mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p)), zero);
    };
    // Eight pixels that are not the line's last.
    for (; sse2 && x + 8 <= x1 && x + 9 <= P; x += 8) {
        const __m128i aL = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E + x));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E + x + 1));
        const __m128i aR = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E + x + 2));
        const __m128i share = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(aR, _mm_slli_epi16(aR, 1)),
                                                          _mm_add_epi16(a, _mm_slli_epi16(a, 2))), aL);
        const __m128i c = bytes(L.row + x), r = bytes(L.row + x + 1);
        const __m128i b = bytes(L.below + x), rb = bytes(L.below + x + 1);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(absdiff(c, b), absdiff(c, r)),
                                          _mm_add_epi16(absdiff(rb, b), absdiff(rb, r)));
        const __m128i edge = _mm_cmpgt_epi16(sum, limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(L.shares + x), _mm_andnot_si128(edge, share));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(L.keep + x), _mm_andnot_si128(edge, _mm_set1_epi16(-1)));
    }
#else
    (void)sse2;
#endif
    for (; x < x1; ++x) {
        const bool last = (x == P - 1);
        const size_t xr = last ? x : x + 1;
        const int above = E[xr];
        const int aboveRight = last ? E[x] : E[x + 2];
        const int sum = AbsDiff(L.row[x], L.below[x]) + AbsDiff(L.row[x], L.row[xr]) +
                        AbsDiff(L.below[xr], L.below[x]) + AbsDiff(L.below[xr], L.row[xr]);
        const bool edge = sum > kEdgeContrast;
        L.shares[x] = static_cast<int16_t>(edge ? 0 : 3 * aboveRight + 5 * above + E[x]);
        L.keep[x] = static_cast<int16_t>(edge ? 0 : -1);
    }
}

// The serial part of pixels x0 .. x1 - 1: each waits for the error its left neighbour stored.
// Written without branches, as the outcomes follow the image rather than a pattern.
void DiffuseRun(LineRun& L, size_t x0, size_t x1) {
    int left = L.left;
    unsigned bits = L.bits;
    for (size_t x = x0; x < x1; ++x) {
        const int t = ((7 * left) & L.keep[x]) + L.shares[x];
        const int err = (t + ((t >> 31) & 15)) >> 4;  // t / 16, toward zero
        const int v = 255 - L.row[x] + err;
        const unsigned black = static_cast<unsigned>(127 - v) >> 31;  // v >= 128
        // v - 255 when black, v when white, and 0 outside 0 .. 255.
        const int inRange = -static_cast<int>(static_cast<unsigned>(v) <= 255u);
        left = (v - static_cast<int>(255u & (0u - black))) & inRange;
        L.write[x + 1] = static_cast<int16_t>(left);
        bits = (bits << 1) | black;
        if (x % 8 == 7) L.out[x / 8] = static_cast<uint8_t>(bits);
    }
    L.left = left;
    L.bits = bits;
}

// Pixels past the last one of a partial byte stay black.
inline void FinishLine(const LineRun& L, size_t P) {
    if (const size_t rest = P % 8) L.out[P / 8] = static_cast<uint8_t>((L.bits << (8 - rest)) | (0xFFu >> rest));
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
    s->shares = static_cast<int16_t*>(platform::Alloc(4 * size_t(p.Pixel) * sizeof(int16_t)));
    if (!s->store || !s->shares) stage->lError = rz::kErrNoMemory;
    if (s->shares) s->keep = s->shares + 2 * size_t(p.Pixel);
    s->sse2 = (stage->dwCpuFlags & improc::kCpuSse2) != 0;
}

void Gray8ToErrorDiffusionRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<DiffusionState>(stage)) {
        platform::Free(s->store);
        platform::Free(s->shares);
        s->store = nullptr;
        s->shares = s->keep = nullptr;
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
        return LineRun{row, below, E + R, E + W, stage->pOut + li * l.lineBytes,
                       s->shares + slot * P, s->keep + slot * P, E[W], 0};
    };
    constexpr size_t kChunk = 8;
    for (size_t li = 0; li < l.lines;) {
        LineRun a = lineAt(li, 0);
        AboveShares(a, 0, P, P, s->sse2);
        if ((s->counter.lineCounter + li) % 2 != 0 || li + 1 == l.lines) {
            DiffuseRun(a, 0, P);
            FinishLine(a, P);
            ++li;
            continue;
        }
        // A line that writes the upper half, and the next one, which starts from E[0] and
        // reads what this line stored: that one runs a chunk behind, so the two serial chains
        // overlap in the processor. (A line after the pair waits for E[P], its last entry.)
        LineRun b = lineAt(li + 1, 1);
        DiffuseRun(a, 0, std::min(kChunk, P));
        for (size_t xs = kChunk; xs < P + kChunk; xs += kChunk) {
            if (xs < P) DiffuseRun(a, xs, std::min(xs + kChunk, P));
            const size_t end = std::min(xs, P);
            AboveShares(b, xs - kChunk, end, P, s->sse2);
            DiffuseRun(b, xs - kChunk, end);
        }
        FinishLine(a, P);
        FinishLine(b, P);
        li += 2;
    }
    s->counter.lineCounter += static_cast<uint32_t>(l.lines);
    stage->dwOutSize = static_cast<uint32_t>(l.outSize);
}
