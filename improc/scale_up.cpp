// Stage 21 "High Quality Scale up": per block and without state, each output pixel a copy of
// the source pixel at the truncated position.
#include <cstring>

#include "improc/scaling_stages.h"

void HighQualityScaleUpInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    // Counted per block by the page lengths: the fraction is not read.
    ScaleParam byLength = p;
    byLength.blUseYRateFraction = 0;
    if (const char* why = improc::ScaleRecordProblem(byLength)) {
        improc::RefuseStage(stage, why);
    } else if (p.dwBitsPerPixel == 0 || p.dwBitsPerPixel % 8 != 0 || p.dwBitsPerPixel > 64) {
        improc::RefuseStage(stage, "scale-up: depth is not whole bytes");
    }
}

void HighQualityScaleUpProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ScaleParam>(stage);
    const size_t C = p.dwBitsPerPixel / 8;
    const size_t srcLine = size_t(p.dwSrcWidth) * C, outLine = size_t(p.dwDestWidth) * C;
    const size_t n = stage->dwInSize / srcLine;
    const size_t m = static_cast<size_t>(uint64_t(n) * p.dwDestLength / p.dwSrcLength);
    size_t outSize = 0;
    if (!improc::MulWithin(m, outLine, kMaxStageBlockBytes + 1, &outSize)) outSize = kMaxStageBlockBytes + 1;
    if (!EnsureStageOutput(stage, outSize)) return;
    const double yr = double(p.dwSrcLength) / double(p.dwDestLength);
    const double xr = double(p.dwSrcWidth) / double(p.dwDestWidth);
    for (size_t i = 0; i < m; ++i) {
        size_t sy = static_cast<size_t>(double(i) * yr);
        if (sy >= n) sy = n - 1;
        const uint8_t* row = stage->pIn + sy * srcLine;
        uint8_t* out = stage->pOut + i * outLine;
        for (size_t j = 0; j < p.dwDestWidth; ++j) {
            size_t sx = static_cast<size_t>(double(j) * xr);
            if (sx >= p.dwSrcWidth) sx = p.dwSrcWidth - 1;
            std::memcpy(out + j * C, row + sx * C, C);
        }
    }
    stage->dwOutSize = static_cast<uint32_t>(outSize);
}
