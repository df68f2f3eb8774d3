// Stages 4 "Color 24 to Color 48" and 12 "Gray 8 to Gray 16": every byte b becomes b, b.
#include "improc/byte_widening.h"
#include "improc/conversion_stages.h"

namespace {
void WidenProcess(ImageProcessStage* stage) {
    const size_t in = stage->dwInSize;
    const size_t out = 2 * in;
    if (!EnsureStageOutput(stage, out)) return;
    improc::SelectWidenBytes(stage->dwCpuFlags)(stage->pIn, in, stage->pOut);
    stage->dwOutSize = static_cast<uint32_t>(out);
}
}  // namespace

// A 24-bit pixel is three 8-bit samples: the same widening.
void Color24ToColor48Process(ImageProcessStage* stage) { WidenProcess(stage); }
void Gray8ToGray16Process(ImageProcessStage* stage) { WidenProcess(stage); }
