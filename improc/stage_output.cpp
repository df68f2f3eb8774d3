// Output buffers of the stages and the shared empty hook.
#include "improc/image_process_stage.h"

#include <cstdint>

#include "core/debug_print.h"

void NoOperation(ImageProcessStage*) {}

// A refused size frees the old buffer, and growing does not keep earlier contents.
bool EnsureStageOutput(ImageProcessStage* stage, size_t bytes) {
    if (bytes > kMaxStageBlockBytes) {
        DebugPrint(1, "ImageProcess: stage output of %zu bytes refused", bytes);
        platform::Free(stage->pOutAlloc);
        stage->pOutAlloc = nullptr;
        stage->pOut = nullptr;
        stage->dwOutCapacity = 0;
        stage->lError = RZ_ERR_NO_MEMORY;
        return false;
    }
    const size_t need = bytes + kStageOutputMargin;
    // The buffer is reused whenever its capacity covers the bytes plus the margin, so it only ever
    // grows.
    if (stage->pOut && stage->dwOutCapacity >= need) return true;
    platform::Free(stage->pOutAlloc);
    // 15 extra bytes so that aligning pOut never eats into the margin.
    void* alloc = platform::Alloc(need + 15);
    if (!alloc) {
        stage->pOutAlloc = nullptr;
        stage->pOut = nullptr;
        stage->dwOutCapacity = 0;
        stage->lError = RZ_ERR_NO_MEMORY;
        return false;
    }
    // The address is rounded up to a multiple of 16: an allocation at 1001 gives pOut at 1008,
    // which skips 7 of the 15 spare bytes.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(alloc) + 15) & ~uintptr_t(15);
    stage->pOutAlloc = alloc;
    stage->pOut = reinterpret_cast<uint8_t*>(aligned);
    stage->dwOutCapacity = need;
    return true;
}

namespace improc {
// RefuseStage only logs and sets lError, so the caller must return by itself.
void RefuseStage(ImageProcessStage* stage, const char* why) {
    DebugPrint(1, "ImageProcess: stage set-up refused: %s", why);
    stage->lError = RZ_ERR_PARAMETER;
}
}  // namespace improc
