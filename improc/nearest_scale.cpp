// Stage 20 "Nearest Scale": nearest source column (through a table built once) and nearest
// source line of the block; 1-bit and whole-byte depths.
#include <cmath>
#include <cstring>

#include "improc/scaling_stages.h"
#include "platform/alloc.h"

namespace {
struct NearestState {
    improc::ScaleLineTotals totals;
    bool bits;            // 1-bit pixels: the table holds source bit numbers
    size_t srcLine;       // input bytes per line
    size_t outLine;       // output bytes per line
    size_t entries;       // table entries: output bytes, or output bits
    uint32_t* column;     // source byte (or bit) of each output byte (or bit)
};

void BuildLine(const NearestState& s, const uint8_t* in, uint8_t* out) {
    if (!s.bits) {
        for (size_t j = 0; j < s.entries; ++j) out[j] = in[s.column[j]];
        return;
    }
    // Most significant bit first; bits after the last pixel of a partial byte are 0.
    std::memset(out, 0, s.outLine);
    for (size_t j = 0; j < s.entries; ++j) {
        const uint32_t t = s.column[j];
        if ((in[t / 8] >> (7 - t % 8)) & 1) out[j / 8] |= static_cast<uint8_t>(0x80u >> (j % 8));
    }
}
}  // namespace

void NearestScaleInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    if (const char* why = improc::ScaleRecordProblem(p)) {
        improc::RefuseStage(stage, why);
        return;
    }
    const uint32_t bpp = p.dwBitsPerPixel;
    if (bpp != 1 && (bpp == 0 || bpp % 8 != 0 || bpp > 64)) {
        improc::RefuseStage(stage, "nearest scale: depth is neither 1 bit nor whole bytes");
        return;
    }
    NearestState s{};
    s.bits = bpp == 1;
    const size_t C = s.bits ? 1 : bpp / 8;
    s.srcLine = s.bits ? (size_t(p.dwSrcWidth) + 7) / 8 : size_t(p.dwSrcWidth) * C;
    s.outLine = s.bits ? (size_t(p.dwDestWidth) + 7) / 8 : size_t(p.dwDestWidth) * C;
    s.entries = size_t(p.dwDestWidth) * C;
    auto* state = improc::NewStageState<NearestState>(stage);
    if (!state) return;
    *state = s;
    state->column = static_cast<uint32_t*>(platform::Alloc(s.entries * sizeof(uint32_t)));
    if (!state->column) {
        stage->lError = rz::kErrNoMemory;
        return;
    }
    const float r = static_cast<float>(double(p.dwSrcWidth) / double(p.dwDestWidth));
    const size_t last = p.dwSrcWidth - 1;
    for (size_t i = 0; i < p.dwDestWidth; ++i) {
        size_t src = static_cast<size_t>(double(i) * double(r) + 0.5);
        // Enlarging by 2 or more would name the pixel after the last one.
        if (src > last) src = last;
        for (size_t j = 0; j < C; ++j) state->column[i * C + j] = static_cast<uint32_t>(C * src + j);
    }
}

void NearestScalePageStart(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<NearestState>(stage)) s->totals = {};
}

void NearestScaleRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<NearestState>(stage)) {
        platform::Free(s->column);
        s->column = nullptr;
    }
}

void NearestScaleProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    NearestState& s = *improc::StageState<NearestState>(stage);
    const size_t n = stage->dwInSize / s.srcLine;
    const size_t m = improc::CountScaledLines(p, &s.totals, n);
    size_t outSize = 0;
    if (!improc::MulWithin(m, s.outLine, kMaxStageBlockBytes + 1, &outSize)) outSize = kMaxStageBlockBytes + 1;
    if (!EnsureStageOutput(stage, outSize)) return;
    if (outSize == 0) return;
    const uint8_t* in = stage->pIn;
    uint8_t* out = stage->pOut;
    if (m > n) {
        size_t previous = SIZE_MAX;
        for (size_t i = 0; i < m; ++i) {
            const size_t src = static_cast<size_t>(uint64_t(i) * n / m);
            if (src == previous) {
                std::memcpy(out + i * s.outLine, out + (i - 1) * s.outLine, s.outLine);
            } else {
                BuildLine(s, in + src * s.srcLine, out + i * s.outLine);
            }
            previous = src;
        }
    } else {
        const double step = improc::ScaleLineStep(p);
        for (size_t i = 0; i < m; ++i) {
            size_t src = static_cast<size_t>(double(i) * step + 0.5);
            if (src >= n) src = n - 1;
            BuildLine(s, in + src * s.srcLine, out + i * s.outLine);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(outSize);
}
