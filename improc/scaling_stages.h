// Scaling stages (19 "Bilinear Scale", 20 "Nearest Scale", 21 "High Quality Scale up"), all on
// ScaleParam (improc/stage_params.h):
//   dwSrcWidth, dwDestWidth   pixels per line in and out
//   dwSrcLength, dwDestLength lines per page in and out (page length known)
//   dwYRateFraction           output lines per input line, numerator and denominator
//   blUseYRateFraction        1: lines are counted by the fraction (page length unknown)
//   dwBitsPerPixel            19: 8, 16, 24 or 48; 20: 1 or whole bytes; 21: whole bytes
// Stages 19 and 20 count each page's output lines from running totals, so that a page has
// floor(lines * D / S) (or * num / den) lines whatever its blocks. Set-up refuses (RZ_ERR_PARAMETER) a
// record with a zero size, a line wider than 2^20 pixels, a depth the stage cannot scale, or a
// line ratio beyond 64 either way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "improc/image_process_stage.h"
#include "improc/stage_params.h"

void NearestScaleInit(ImageProcessStage* stage);
void NearestScalePageStart(ImageProcessStage* stage);
void NearestScaleProcess(ImageProcessStage* stage);
void NearestScaleRelease(ImageProcessStage* stage);

void BilinearScaleInit(ImageProcessStage* stage);
void BilinearScalePageStart(ImageProcessStage* stage);
void BilinearScaleProcess(ImageProcessStage* stage);
void BilinearScaleRelease(ImageProcessStage* stage);

void HighQualityScaleUpInit(ImageProcessStage* stage);
void HighQualityScaleUpProcess(ImageProcessStage* stage);
void HighQualityScaleUpRelease(ImageProcessStage* stage);

namespace improc {

// Largest scale factor, up or down, that a scaling stage accepts.
constexpr double kMaxScaleRatio = 64.0;
// Widest line, in pixels, that a scaling stage accepts (its tables take some 40 bytes a byte).
constexpr uint32_t kMaxScaleWidth = 1u << 20;

// The running line totals of one page.
struct ScaleLineTotals {
    uint64_t source;
    uint64_t output;
};

// Output lines of a block of n input lines; advances the totals.
size_t CountScaledLines(const ScaleParam& p, ScaleLineTotals* t, size_t n);

// The start of a block of stages 19 and 20: input lines n, output lines m (counted on the
// totals) and room for them; false when the output cannot be had (lError set).
bool StartScaledBlock(ImageProcessStage* stage, ScaleLineTotals* t, size_t srcLine, size_t outLine, size_t* n,
                      size_t* m);

// Why the record cannot be scaled (null when it can): sizes, ratios and the vertical rule.
const char* ScaleRecordProblem(const ScaleParam& p);

// Input lines per output line: den / num, or S / D.
double ScaleLineStep(const ScaleParam& p);

}  // namespace improc
