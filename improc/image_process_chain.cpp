/*
 * Builds and runs a fixed list of image-process stages looked up in a handler table. Init copies
 * every stage's record into one buffer and runs the stages' set-up in list order. PageStart and
 * Run then call the stages in that same order, with Run feeding each stage's output buffer to the
 * next. Errors stick: a stage's lError is never cleared, and Fail keeps the first error in
 * lChainError. The destructor releases only the stages whose set-up was reached.
 */
#include "improc/image_process_chain.h"

#include <cstring>

#include "core/debug_print.h"
#include "core/status.h"
#include "improc/cpu_features.h"
#include "platform/alloc.h"

ImageProcessChain::ImageProcessChain() : table_(ImageProcessStageTable) {}

ImageProcessChain::ImageProcessChain(const StageHandlerEntry* table) : table_(table) {}

ImageProcessChain::~ImageProcessChain() {
    for (uint32_t i = 0; i < initRun_; ++i) {
        ImageProcessStage* stage = &pStages[i];
        const StageHandlerEntry& row = table_[pHandlerIndex[i]];
        // Release, when the row has one, runs before the state and output it may still use are
        // freed.
        if (row.Release) row.Release(stage);
        platform::Free(stage->pState);
        platform::Free(stage->pOutAlloc);
    }
    platform::Free(pStages);
    platform::Free(pParamCopies);
    platform::Free(pHandlerIndex);
}

// Keeps only the first error and returns false, so callers can return its result directly.
bool ImageProcessChain::Fail(int32_t error) {
    if (lChainError == 0) lChainError = error;
    return false;
}

bool ImageProcessChain::Init(uint32_t count, const StageDescriptor* list) {
    if (pStages || ready_ || lChainError) return Fail(RZ_ERR_OTHER);  // built once
    dwCpuFlags = improc::CurrentCpuFlags();
    // With no stages, Run hands its input straight back.
    if (count == 0) {
        ready_ = true;
        return true;
    }
    if (!list) return Fail(RZ_ERR_PARAMETER);
    dwStageCount = count;
    pStages = static_cast<ImageProcessStage*>(platform::AllocZero(sizeof(ImageProcessStage) * size_t(count)));
    pHandlerIndex = static_cast<uint32_t*>(platform::AllocZero(sizeof(uint32_t) * size_t(count)));
    if (!pStages || !pHandlerIndex) return Fail(RZ_ERR_NO_MEMORY);

    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int row = FindStageRow(table_, list[i].StageId);
        if (row < 0) {
            DebugPrint(1, "ImageProcess: no handler for stage id %u", list[i].StageId);
            return Fail(RZ_ERR_PARAMETER);
        }
        if (!list[i].pParam) {
            DebugPrint(1, "ImageProcess: stage id %u without a parameter record", list[i].StageId);
            return Fail(RZ_ERR_PARAMETER);
        }
        pHandlerIndex[i] = static_cast<uint32_t>(row);
        // Each copy starts 8-byte aligned so that the typed records can be read in place.
        total += (size_t(table_[row].ParamSize) + 7) & ~size_t(7);
    }
    pParamCopies = static_cast<uint8_t*>(platform::AllocZero(total));
    if (!pParamCopies) return Fail(RZ_ERR_NO_MEMORY);

    size_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const StageHandlerEntry& row = table_[pHandlerIndex[i]];
        ImageProcessStage* stage = &pStages[i];
        // Reads ParamSize bytes from the caller's record, the size the table gives for this stage
        // id.
        std::memcpy(pParamCopies + offset, list[i].pParam, row.ParamSize);
        stage->pParam = pParamCopies + offset;
        offset += (size_t(row.ParamSize) + 7) & ~size_t(7);
        stage->dwCpuFlags = dwCpuFlags;
        // Counted before Init, so a stage whose set-up fails partway is still released.
        initRun_ = i + 1;
        row.Init(stage);
        if (stage->lError != 0) return Fail(stage->lError);
    }
    ready_ = true;
    return true;
}

bool ImageProcessChain::PageStart() {
    // PageStart and Run need a completed Init.
    if (!ready_) return Fail(RZ_ERR_OTHER);
    for (uint32_t i = 0; i < dwStageCount; ++i) {
        ImageProcessStage* stage = &pStages[i];
        // A failed stage stays failed: it is not reset.
        if (stage->lError == 0) table_[pHandlerIndex[i]].PageStart(stage);
        if (stage->lError != 0) return Fail(stage->lError);
    }
    return true;
}

bool ImageProcessChain::Run(const uint8_t* input, uint32_t size, const uint8_t** output,
                            uint32_t* outputSize, bool pageEnds) {
    *output = nullptr;
    *outputSize = 0;
    if (!ready_) return Fail(RZ_ERR_OTHER);
    // An empty block may come without a buffer; stages still see a valid pointer.
    static const uint8_t kNoBytes = 0;
    const uint8_t* data = input ? input : &kNoBytes;
    uint32_t dataSize = size;
    for (uint32_t i = 0; i < dwStageCount; ++i) {
        ImageProcessStage* stage = &pStages[i];
        if (stage->lError == 0) {
            stage->pIn = data;
            stage->dwInSize = dataSize;
            stage->dwOutSize = 0;
            stage->blPageEnds = pageEnds ? 1 : 0;
            table_[pHandlerIndex[i]].Process(stage);
        }
        // A stage that failed in an earlier call is skipped and fails the whole run again.
        if (stage->lError != 0) return Fail(stage->lError);
        // The next stage reads this stage's own output buffer directly, with no copy.
        data = stage->pOut;
        dataSize = stage->dwOutSize;
    }
    *output = data;
    *outputSize = dataSize;
    return true;
}

bool ImageProcessChain::GetStageOutput(uint32_t index, uint32_t* size, const uint8_t** data) const {
    // Fails for an index past the list, before a successful Init, or for a stage in error.
    if (index < dwStageCount && ready_ && pStages[index].lError == 0) {
        *size = pStages[index].dwOutSize;
        *data = pStages[index].pOut;
        return true;
    }
    *size = 0;
    *data = nullptr;
    return false;
}
