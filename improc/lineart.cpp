// Stage 13 "Gray 8 to Lineart": a pixel above the threshold is white.
#include <cstring>

#include "improc/binarization_stages.h"
#include "improc/binary_layout.h"
#include "improc/stage_params.h"
#include "improc/threshold_pack.h"

void Gray8ToLineartProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<LineartParam>(stage);
    uint8_t thresholds[8];
    std::memset(thresholds, p.bThreshold, sizeof thresholds);
    const improc::ThresholdPackFn pack = improc::SelectThresholdPack(stage->dwCpuFlags);
    const size_t in = stage->dwInSize;
    if (p.Pixel % 8 == 0) {
        // The block is one run of pixels (the usual case, Pixel not needed).
        const size_t written = (in + 7) / 8;
        if (!EnsureStageOutput(stage, written)) return;
        pack(stage->pIn, in, thresholds, stage->pOut);
        stage->dwOutSize = static_cast<uint32_t>(in / 8);
        return;
    }
    const improc::BinaryLayout l = improc::BinaryLayoutFor(in, p.Pixel);
    if (!improc::PrepareBinaryOutput(stage, l)) return;
    for (size_t line = 0; line < l.lines; ++line)
        pack(stage->pIn + line * p.Pixel, p.Pixel, thresholds, stage->pOut + line * l.lineBytes);
    stage->dwOutSize = static_cast<uint32_t>(l.outSize);
}
