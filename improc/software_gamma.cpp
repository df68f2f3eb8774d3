// Stage 28 "Software gamma": byte j of every pixel through table j.
#include <cstring>

#include "improc/conversion_stages.h"
#include "improc/stage_params.h"

// Process relies on both checks: a zero width would divide by zero, and more than 3 channels would
// index past bGammaTable.
void SoftwareGammaInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<SoftwareGammaParam>(stage);
    if (p.dwChannels < 1 || p.dwChannels > 3) {
        improc::RefuseStage(stage, "software gamma needs 1 to 3 channels");
    } else if (p.dwPixelsPerLine == 0) {
        improc::RefuseStage(stage, "software gamma without pixels per line");
    }
}

void SoftwareGammaProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<SoftwareGammaParam>(stage);
    const size_t size = stage->dwInSize;
    if (!EnsureStageOutput(stage, size)) return;
    const size_t channels = p.dwChannels;
    const size_t lineBytes = channels * p.dwPixelsPerLine;
    // The mapped part is rounded down to whole lines: 3 channels, 100 pixels and 1000 bytes give
    // 900 mapped bytes and 100 copied unchanged.
    const size_t mapped = size / lineBytes * lineBytes;
    const uint8_t* in = stage->pIn;
    uint8_t* out = stage->pOut;
    if (channels == 1) {
        for (size_t i = 0; i < mapped; ++i) out[i] = p.bGammaTable[0][in[i]];
    } else if (channels == 3) {
        const uint8_t* t0 = p.bGammaTable[0];
        const uint8_t* t1 = p.bGammaTable[1];
        const uint8_t* t2 = p.bGammaTable[2];
        // Since mapped is a multiple of 3 here, i + 2 stays inside it.
        for (size_t i = 0; i < mapped; i += 3) {
            out[i] = t0[in[i]];
            out[i + 1] = t1[in[i + 1]];
            out[i + 2] = t2[in[i + 2]];
        }
    } else {
        for (size_t i = 0; i < mapped; i += channels) {
            for (size_t j = 0; j < channels; ++j) out[i + j] = p.bGammaTable[j][in[i + j]];
        }
    }
    // A trailing partial line passes unchanged rather than as stale buffer bytes.
    if (size > mapped) std::memcpy(out + mapped, in + mapped, size - mapped);
    stage->dwOutSize = static_cast<uint32_t>(size);
}
