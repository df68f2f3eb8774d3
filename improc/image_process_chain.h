// A chain of image-process stages run over blocks of whole lines, one object per job side.
#pragma once
#include <cstdint>

#include "improc/image_process_stage.h"
#include "improc/stage_descriptor.h"
#include "improc/stage_table.h"

class ImageProcessChain {
public:
    ImageProcessChain();
    // Test seam: dispatch through another handler table (same row layout and end row).
    explicit ImageProcessChain(const StageHandlerEntry* table);
    ~ImageProcessChain();
    ImageProcessChain(const ImageProcessChain&) = delete;
    ImageProcessChain& operator=(const ImageProcessChain&) = delete;

    // Copies every record once and runs each stage's set-up; false with lChainError set.
    bool Init(uint32_t count, const StageDescriptor* list);
    // Per-page resets of every stage, in list order.
    bool PageStart();
    // Feeds one block of whole lines through all stages. The output stays valid until the
    // next Run or the destruction; the input only during the call. pageEnds false: more
    // blocks of the page follow (an enlarging stage holds back the lines that lie past the
    // block); a page's last block, or an empty block at its end, gives every line held.
    bool Run(const uint8_t* input, uint32_t size, const uint8_t** output, uint32_t* outputSize,
             bool pageEnds = true);
    // Output of stage index from the last Run (for the per-stage dumps).
    bool GetStageOutput(uint32_t index, uint32_t* size, const uint8_t** data) const;

    uint32_t dwCpuFlags = 0;
    uint32_t dwStageCount = 0;
    ImageProcessStage* pStages = nullptr;
    uint8_t* pParamCopies = nullptr;
    uint32_t* pHandlerIndex = nullptr;
    int32_t lChainError = 0;

private:
    bool Fail(int32_t error);

    const StageHandlerEntry* table_;
    uint32_t initRun_ = 0;  // stages whose Init has run (released on destruction)
    bool ready_ = false;    // Init succeeded
};
