/*
 * Maps stage ids to display names for the stage-plan trace. The table ends with a kStageTableEnd
 * row whose name is empty. StageName scans the rows in order until that row and returns the first
 * name whose id matches. Row order therefore does not matter, but each id should appear only once.
 */
#include "improc/stage_names.h"

#include "improc/stage_ids.h"

const StageNameEntry ImageProcessStageNames[] = {
    {kStageColor48ToColor24, "Color 48 to Color 24"},
    {kStageColor48ToGray16, "Color 48 to Gray 16"},
    {kStageColor48ToGray8, "Color 48 to Gray 8"},
    {kStageColor24ToColor48, "Color 24 to Color 48"},
    {kStageColor24ToGray16, "Color 24 to Gray 16"},
    {kStageColor24ToGray8, "Color 24 to Gray 8"},
    {kStageGray16ToColor48, "Gray 16 to Color 48"},
    {kStageGray16ToColor24, "Gray 16 to Color 24"},
    {kStageGray16ToGray8, "Gray 16 to Gray 8"},
    {kStageGray8ToColor48, "Gray 8 to Color 48"},
    {kStageGray8ToColor24, "Gray 8 to Color 24"},
    {kStageGray8ToGray16, "Gray 8 to Gray 16"},
    {kStageGray8ToLineart, "Gray 8 to Lineart"},
    {kStageGray8ToHalftone, "Gray 8 to Halftone"},
    {kStageGray8ToErrorDiffusion, "Gray 8 to Error Diffusion"},
    {kStageQ7YccToColor24, "Q7 YCC to Color 24"},
    {kStageColor24ToQ7Ycc, "Color 24 to Q7 YCC"},
    {kStageLH307ColorPack, "LH307 Color Pack"},
    {kStageBilinearScale, "Bilinear Scale"},
    {kStageNearestScale, "Nearest Scale"},
    {kStageHighQualityScaleUp, "High Quality Scale up"},
    {kStageCutImage, "Cut Image"},
    {kStageLineDifference, "Line Difference"},
    {kStageMQ418DuplexToFaceDown, "MQ418 Duplex to Face Down"},
    {kStageMQ418DuplexToFaceUp, "MQ418 Duplex to Face Up"},
    {kStageBackgroundColorUnpack, "Background Color Unpack"},
    {kStageQ7ShiftBug, "Q7 Shift bug"},
    {kStageSoftwareGamma, "Software gamma"},
    {kStageHarrowYcc422ToC24, "Harrow YCC422 to C24"},
    {kStageHarrowYcc422ToTrueGray, "Harrow YCC422 to TrueGray"},
    {kStageHarrowCisPack, "Harrow Cis Pack"},
    {kStageTK7300RgbCisPack, "TK7300 RGB Cis Pack"},
    {kStageHorizontalMirror, "Horizontal Mirror"},
    {kStageLeftRightPadding, "Left Right Padding"},
    {kStageModifyWidth, "Modify Width"},
    {kStageNoProcessing, "No Processing"},
    {kStageTableEnd, {}},
};
// The count covers 36 named rows plus the end row; adding a name means raising it here and in the
// header.
static_assert(sizeof(ImageProcessStageNames) / sizeof(ImageProcessStageNames[0]) == 37);

// Every id that is not found returns an empty view, and DumpImageProcessStages prints such an
// entry as "?". The end row is never compared, so kStageTableEnd itself also gives an empty view.
std::string_view StageName(uint32_t stageId) {
    for (const StageNameEntry* e = ImageProcessStageNames; e->StageId != kStageTableEnd; ++e) {
        if (e->StageId == stageId) return e->Name;
    }
    return {};
}
