// Stage 0xfffe "No Processing": a copy.
#include <cstring>

#include "improc/conversion_stages.h"

// An empty block skips the memcpy and still reports an output size of 0.
void NoProcessingProcess(ImageProcessStage* stage) {
    const size_t size = stage->dwInSize;
    if (!EnsureStageOutput(stage, size)) return;
    if (size) std::memcpy(stage->pOut, stage->pIn, size);
    stage->dwOutSize = static_cast<uint32_t>(size);
}
