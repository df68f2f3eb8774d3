// Stages 5 "Color 24 to Gray 16" and 6 "Color 24 to Gray 8".
#include <cmath>

#include "core/debug_print.h"
#include "improc/conversion_stages.h"
#include "improc/gray_weighting.h"
#include "improc/stage_params.h"

namespace {
struct GrayState {
    uint8_t weighted;  // 1: weighted sum; 0: one channel
    uint8_t channel;   // 0, 1, 2 when not weighted
    improc::GrayWeights weights;
    improc::GrayWeightFn weigh;   // chosen once for the weights and the CPU
};

// Keeps 255 * (wr + wg + wb) well inside 32 bits.
constexpr double kMaxWeight = 1000000.0;

bool WeightFrom(double coefficient, uint32_t* weight) {
    const double scaled = coefficient * 10000.0;
    if (!std::isfinite(scaled) || scaled < 0.0 || scaled > kMaxWeight) return false;
    *weight = static_cast<uint32_t>(scaled);  // truncated: the planner's weights sum to 9998
    return true;
}

template <int kCopies>
void GrayProcess(ImageProcessStage* stage) {
    const GrayState& s = *improc::StageState<GrayState>(stage);
    const size_t pixels = stage->dwInSize / 3;
    // Gray 16 counts (2 x input) / 3 bytes: two trailing input bytes (a partial pixel) give
    // one byte more than the whole pixels write, sent as 0 rather than as stale buffer bytes.
    const size_t outSize = kCopies == 2 ? 2 * size_t(stage->dwInSize) / 3 : pixels;
    if (!EnsureStageOutput(stage, outSize)) return;
    const uint8_t* in = stage->pIn;
    uint8_t* out = stage->pOut;
    if (s.weighted) {
        s.weigh(in, pixels, s.weights, kCopies, out);
    } else {
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t g = in[3 * i + s.channel];
            for (int c = 0; c < kCopies; ++c) out[kCopies * i + c] = g;
        }
    }
    for (size_t i = kCopies * pixels; i < outSize; ++i) out[i] = 0;
    stage->dwOutSize = static_cast<uint32_t>(outSize);
}
}  // namespace

void Color24ToGrayInit(ImageProcessStage* stage) {
    const auto& p = improc::StageParam<ColorToGrayParam>(stage);
    GrayState s{};
    if (p.ColorFilter >= 1 && p.ColorFilter <= 3) {
        s.weighted = 0;
        s.channel = static_cast<uint8_t>(p.ColorFilter - 1);
    } else {
        // The filter comes from the application: anything but 1-3 means the weighted sum.
        if (p.ColorFilter != 0) DebugPrint(1, "ImageProcess: ColorFilter %d taken as 0", p.ColorFilter);
        s.weighted = 1;
        if (!WeightFrom(p.CofficientR, &s.weights.r) || !WeightFrom(p.CofficientG, &s.weights.g) ||
            !WeightFrom(p.CofficientB, &s.weights.b)) {
            improc::RefuseStage(stage, "colour-to-gray weight out of range");
            return;
        }
        s.weigh = improc::SelectGrayWeight(stage->dwCpuFlags, s.weights);
    }
    GrayState* state = improc::NewStageState<GrayState>(stage);
    if (state) *state = s;
}

void Color24ToGray16Process(ImageProcessStage* stage) { GrayProcess<2>(stage); }
void Color24ToGray8Process(ImageProcessStage* stage) { GrayProcess<1>(stage); }
