// Stage 22 "Cut Image": drops columns at both ends of each line and lines at the page top,
// or delays the page through a ring of dwCutTop lines.
#include <algorithm>
#include <cstring>

#include "improc/geometry_stages.h"
#include "improc/stage_params.h"
#include "platform/alloc.h"

namespace {
struct CutState {
    size_t linesSeen;   // lines of the page so far
    size_t inLine;      // input bytes per line
    size_t keptLine;    // output bytes per line
    size_t leftBytes;   // whole-byte pixels: bytes dropped at the line start
    size_t leftBits;    // 1-bit pixels: bits dropped at the line start
    size_t keptBits;    // 1-bit pixels: bits kept
    bool bits;          // 1-bit pixels cut at bit positions
    uint8_t* ring;      // dwCutTop kept lines (delayed form only)
    size_t ringSize;
    size_t ringWrite;
    size_t ringRead;
};

// Kept part of one line of 1-bit pixels, moved to start at the first bit; bits after the
// last kept one are 0. Every byte read holds a kept bit.
void CutBits(const uint8_t* in, const CutState& s, uint8_t* out) {
    const unsigned shift = s.leftBits % 8;
    const uint8_t* src = in + s.leftBits / 8;
    const size_t full = s.keptBits / 8;
    const size_t rest = s.keptBits % 8;
    if (shift == 0) {
        std::memcpy(out, src, full);
        if (rest) out[full] = static_cast<uint8_t>(src[full] & (0xFF00u >> rest));
        return;
    }
    // A whole output byte takes bits of src[k] and src[k + 1], both holding kept bits.
    size_t k = 0;
    for (; k + 8 <= full; k += 8) {  // eight bytes at a time, most significant first
        uint64_t w;
        std::memcpy(&w, src + k, 8);
        w = (__builtin_bswap64(w) << shift) | (src[k + 8] >> (8 - shift));
        w = __builtin_bswap64(w);
        std::memcpy(out + k, &w, 8);
    }
    for (; k < full; ++k) out[k] = static_cast<uint8_t>((src[k] << shift) | (src[k + 1] >> (8 - shift)));
    if (rest) {
        unsigned v = static_cast<unsigned>(src[full]) << shift;
        if (rest > 8 - shift) v |= src[full + 1] >> (8 - shift);
        out[full] = static_cast<uint8_t>(v & (0xFF00u >> rest));
    }
}

inline void CutLine(const uint8_t* in, const CutState& s, uint8_t* out) {
    if (s.bits) {
        CutBits(in, s, out);
    } else {
        std::memcpy(out, in + s.leftBytes, s.keptLine);
    }
}
}  // namespace

void CutImageInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<CutImageParam>(stage);
    size_t unitBits = p.blColor ? 24 : 8;
    if (p.bBitsPerPixel != 0) {
        if (p.bBitsPerPixel != 1 && (p.bBitsPerPixel % 8 != 0 || p.bBitsPerPixel > 64)) {
            improc::RefuseStage(stage, "cut: pixel size is neither 1 bit nor whole bytes");
            return;
        }
        unitBits = p.bBitsPerPixel;
    }
    const size_t pixel = p.Pixel, left = p.dwCutLeft, right = p.dwCutRight;
    if (pixel == 0 || left >= pixel || right >= pixel - left) {
        improc::RefuseStage(stage, "cut: the cuts leave no pixel of the line");
        return;
    }
    CutState s{};
    s.bits = unitBits == 1;
    if (s.bits) {
        s.inLine = (pixel + 7) / 8;
        s.leftBits = left;
        s.keptBits = pixel - left - right;
        s.keptLine = (s.keptBits + 7) / 8;
    } else {
        const size_t u = unitBits / 8;
        if (!improc::MulWithin(pixel, u, kMaxStageBlockBytes, &s.inLine)) {
            improc::RefuseStage(stage, "cut: line too long");
            return;
        }
        s.leftBytes = left * u;
        s.keptLine = (pixel - left - right) * u;
    }
    const bool delayed = p.blDelayCutTop && p.dwCutTop != 0;
    if (delayed && !improc::MulWithin(p.dwCutTop, s.keptLine, kMaxStageBlockBytes, &s.ringSize)) {
        improc::RefuseStage(stage, "cut: delay ring too large");
        return;
    }
    CutState* state = improc::NewStageState<CutState>(stage);
    if (!state) return;
    *state = s;
    if (delayed) {
        state->ring = static_cast<uint8_t*>(platform::AllocZero(s.ringSize));
        if (!state->ring) stage->lError = RZ_ERR_NO_MEMORY;
    }
}

void CutImagePageStart(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<CutState>(stage)) {
        s->linesSeen = 0;
        s->ringWrite = s->ringRead = 0;
    }
}

void CutImageRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<CutState>(stage)) {
        platform::Free(s->ring);
        s->ring = nullptr;
    }
}

void CutImageProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<CutImageParam>(stage);
    CutState& s = *improc::StageState<CutState>(stage);
    const size_t lines = stage->dwInSize / s.inLine;
    const size_t top = p.dwCutTop;
    const uint8_t* in = stage->pIn;
    size_t written = 0;
    if (!s.ring) {
        const size_t dropped = s.linesSeen >= top ? 0 : std::min(lines, top - s.linesSeen);
        if (!EnsureStageOutput(stage, (lines - dropped) * s.keptLine)) return;
        for (size_t li = dropped; li < lines; ++li) CutLine(in + li * s.inLine, s, stage->pOut + written++ * s.keptLine);
    } else {
        const size_t early = s.linesSeen >= top ? 0 : std::min(lines, top - s.linesSeen);
        if (!EnsureStageOutput(stage, (lines - early) * s.keptLine)) return;
        for (size_t li = 0; li < lines; ++li) {
            if (s.linesSeen + li >= top) {
                std::memcpy(stage->pOut + written++ * s.keptLine, s.ring + s.ringRead, s.keptLine);
                s.ringRead += s.keptLine;
                if (s.ringRead == s.ringSize) s.ringRead = 0;
            }
            CutLine(in + li * s.inLine, s, s.ring + s.ringWrite);
            s.ringWrite += s.keptLine;
            if (s.ringWrite == s.ringSize) s.ringWrite = 0;
        }
    }
    s.linesSeen += lines;
    stage->dwOutSize = static_cast<uint32_t>(written * s.keptLine);
}
