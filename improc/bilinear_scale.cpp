// Stage 19 "Bilinear Scale": two taps in each direction. Fixed mode (weights * 2^23, whole
// levels after the horizontal pass) unless the processor has SSE without SSE2, which takes
// 32-bit floating weights. Positions are running sums (pos += step) from the line's or the
// page's start; the vertical one is carried from block to block in page lines, so a page
// comes out the same whatever its blocks, also past its declared length (the same running
// sum goes on, clamped at the page's last line only where the page really ends). The lines
// the next output lines still need are carried to the next block, and output lines that lie
// past a block's last line wait for the next block.
// 16-bit samples (gray 16, colour 48, big-endian) are interpolated as samples, with the
// same positions and weights, in 64-bit sums.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "improc/bilinear_kernels.h"
#include "improc/byte_gather.h"
#include "improc/cpu_features.h"
#include "improc/scaling_stages.h"
#include "platform/alloc.h"

namespace {
constexpr double kFixedOne = 8388608.0;  // 2^23

// Taps of one direction: entries and weights of planes 0 and 1 (the only ones ever filled).
struct TapTable {
    int32_t* idx[2];
    int32_t* wFix[2];
    float* wFlt[2];
    size_t capacity;
};

struct BilinearState {
    improc::ScaleLineTotals totals;
    uint64_t given;       // output lines of the page given so far (the rest are held back)
    bool floatMode;
    bool wide;            // 16-bit samples
    size_t C;             // samples (channels) per pixel
    size_t srcSamples, outSamples;  // per line
    size_t srcLine, outLine;        // bytes per line
    TapTable h, v;
    uint32_t* hIdx[2];    // horizontal entries clamped inside the line, as the kernels read them
    uint32_t* hPair;      // gray: the first of the two adjacent bytes each output reads (SSE2)
    int16_t* hLo;         // horizontal weights split for the SSE2 kernel
    int16_t* hHi;
    improc::BilinearRowFn row;
    improc::BilinearBlendFn blend;
    // With SSSE3: each row's two source bytes of every output gathered side by side first.
    improc::BilinearGatheredFn gathered;
    improc::ByteGather* hGather;
    uint8_t* hPairs;
    // With AVX2 and a plan of one window per piece: the gather inside the kernel's loop.
    bool gatherInTaps;
    double vStep;
    double vPos;          // page position, in source lines, of the next output line to give
    size_t H;             // lines carried from block to block, at least
    uint8_t* carry;       // the last `carried` input lines of the page before the block
    size_t carried;       // lines in the carry store (0 at a page's start)
    size_t carryCap;      // lines the carry store has room for
    // Two horizontal results kept per block, by source row.
    long rowOf[2];
    uint16_t* hFix[2];
    float* hFlt[2];
    uint32_t* hWide[2];   // fixed mode, 16-bit samples
};

inline uint32_t Sample16(const uint8_t* line, size_t i) { return uint32_t(line[2 * i]) << 8 | line[2 * i + 1]; }

inline void PutSample16(uint8_t* line, size_t i, uint32_t v) {
    line[2 * i] = static_cast<uint8_t>(v >> 8);
    line[2 * i + 1] = static_cast<uint8_t>(v);
}

template <class T>
T* AllocArray(size_t n) {
    return static_cast<T*>(platform::AllocZero(n * sizeof(T)));
}

void FreeTable(TapTable* t) {
    for (int k = 0; k < 2; ++k) {
        platform::Free(t->idx[k]);
        platform::Free(t->wFix[k]);
        platform::Free(t->wFlt[k]);
        t->idx[k] = nullptr;
        t->wFix[k] = nullptr;
        t->wFlt[k] = nullptr;
    }
    t->capacity = 0;
}

bool GrowTable(TapTable* t, size_t need, bool floatMode, size_t margin) {
    if (t->capacity >= need && t->idx[0]) return true;
    FreeTable(t);
    const size_t cap = need + margin;
    for (int k = 0; k < 2; ++k) {
        t->idx[k] = AllocArray<int32_t>(cap);
        if (floatMode) {
            t->wFlt[k] = AllocArray<float>(cap);
        } else {
            t->wFix[k] = AllocArray<int32_t>(cap);
        }
        if (!t->idx[k] || !(floatMode ? static_cast<void*>(t->wFlt[k]) : static_cast<void*>(t->wFix[k]))) {
            FreeTable(t);
            return false;
        }
    }
    t->capacity = cap;
    return true;
}

void SetTap(TapTable* t, bool floatMode, size_t x, int k, long entry, double w) {
    t->idx[k][x] = static_cast<int32_t>(entry);
    if (floatMode) {
        t->wFlt[k][x] = static_cast<float>(w);
    } else {
        t->wFix[k][x] = static_cast<int32_t>(w * kFixedOne);
    }
}

// Entries and weights of one position over source positions 0 .. last, channel j of C:
// past the last position, the last one alone; else the two around it.
void SetPosition(TapTable* t, bool floatMode, size_t x, double pos, double last, long first, size_t C, size_t j) {
    if (pos > last) {
        const long e = (long(last) - first) * long(C) + long(j);
        SetTap(t, floatMode, x, 0, e, 1.0);
        SetTap(t, floatMode, x, 1, e, 0.0);
    } else {
        const double i0 = std::floor(pos);
        SetTap(t, floatMode, x, 0, (long(i0) - first) * long(C) + long(j), 1.0 - (pos - i0));
        SetTap(t, floatMode, x, 1, (long(i0) + 1 - first) * long(C) + long(j), 1.0 - (i0 + 1.0 - pos));
    }
}

// The running position: past the last source position it stays there, else it moves on.
inline double NextPosition(double pos, double last, double step) { return pos > last ? last : pos + step; }

// The horizontal taps of count pixels over src pixels, from position 0 on.
void BuildColumns(TapTable* t, bool floatMode, size_t src, size_t count, size_t C, double step) {
    const double last = double(src) - 1.0;
    double pos = 0.0;
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < C; ++j) SetPosition(t, floatMode, i * C + j, pos, last, 0, C, j);
        pos = NextPosition(pos, last, step);
    }
}

