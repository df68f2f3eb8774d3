// Stage 14 "Gray 8 to Halftone": 8 x 8 ordered dither, rows running over the page.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "improc/binarization_stages.h"
#include "improc/binary_layout.h"
#include "improc/halftone_matrices.h"
#include "improc/line_counter_state.h"
#include "improc/stage_params.h"
#include "improc/threshold_pack.h"

namespace {
// Holds the lines done on the page, the 8 x 8 threshold matrix and the packing routine picked for
// the CPU.
struct HalftoneState {
    improc::LineCounterState counter;  // first: shared with ResetLineCounter
    uint8_t matrix[8][8];
    improc::ThresholdPackFn pack;
};
// The counter must sit at offset 0 so that the state pointer can be read as a LineCounterState.
static_assert(std::is_standard_layout_v<HalftoneState> && offsetof(HalftoneState, counter) == 0);
}  // namespace

void Gray8ToHalftoneInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<HalftoneParam>(stage);
    if (p.Pixel == 0) {
        improc::RefuseStage(stage, "halftone without pixels per line");
        return;
    }
    HalftoneState* s = improc::NewStageState<HalftoneState>(stage);
    if (!s) return;
    // A custom table is copied as given; a built-in index of 16 or more falls back to table 0.
    if (p.blCustomHalftoneTable)
        std::memcpy(s->matrix, p.bCustomHalftoneTable, sizeof s->matrix);
    else
        std::memcpy(s->matrix, HalftoneMatrices[p.bTableIndex < kHalftoneMatrixCount ? p.bTableIndex : 0],
                    sizeof s->matrix);
    s->pack = improc::SelectThresholdPack(stage->dwCpuFlags);
}

void Gray8ToHalftoneProcess(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<HalftoneParam>(stage);
    HalftoneState* s = improc::StageState<HalftoneState>(stage);
    const improc::BinaryLayout l = improc::BinaryLayoutFor(stage->dwInSize, p.Pixel);
    if (!improc::PrepareBinaryOutput(stage, l)) return;
    // The dither row carries on across blocks: with 13 lines already done on the page, the block's
    // first line uses row 5.
    uint32_t row = s->counter.lineCounter % 8;
    for (size_t line = 0; line < l.lines; ++line) {
        // Each input line holds p.Pixel gray bytes, and output lines are l.lineBytes apart.
        s->pack(stage->pIn + line * p.Pixel, p.Pixel, s->matrix[row], stage->pOut + line * l.lineBytes);
        row = (row + 1) % 8;
    }
    s->counter.lineCounter += static_cast<uint32_t>(l.lines);
    stage->dwOutSize = static_cast<uint32_t>(l.outSize);
}
