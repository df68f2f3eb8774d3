// Stage 15 "Gray 8 to Error Diffusion": weights 7/3/5/1 over 16, no error across edges.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "improc/binarization_stages.h"
#include "improc/binary_layout.h"
#include "improc/line_counter_state.h"
#include "improc/stage_params.h"
#include "platform/alloc.h"

namespace {
struct DiffusionState {
    improc::LineCounterState counter;  // first: shared with ResetLineCounter
    int16_t* store;                    // 2P + 45 entries; the first 2P + 1 are used
};
static_assert(std::is_standard_layout_v<DiffusionState> && offsetof(DiffusionState, counter) == 0);

// Above this local contrast no error is carried into the pixel.
constexpr int kEdgeContrast = 70;
}  // namespace

void Gray8ToErrorDiffusionInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<PixelParam>(stage);
    size_t entries = 0;
    if (p.Pixel == 0 || !improc::MulWithin(2, p.Pixel, kMaxStageBlockBytes / 4, &entries)) {
        improc::RefuseStage(stage, "error diffusion pixels per line out of range");
        return;
    }
    entries += 45;
    DiffusionState* s = improc::NewStageState<DiffusionState>(stage);
    if (!s) return;
    s->store = static_cast<int16_t*>(platform::AllocZero(entries * sizeof(int16_t)));
    if (!s->store) stage->lError = rz::kErrNoMemory;
}

void Gray8ToErrorDiffusionRelease(ImageProcessStage* stage) {
    if (auto* s = improc::StageState<DiffusionState>(stage)) {
        platform::Free(s->store);
        s->store = nullptr;
    }
}

void Gray8ToErrorDiffusionProcess(ImageProcessStage* stage) {
    const size_t P = improc::StageParam<PixelParam>(stage).Pixel;
    DiffusionState* s = improc::StageState<DiffusionState>(stage);
    const improc::BinaryLayout l = improc::BinaryLayoutFor(stage->dwInSize, P);
    if (!improc::PrepareBinaryOutput(stage, l)) return;
    int16_t* E = s->store;
    if (s->counter.lineCounter == 0) {
        for (size_t i = 0; i < 2 * P; ++i) E[i] = -1;
    }
    for (size_t li = 0; li < l.lines; ++li) {
        const size_t n = s->counter.lineCounter + li;
        // The two halves of the store take turns; E[P] belongs to both.
        const size_t W = (n % 2 == 0) ? P : 0;
        const size_t R = (n % 2 == 0) ? 0 : P;
        const uint8_t* row = stage->pIn + li * P;
        // The block's last line takes itself as the line below.
        const uint8_t* below = (li + 1 < l.lines) ? row + P : row;
        uint8_t* out = stage->pOut + li * l.lineBytes;
        std::memset(out, 0xFF, l.lineBytes);
        for (size_t x = 0; x < P; ++x) {
            const bool last = (x == P - 1);
            const int left = E[W + x];
            const int aboveLeft = E[R + x];
            const int above = last ? E[R + x] : E[R + x + 1];
            const int aboveRight = last ? E[R + x] : E[R + x + 2];
            int err = (7 * left + 3 * aboveRight + 5 * above + aboveLeft) / 16;

            const int c = 255 - row[x];
            const int r = last ? c : 255 - row[x + 1];
            const int b = 255 - below[x];
            const int rb = last ? b : 255 - below[x + 1];
            if (std::abs(c - b) + std::abs(c - r) + std::abs(rb - b) + std::abs(rb - r) > kEdgeContrast) err = 0;

            const int v = c + err;
            bool white;
            int stored;
            if (v > 255) {
                white = false;
                stored = 0;
            } else if (v < 0) {
                white = true;
                stored = 0;
            } else if (v < 128) {
                white = true;
                stored = v;
            } else {
                white = false;
                stored = v - 255;
            }
            E[W + x + 1] = static_cast<int16_t>(stored);
            if (white) out[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
        }
    }
    s->counter.lineCounter += static_cast<uint32_t>(l.lines);
    stage->dwOutSize = static_cast<uint32_t>(l.outSize);
}