void ReleaseAll(BilinearState* s) {
    FreeTable(&s->h);
    FreeTable(&s->v);
    for (int k = 0; k < 2; ++k) {
        platform::Free(s->hIdx[k]);
        platform::Free(s->hFix[k]);
        platform::Free(s->hFlt[k]);
        platform::Free(s->hWide[k]);
        s->hIdx[k] = nullptr;
        s->hFix[k] = nullptr;
        s->hFlt[k] = nullptr;
        s->hWide[k] = nullptr;
    }
    platform::Free(s->hLo);
    platform::Free(s->hHi);
    platform::Free(s->hPair);
    s->hPair = nullptr;
    platform::Free(s->hGather);
    platform::Free(s->hPairs);
    s->hGather = nullptr;
    s->hPairs = nullptr;
    platform::Free(s->carry);
    s->hLo = s->hHi = nullptr;
    s->carry = nullptr;
}

bool BuildHorizontal(BilinearState* s, const ScaleParam& p) {
    const size_t F = s->outSamples;
    if (!GrowTable(&s->h, F, s->floatMode, 0)) return false;
    BuildColumns(&s->h, s->floatMode, p.dwSrcWidth, p.dwDestWidth, s->C, double(p.dwSrcWidth) / double(p.dwDestWidth));
    // A weight-0 tap may name the sample after the line: clamp it, its value never counts.
    const uint32_t lastSample = static_cast<uint32_t>(s->srcSamples - 1);
    for (int k = 0; k < 2; ++k) {
        s->hIdx[k] = AllocArray<uint32_t>(F);
        if (!s->hIdx[k]) return false;
        for (size_t x = 0; x < F; ++x) s->hIdx[k][x] = std::min(static_cast<uint32_t>(s->h.idx[k][x]), lastSample);
    }
    if (s->floatMode || s->wide) return true;
    s->hLo = AllocArray<int16_t>(2 * F);
    s->hHi = AllocArray<int16_t>(2 * F);
    if (!s->hLo || !s->hHi) return false;
    int32_t* w[2] = {s->h.wFix[0], s->h.wFix[1]};
    if (s->gathered && s->srcLine >= 16) {
        auto* table = AllocArray<uint32_t>(2 * F);
        if (!table) return false;
        for (size_t x = 0; x < F; ++x) table[2 * x] = s->hIdx[0][x], table[2 * x + 1] = s->hIdx[1][x];
        s->hGather = improc::ByteGather::Make(table, 2 * F, s->srcLine);
        platform::Free(table);
        s->hPairs = AllocArray<uint8_t>(2 * F);
        if (!s->hGather || !s->hPairs) return false;
    }
    // Gray taps are adjacent bytes; one that is not has weight 0 and is moved next to the other.
    bool pairs = !s->hGather && s->C == 1 && s->srcLine >= 2;
    for (size_t x = 0; pairs && x < F; ++x) pairs = s->hIdx[1][x] == s->hIdx[0][x] + 1 || w[1][x] == 0;
    if (pairs) {
        s->hPair = AllocArray<uint32_t>(F);
        if (!s->hPair) return false;
    }
    for (size_t x = 0; x < F; ++x) {
        int32_t pw[2] = {w[0][x], w[1][x]};
        if (pairs) {
            const uint32_t i0 = s->hIdx[0][x];
            if (s->hIdx[1][x] == i0 + 1) {
                s->hPair[x] = i0;
            } else if (i0 == 0) {
                s->hPair[x] = 0;
                pw[1] = 0;
            } else {
                s->hPair[x] = i0 - 1;
                pw[1] = pw[0];
                pw[0] = 0;
            }
        }
        for (int k = 0; k < 2; ++k) {
            s->hLo[2 * x + k] = static_cast<int16_t>(pw[k] & 0x7FFF);
            s->hHi[2 * x + k] = static_cast<int16_t>(pw[k] >> 15);
        }
    }
    return true;
}

