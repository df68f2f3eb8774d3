// Stages 18 "LH307 Color Pack" and 26 "Background Color Unpack": one-colour planes to
// interleaved pixels and back.
#include <cstring>

#include "improc/cpu_features.h"
#include "improc/packing_stages.h"
#include "improc/rgb_planes.h"
#include "improc/stage_params.h"

namespace {
// Pixel is a divisor in both Process functions, so 0 is refused. A group is 3 x Pixel bytes, so
// Pixel above a third of the block limit is refused too.
void CheckPixel(ImageProcessStage* stage) {
    const uint32_t pixel = improc::StageParam<PixelParam>(stage).Pixel;
    if (pixel == 0 || pixel > kMaxStageBlockBytes / 3) improc::RefuseStage(stage, "plane packing pixels per line out of range");
}

// Bytes after the last whole group pass on as they came, not as stale buffer bytes.
void CopyRest(ImageProcessStage* stage, size_t done) {
    // The output is always as long as the input, with whole groups converted and the tail copied.
    if (stage->dwInSize > done) std::memcpy(stage->pOut + done, stage->pIn + done, stage->dwInSize - done);
    stage->dwOutSize = stage->dwInSize;
}
}  // namespace

void LH307ColorPackInit(ImageProcessStage* stage) { CheckPixel(stage); }
void BackgroundColorUnpackInit(ImageProcessStage* stage) { CheckPixel(stage); }

void LH307ColorPackProcess(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<PixelParam>(stage).Pixel;
    if (!EnsureStageOutput(stage, stage->dwInSize)) return;
    // For P = 1000 and a 7500-byte block this gives 2 groups: 6000 bytes are interleaved and the
    // last 1500 are copied as they came.
    const size_t groups = stage->dwInSize / P / 3;
    const bool ssse3 = (stage->dwCpuFlags & improc::kCpuSsse3) != 0;
    for (size_t g = 0; g < groups; ++g) {
        // Each group is three consecutive P-byte one-colour lines. Its interleaved 3P bytes land
        // at the same offset in the output.
        const uint8_t* first = stage->pIn + 3 * g * P;
        const uint8_t* second = first + P;
        const uint8_t* third = second + P;
        improc::InterleavePlanes(first, second, third, P, stage->pOut + 3 * g * P, ssse3);
    }
    CopyRest(stage, groups * 3 * P);
}

void BackgroundColorUnpackProcess(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<PixelParam>(stage).Pixel;
    if (!EnsureStageOutput(stage, stage->dwInSize)) return;
    const size_t lines = stage->dwInSize / (3 * P);
    const bool ssse3 = (stage->dwCpuFlags & improc::kCpuSsse3) != 0;
    for (size_t l = 0; l < lines; ++l) {
        const uint8_t* in = stage->pIn + 3 * l * P;
        uint8_t* first = stage->pOut + 3 * l * P;
        uint8_t* second = first + P;
        // This is the reverse of the pack: one interleaved line becomes three consecutive P-byte
        // planes at the same offset.
        improc::SplitPlanes(in, P, first, second, second + P, ssse3);
    }
    CopyRest(stage, lines * 3 * P);
}
