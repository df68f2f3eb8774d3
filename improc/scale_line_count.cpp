// Line counting and record checks shared by the scaling stages.
#include <algorithm>

#include "improc/scaling_stages.h"

namespace improc {

// Output lines are derived from the page's running source total, not per block. With dest / src =
// 2 / 3 and 2-line blocks, the totals 2, 4, 6 give outputs 1, 2, 4, so the blocks yield 1, 1, 2.
// Per-block truncation would give 1, 1, 1.
size_t CountScaledLines(const ScaleParam& p, ScaleLineTotals* t, size_t n) {
    t->source += n;
    unsigned __int128 total;
    if (p.blUseYRateFraction) {
        // Totals here too: per-block truncation would shorten the page.
        total = static_cast<unsigned __int128>(t->source) * p.dwYRateFraction[0] / p.dwYRateFraction[1];
    } else {
        total = static_cast<unsigned __int128>(t->source) * p.dwDestLength / p.dwSrcLength;
        // A non-empty block with a zero total still gets one output line. The max below keeps
        // later totals from dropping under it, so the line is not emitted twice.
        if (n != 0 && total == 0) total = 1;
    }
    const uint64_t newTotal = std::max<uint64_t>(static_cast<uint64_t>(total), t->output);
    const size_t m = static_cast<size_t>(newTotal - t->output);
    t->output = newTotal;
    return m;
}

bool StartScaledBlock(ImageProcessStage* stage, ScaleLineTotals* t, size_t srcLine, size_t outLine, size_t* n,
                      size_t* m) {
    *n = stage->dwInSize / srcLine;
    *m = CountScaledLines(StageParam<ScaleParam>(stage), t, *n);
    size_t outSize = 0;
    // Too much for one block: EnsureStageOutput refuses it.
    if (!MulWithin(*m, outLine, kMaxStageBlockBytes + 1, &outSize)) outSize = kMaxStageBlockBytes + 1;
    if (!EnsureStageOutput(stage, outSize)) return false;
    stage->dwOutSize = static_cast<uint32_t>(outSize);
    return true;
}

double ScaleLineStep(const ScaleParam& p) {
    // The result is source lines per output line, the inverse of the ratio that CountScaledLines
    // applies.
    if (p.blUseYRateFraction) return double(p.dwYRateFraction[1]) / double(p.dwYRateFraction[0]);
    return double(p.dwSrcLength) / double(p.dwDestLength);
}

// Returns nullptr for an acceptable record, otherwise a message. Zero widths and terms are
// rejected before any division by them.
const char* ScaleRecordProblem(const ScaleParam& p) {
    if (p.dwSrcWidth == 0 || p.dwDestWidth == 0) return "scale: a width is 0";
    if (p.dwSrcWidth > kMaxScaleWidth || p.dwDestWidth > kMaxScaleWidth)
        return "scale: a width is too large";
    double lines;
    if (p.blUseYRateFraction) {
        if (p.dwYRateFraction[0] == 0 || p.dwYRateFraction[1] == 0) return "scale: line fraction with a zero term";
        lines = double(p.dwYRateFraction[0]) / double(p.dwYRateFraction[1]);
    } else {
        if (p.dwSrcLength == 0 || p.dwDestLength == 0) return "scale: a page length is 0";
        lines = double(p.dwDestLength) / double(p.dwSrcLength);
    }
    // The line ratio may neither enlarge nor reduce by more than kMaxScaleRatio.
    if (lines > kMaxScaleRatio || lines < 1.0 / kMaxScaleRatio) return "scale: line ratio beyond 64";
    return nullptr;
}

}  // namespace improc