// The slot holding the horizontal result of source row r (negative: a carried line); a row
// is computed once while it stays in one of the two slots. The slot keep is not replaced.
int RowSlot(BilinearState* s, const uint8_t* in, long r, int keep) {
    for (int k = 0; k < 2; ++k)
        if (s->rowOf[k] == r) return k;
    // Rows come in ascending order: replace the older one.
    const int k = keep >= 0 ? 1 - keep : (s->rowOf[0] <= s->rowOf[1] ? 0 : 1);
    const uint8_t* src = r >= 0 ? in + size_t(r) * s->srcLine : s->carry + size_t(long(s->carried) + r) * s->srcLine;
    if (s->wide) {
        const uint32_t* i0 = s->hIdx[0];
        const uint32_t* i1 = s->hIdx[1];
        if (s->floatMode) {
            const float* w0 = s->h.wFlt[0];
            const float* w1 = s->h.wFlt[1];
            for (size_t x = 0; x < s->outSamples; ++x)
                s->hFlt[k][x] = float(Sample16(src, i0[x])) * w0[x] + float(Sample16(src, i1[x])) * w1[x];
        } else {
            const int32_t* w0 = s->h.wFix[0];
            const int32_t* w1 = s->h.wFix[1];
            for (size_t x = 0; x < s->outSamples; ++x) {
                const uint64_t h = uint64_t(Sample16(src, i0[x])) * uint32_t(w0[x]) +
                                   uint64_t(Sample16(src, i1[x])) * uint32_t(w1[x]);
                s->hWide[k][x] = static_cast<uint32_t>(h >> improc::kBilinearShift);
            }
        }
    } else if (s->floatMode) {
        const float* w0 = s->h.wFlt[0];
        const float* w1 = s->h.wFlt[1];
        for (size_t x = 0; x < s->outLine; ++x)
            s->hFlt[k][x] = float(src[s->hIdx[0][x]]) * w0[x] + float(src[s->hIdx[1][x]]) * w1[x];
    } else if (s->gatherInTaps) {
        const improc::ByteGather& g = *s->hGather;
        const size_t x = improc::BilinearGatherTapsAvx2(src, g.SingleStarts(), g.Masks(), g.Pieces(), s->hLo, s->hHi,
                                                        s->outLine, s->hFix[k]);
        // The last outputs, past the plan's whole pieces: the plain taps give the same values.
        const improc::BilinearTaps rest{s->hIdx[0] + x, s->hIdx[1] + x, s->h.wFix[0] + x, s->h.wFix[1] + x,
                                        nullptr,         nullptr,         s->outLine - x,    nullptr};
        improc::BilinearRowPlain(src, rest, s->hFix[k] + x);
    } else if (s->hGather) {
        s->hGather->Line(src, s->hPairs);
        s->gathered(s->hPairs, s->hLo, s->hHi, s->outLine, s->hFix[k]);
    } else {
        const improc::BilinearTaps taps{s->hIdx[0], s->hIdx[1], s->h.wFix[0], s->h.wFix[1],
                                        s->hLo,     s->hHi,     s->outLine,    s->hPair};
        s->row(src, taps, s->hFix[k]);
    }
    s->rowOf[k] = r;
    return k;
}

