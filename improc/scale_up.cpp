// Stage 21 "High Quality Scale up": per block, each output pixel a copy of the source pixel at
// the truncated position; a repeated source line is copied from the output line before.
#include <cstring>

#include "improc/byte_gather.h"
#include "improc/cpu_features.h"
#include "improc/scaling_stages.h"
#include "platform/alloc.h"

namespace {
// Init fills column once and, when SSSE3 is reported and memory allows, gather; Process takes
// gather when it is non-null and the column loops otherwise.
struct ScaleUpState {
    uint32_t* column;             // first source byte of each output pixel
    improc::ByteGather* gather;   // with SSSE3: the shuffle plan of the output bytes' sources
};
}  // namespace

void HighQualityScaleUpInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    // Counted per block by the page lengths: the fraction is not read.
    ScaleParam byLength = p;
    // Only the local copy is cleared, so the check runs on page lengths while the stage's own
    // record keeps its flag.
    byLength.blUseYRateFraction = 0;
    if (const char* why = improc::ScaleRecordProblem(byLength)) {
        improc::RefuseStage(stage, why);
        return;
    }
    // C = bits / 8 must be 1 to 8 bytes: 24 gives C = 3, while 12 or 72 are refused.
    if (p.dwBitsPerPixel == 0 || p.dwBitsPerPixel % 8 != 0 || p.dwBitsPerPixel > 64) {
        improc::RefuseStage(stage, "scale-up: depth is not whole bytes");
        return;
    }
    auto* s = improc::NewStageState<ScaleUpState>(stage);
    if (!s) return;
    s->column = static_cast<uint32_t*>(platform::Alloc(size_t(p.dwDestWidth) * sizeof(uint32_t)));
    if (!s->column) {
        stage->lError = RZ_ERR_NO_MEMORY;
        return;
    }
    const size_t C = p.dwBitsPerPixel / 8;
    // Source pixel of output pixel j is floor(j * S / D): with S = 3 and D = 8 the columns are
    // 0,0,0,1,1,1,2,2.
    const double xr = double(p.dwSrcWidth) / double(p.dwDestWidth);
    for (size_t j = 0; j < p.dwDestWidth; ++j) {
        size_t sx = static_cast<size_t>(double(j) * xr);
        // The clamp keeps a double product that rounds up to S from reading past the source line.
        if (sx >= p.dwSrcWidth) sx = p.dwSrcWidth - 1;
        // Offsets are in bytes, so with C = 3 source pixel 2 is stored as 6.
        s->column[j] = static_cast<uint32_t>(sx * C);
    }
    if (stage->dwCpuFlags & improc::kCpuSsse3) {
        // Without memory for the plan the columns serve pixel by pixel.
        const size_t outLine = size_t(p.dwDestWidth) * C;
        auto* bytes = static_cast<uint32_t*>(platform::Alloc(outLine * sizeof(uint32_t)));
        if (!bytes) return;
        // Output byte j comes from byte j % C of its pixel: with C = 3 and column[1] = 0, bytes 3,
        // 4 and 5 map to 0, 1 and 2.
        for (size_t j = 0; j < outLine; ++j) bytes[j] = s->column[j / C] + static_cast<uint32_t>(j % C);
        // A null result from Make leaves Process on the per-pixel loops.
        s->gather = improc::ByteGather::Make(bytes, outLine, size_t(p.dwSrcWidth) * C);
        platform::Free(bytes);
    }
}

// Clearing the pointers keeps a repeated Release from freeing the same blocks again.
void HighQualityScaleUpRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<ScaleUpState>(stage)) {
        platform::Free(s->column);
        platform::Free(s->gather);
        s->column = nullptr;
        s->gather = nullptr;
    }
}

void HighQualityScaleUpProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    const ScaleUpState& s = *improc::StageState<ScaleUpState>(stage);
    const uint32_t* column = s.column;
    const size_t C = p.dwBitsPerPixel / 8, D = p.dwDestWidth;
    const size_t srcLine = size_t(p.dwSrcWidth) * C, outLine = D * C;
    // Only whole source lines count; a trailing partial line in the block is dropped.
    const size_t n = stage->dwInSize / srcLine;
    // The product is taken in 64 bits, and each block is floored on its own: n = 10, S = 100, D =
    // 250 gives m = 25.
    const size_t m = static_cast<size_t>(uint64_t(n) * p.dwDestLength / p.dwSrcLength);
    size_t outSize = 0;
    // An output size over the limit is pinned to limit + 1, so EnsureStageOutput refuses it with
    // RZ_ERR_NO_MEMORY.
    if (!improc::MulWithin(m, outLine, kMaxStageBlockBytes + 1, &outSize)) outSize = kMaxStageBlockBytes + 1;
    if (!EnsureStageOutput(stage, outSize)) return;
    const double yr = double(p.dwSrcLength) / double(p.dwDestLength);
    // SIZE_MAX matches no source row, so output row 0 is never treated as a repeat.
    size_t previous = SIZE_MAX;
    for (size_t i = 0; i < m; ++i) {
        // With yr = 0.4, output rows 0 to 4 read source rows 0,0,0,1,1.
        size_t sy = static_cast<size_t>(double(i) * yr);
        if (sy >= n) sy = n - 1;
        uint8_t* out = stage->pOut + i * outLine;
        // A repeat can only occur from i = 1 on, so out - outLine is the row written just before.
        if (sy == previous) {
            std::memcpy(out, out - outLine, outLine);
            continue;
        }
        previous = sy;
        const uint8_t* row = stage->pIn + sy * srcLine;
        if (s.gather) {
            s.gather->Line(row, out);
        } else if (C == 1) {
            for (size_t j = 0; j < D; ++j) out[j] = row[column[j]];
        } else if (C == 3) {
            for (size_t j = 0; j < D; ++j) {
                const uint8_t* px = row + column[j];
                out[3 * j] = px[0];
                out[3 * j + 1] = px[1];
                out[3 * j + 2] = px[2];
            }
        } else {
            for (size_t j = 0; j < D; ++j) std::memcpy(out + j * C, row + column[j], C);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(outSize);
}
