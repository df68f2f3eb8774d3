// ImageProcessStageTable: every stage kind with its record size and handlers.
#include "improc/stage_table.h"

#include "improc/binarization_stages.h"
#include "improc/conversion_stages.h"
#include "improc/geometry_stages.h"
#include "improc/packing_stages.h"
#include "improc/scaling_stages.h"
#include "improc/stage_ids.h"
#include "improc/stage_params.h"
#include "improc/ycc_stages.h"

// Each row holds the id, the byte size of the record the chain copies, and the Init, PageStart,
// Process and Release handlers. Init and PageStart use NoOperation instead of null, while Release
// is null when there is nothing to free. Several kinds share one record type, such as ScaleParam
// for the three scaling stages. Named ids without a row here, such as kStageColor48ToColor24, make
// FindStageRow return -1.
const StageHandlerEntry ImageProcessStageTable[] = {
    {kStageColor24ToColor48, sizeof(PixelParam), NoOperation, NoOperation, Color24ToColor48Process, nullptr},
    {kStageColor24ToGray16, sizeof(ColorToGrayParam), Color24ToGrayInit, NoOperation, Color24ToGray16Process, nullptr},
    {kStageColor24ToGray8, sizeof(ColorToGrayParam), Color24ToGrayInit, NoOperation, Color24ToGray8Process, nullptr},
    {kStageGray8ToGray16, sizeof(PixelParam), NoOperation, NoOperation, Gray8ToGray16Process, nullptr},
    {kStageGray8ToLineart, sizeof(LineartParam), NoOperation, NoOperation, Gray8ToLineartProcess, nullptr},
    {kStageGray8ToHalftone, sizeof(HalftoneParam), Gray8ToHalftoneInit, ResetLineCounter, Gray8ToHalftoneProcess, nullptr},
    {kStageGray8ToErrorDiffusion, sizeof(PixelParam), Gray8ToErrorDiffusionInit, ResetLineCounter,
     Gray8ToErrorDiffusionProcess, Gray8ToErrorDiffusionRelease},
    {kStageQ7YccToColor24, sizeof(YccToColorParam), Q7YccToColor24Init, NoOperation, Q7YccToColor24Process, nullptr},
    {kStageColor24ToQ7Ycc, sizeof(ColorToYccParam), Color24ToQ7YccInit, NoOperation, Color24ToQ7YccProcess, nullptr},
    {kStageLH307ColorPack, sizeof(PixelParam), LH307ColorPackInit, NoOperation, LH307ColorPackProcess, nullptr},
    {kStageBilinearScale, sizeof(ScaleParam), BilinearScaleInit, BilinearScalePageStart, BilinearScaleProcess,
     BilinearScaleRelease},
    {kStageNearestScale, sizeof(ScaleParam), NearestScaleInit, NearestScalePageStart, NearestScaleProcess,
     NearestScaleRelease},
    {kStageHighQualityScaleUp, sizeof(ScaleParam), HighQualityScaleUpInit, NoOperation, HighQualityScaleUpProcess,
     HighQualityScaleUpRelease},
    {kStageCutImage, sizeof(CutImageParam), CutImageInit, CutImagePageStart, CutImageProcess, CutImageRelease},
    {kStageLineDifference, sizeof(LineDifferenceParam), LineDifferenceInit, LineDifferencePageStart,
     LineDifferenceProcess, LineDifferenceRelease},
    {kStageBackgroundColorUnpack, sizeof(PixelParam), BackgroundColorUnpackInit, NoOperation,
     BackgroundColorUnpackProcess, nullptr},
    {kStageSoftwareGamma, sizeof(SoftwareGammaParam), SoftwareGammaInit, NoOperation, SoftwareGammaProcess, nullptr},
    {kStageHarrowYcc422ToC24, sizeof(YccToColorParam), HarrowYcc422ToC24Init, NoOperation, HarrowYcc422ToC24Process,
     nullptr},
    {kStageHarrowYcc422ToTrueGray, sizeof(TrueGrayParam), HarrowYcc422ToTrueGrayInit, NoOperation,
     HarrowYcc422ToTrueGrayProcess, nullptr},
    {kStageHarrowCisPack, sizeof(CisPackParam), HarrowCisPackInit, NoOperation, HarrowCisPackProcess, nullptr},
    {kStageTK7300RgbCisPack, sizeof(RgbCisPackParam), TK7300RgbCisPackInit, NoOperation, TK7300RgbCisPackProcess,
     nullptr},
    {kStageHorizontalMirror, sizeof(MirrorParam), HorizontalMirrorInit, NoOperation, HorizontalMirrorProcess, nullptr},
    {kStageLeftRightPadding, sizeof(PaddingParam), LeftRightPaddingInit, NoOperation, LeftRightPaddingProcess, nullptr},
    {kStageModifyWidth, sizeof(ModifyWidthParam), ModifyWidthInit, NoOperation, ModifyWidthProcess, nullptr},
    {kStageNoProcessing, sizeof(PixelParam), NoOperation, NoOperation, NoProcessingProcess, nullptr},
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

// Adding or removing a row means changing kImageProcessStageKinds as well, or this assertion
// fails.
static_assert(sizeof(ImageProcessStageTable) / sizeof(ImageProcessStageTable[0]) ==
              kImageProcessStageKinds + 1);

// The scan is linear and returns the first matching row, so row order does not affect the result.
// Any table passed in must end with a kStageTableEnd row, because nothing else stops the loop.
int FindStageRow(const StageHandlerEntry* table, uint32_t stageId) {
    // kStageTableEnd is never an id: the search stops at the end row first.
    for (int row = 0; table[row].StageId != kStageTableEnd; ++row) {
        if (table[row].StageId == stageId) return row;
    }
    return -1;
}