// Keeps the page's last lines for the next blocks: at least H, and every line from the one
// the next output line starts at. Enlarging past the declared length, the page's line count
// runs ahead of the positions ((S - 1) / (D - 1) a line against S / D), so that line can lie
// further back than H lines. total: the page's lines so far. Sets lError when the lines
// cannot be kept.
void CarryLines(ImageProcessStage* stage, BilinearState* s, const uint8_t* in, size_t n, uint64_t total) {
    const size_t L = s->srcLine;
    uint64_t keep = s->H;
    const double from = std::floor(s->vPos);
    if (from < double(total)) keep = std::max<uint64_t>(keep, total - static_cast<uint64_t>(std::max(from, 0.0)));
    keep = std::min<uint64_t>(keep, total);
    const size_t fromBlock = static_cast<size_t>(std::min<uint64_t>(keep, n));
    // Positions only grow within a page, so the store holds these lines; a caller that goes on
    // after a page's end without a page start gets what is there.
    const size_t fromStore = std::min(static_cast<size_t>(keep) - fromBlock, s->carried);
    keep = fromBlock + fromStore;
    if (keep > s->carryCap) {
        size_t bytes = 0;
        // Twice the need, so that a long page grows its store a few times only.
        const size_t cap = static_cast<size_t>(std::min<uint64_t>(2 * keep, kMaxStageBlockBytes / L));
        uint8_t* grown = keep <= cap && improc::MulWithin(cap, L, kMaxStageBlockBytes, &bytes)
                             ? AllocArray<uint8_t>(bytes)
                             : nullptr;
        if (!grown) {
            stage->dwOutSize = 0;
            stage->lError = RZ_ERR_NO_MEMORY;
            return;
        }
        std::memcpy(grown, s->carry + (s->carried - fromStore) * L, fromStore * L);
        platform::Free(s->carry);
        s->carry = grown;
        s->carryCap = cap;
    } else if (fromStore > 0) {
        std::memmove(s->carry, s->carry + (s->carried - fromStore) * L, fromStore * L);
    }
    std::memcpy(s->carry + fromStore * L, in + (n - fromBlock) * L, fromBlock * L);
    s->carried = static_cast<size_t>(keep);
}
}  // namespace

void BilinearScaleInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    if (const char* why = improc::ScaleRecordProblem(p)) {
        improc::RefuseStage(stage, why);
        return;
    }
    const uint32_t bpp = p.dwBitsPerPixel;
    if (bpp != 8 && bpp != 24 && bpp != 16 && bpp != 48) {
        improc::RefuseStage(stage, "bilinear scale: only 8- or 16-bit samples (gray 8, 16, colour 24, 48)");
        return;
    }
    auto* s = improc::NewStageState<BilinearState>(stage);
    if (!s) return;
    s->floatMode = (stage->dwCpuFlags & improc::kCpuSse) && !(stage->dwCpuFlags & improc::kCpuSse2);
    s->wide = bpp == 16 || bpp == 48;
    s->row = improc::SelectBilinearRow(stage->dwCpuFlags);
    s->blend = improc::SelectBilinearBlend(stage->dwCpuFlags);
    s->gathered = s->floatMode || s->wide ? nullptr : improc::SelectBilinearGathered(stage->dwCpuFlags);
    const size_t sampleBytes = s->wide ? 2 : 1;
    s->C = bpp / 8 / sampleBytes;
    s->srcSamples = size_t(p.dwSrcWidth) * s->C;
    s->outSamples = size_t(p.dwDestWidth) * s->C;
    s->srcLine = s->srcSamples * sampleBytes;
    s->outLine = s->outSamples * sampleBytes;
    // A page one line long has no step between lines; any finite step keeps positions finite.
    if (p.blUseYRateFraction) {
        s->vStep = double(p.dwYRateFraction[1]) / double(p.dwYRateFraction[0]);
    } else {
        s->vStep = p.dwDestLength >= 2 ? (double(p.dwSrcLength) - 1.0) / (double(p.dwDestLength) - 1.0)
                                       : double(p.dwSrcLength);
    }
    // Enough carried lines for the first taps of a block, which lie at most one step back.
    s->H = static_cast<size_t>(std::max(improc::ScaleLineStep(p), s->vStep)) + 1;
    s->rowOf[0] = s->rowOf[1] = LONG_MIN;
    bool ok = BuildHorizontal(s, p);
    s->gatherInTaps = ok && s->hGather && (stage->dwCpuFlags & improc::kCpuAvx2) && s->hGather->SingleStarts();
    s->carry = AllocArray<uint8_t>(s->H * s->srcLine);
    s->carryCap = s->H;
    ok = ok && s->carry;
    for (int k = 0; k < 2 && ok; ++k) {
        if (s->floatMode) {
            s->hFlt[k] = AllocArray<float>(s->outSamples);
            ok = s->hFlt[k] != nullptr;
        } else if (s->wide) {
            s->hWide[k] = AllocArray<uint32_t>(s->outSamples);
            ok = s->hWide[k] != nullptr;
        } else {
            s->hFix[k] = AllocArray<uint16_t>(s->outLine + 8);
            ok = s->hFix[k] != nullptr;
        }
    }
    if (!ok) stage->lError = RZ_ERR_NO_MEMORY;
}

void BilinearScalePageStart(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<BilinearState>(stage)) {
        s->totals = {};
        s->given = 0;
        s->vPos = 0.0;
        s->carried = 0;
    }
}

void BilinearScaleRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<BilinearState>(stage)) ReleaseAll(s);
}

namespace {
// One output line of 16-bit samples from the horizontal results of its rows (null: no tap).
void BlendWide(const BilinearState& s, int ka, float fa, int32_t wa, int kb, float fb, int32_t wb, uint8_t* out) {
    for (size_t x = 0; x < s.outSamples; ++x) {
        uint32_t v;
        if (s.floatMode) {
            float f = 0.0f;
            if (ka >= 0) f += fa * s.hFlt[ka][x];
            if (kb >= 0) f += fb * s.hFlt[kb][x];
            v = static_cast<uint32_t>(std::min(f, 65535.0f));
        } else {
            uint64_t sum = 0;
            if (ka >= 0) sum += uint64_t(s.hWide[ka][x]) * uint32_t(wa);
            if (kb >= 0) sum += uint64_t(s.hWide[kb][x]) * uint32_t(wb);
            v = static_cast<uint32_t>(std::min<uint64_t>(sum >> improc::kBilinearShift, 65535));
        }
        PutSample16(out, x, v);
    }
}
}  // namespace

