// The stage parameter records of the plans, laid out in the model's stage parameter area:
// one fixed record per stage and plan, so no plan holds a record twice.
#pragma once
#include <cstdint>
#include <new>
#include <type_traits>

#include "improc/stage_params.h"

struct PlanRecords {
    CutImageParam cut;
    ScaleParam scale;
    YccToColorParam yccToColor;
    ColorToGrayParam colorToGray16;
    ColorToGrayParam colorToGray8;
    ColorToYccParam colorToYcc;
    PixelParam grayToGray16;
    LineartParam lineart;
    HalftoneParam halftone;
    PixelParam errorDiffusion;
    ModifyWidthParam modifyWidth;
    PixelParam colorUnpack;
};

struct StageRecords {
    PlanRecords page;
    PlanRecords background;
};
static_assert(std::is_trivially_copyable_v<StageRecords>);

constexpr size_t kStageRecordsSize = sizeof(StageRecords);