void BilinearScaleProcess(ImageProcessStage* stage) {
    BilinearState& s = *improc::StageState<BilinearState>(stage);
    const auto& p = improc::StageParam<ScaleParam>(stage);
    const size_t n = stage->dwInSize / s.srcLine;
    improc::CountScaledLines(p, &s.totals, n);
    // Positions are page lines, one running sum through the page. A line whose position lies
    // past the block's last line needs the next block's first one: it waits for that block,
    // unless the page ends here (then it takes the last line, as a whole-page scale does).
    // Only the page's real end counts: a page may run past its declared length.
    const uint64_t first = s.totals.source - n;
    const double last = double(s.totals.source) - 1.0;
    const bool pageEnds = stage->blPageEnds != 0;
    uint64_t end = s.given;
    for (double pos = s.vPos; end < s.totals.output && (pageEnds || !(pos > last)); ++end)
        pos = NextPosition(pos, last, s.vStep);
    const size_t m = static_cast<size_t>(end - s.given);
    size_t outSize = 0;
    // Too much for one block: EnsureStageOutput refuses it.
    if (!improc::MulWithin(m, s.outLine, kMaxStageBlockBytes + 1, &outSize)) outSize = kMaxStageBlockBytes + 1;
    if (!EnsureStageOutput(stage, outSize)) return;
    stage->dwOutSize = static_cast<uint32_t>(outSize);
    const uint8_t* in = stage->pIn;
    if (m > 0) {
        if (!GrowTable(&s.v, m, s.floatMode, 100)) {
            stage->dwOutSize = 0;
            stage->lError = RZ_ERR_NO_MEMORY;
            return;
        }
        for (size_t i = 0; i < m; ++i) {
            SetPosition(&s.v, s.floatMode, i, s.vPos, last, long(first), 1, 0);
            s.vPos = NextPosition(s.vPos, last, s.vStep);
        }
        s.rowOf[0] = s.rowOf[1] = LONG_MIN;
        // Lines to give need a line of the page: m is 0 while there is none.
        const long lowest = -long(s.carried), highest = long(n) - 1;
        for (size_t i = 0; i < m; ++i) {
            uint8_t* out = stage->pOut + i * s.outLine;
            long r[2];
            for (int k = 0; k < 2; ++k) r[k] = std::clamp<long>(s.v.idx[k][i], lowest, highest);
            if (s.floatMode) {
                const float w0 = s.v.wFlt[0][i], w1 = s.v.wFlt[1][i];
                const int k0 = w0 != 0.0f ? RowSlot(&s, in, r[0], -1) : -1;
                const int k1 = w1 != 0.0f ? RowSlot(&s, in, r[1], k0) : -1;
                if (s.wide) {
                    BlendWide(s, k0, w0, 0, k1, w1, 0, out);
                    continue;
                }
                const float* a = k0 >= 0 ? s.hFlt[k0] : nullptr;
                const float* b = k1 >= 0 ? s.hFlt[k1] : nullptr;
                for (size_t x = 0; x < s.outLine; ++x) {
                    float v = 0.0f;
                    if (a) v += w0 * a[x];
                    if (b) v += w1 * b[x];
                    out[x] = static_cast<uint8_t>(std::min(v, 255.0f));
                }
                continue;
            }
            const int32_t w0 = s.v.wFix[0][i], w1 = s.v.wFix[1][i];
            // A tap of weight 0 reads no line.
            if (s.wide) {
                const int k0 = w0 != 0 ? RowSlot(&s, in, r[0], -1) : -1;
                const int k1 = w1 != 0 ? RowSlot(&s, in, r[1], k0) : -1;
                BlendWide(s, k0, 0.0f, w0, k1, 0.0f, w1, out);
            } else if (w0 != 0 && w1 != 0) {
                const int k0 = RowSlot(&s, in, r[0], -1);
                const int k1 = RowSlot(&s, in, r[1], k0);
                s.blend(s.hFix[k0], w0, s.hFix[k1], w1, s.outLine, out);
            } else if (w0 != 0 || w1 != 0) {
                const int k = RowSlot(&s, in, w0 != 0 ? r[0] : r[1], -1);
                const int32_t w = w0 != 0 ? w0 : w1;
                s.blend(s.hFix[k], w, s.hFix[k], 0, s.outLine, out);
            } else {
                std::memset(out, 0, s.outLine);
            }
        }
    }
    s.given = end;
    CarryLines(stage, &s, in, n, s.totals.source);
}
