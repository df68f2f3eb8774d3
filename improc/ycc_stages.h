// YCC conversions (stages 16, 17, 29, 30). Records (improc/stage_params.h):
//   16 "Q7 YCC to Color 24"        YccToColorParam: 2 x 2 blocks of 6 bytes (Y TL, Y BL, Y TR,
//                                  Y BR, Cr, Cb) to RGB lines; optional gamma tables 1-3.
//   17 "Color 24 to Q7 YCC"        ColorToYccParam: the reverse; chroma averaged over the block.
//   29 "Harrow YCC422 to C24"      YccToColorParam: per line pair the planes Y1, Y2, Cb, Cr.
//   30 "Harrow YCC422 to TrueGray" TrueGrayParam: the two Y planes of each pair.
// Pixel is even and at least 2; the luminance parts lie in 0..1 (green above 0, red and blue
// below 1). Only whole line pairs are converted.
#pragma once
#include "improc/image_process_stage.h"
#include "improc/stage_params.h"

// A decoding record as the planner fills it: the luminance parts, no gamma tables.
inline YccToColorParam MakeYccToColorParam(uint32_t pixel, double kr = 0.299, double kg = 0.587, double kb = 0.114) {
    YccToColorParam p{};
    p.Pixel = pixel;
    p.fYCCRPart = kr;
    p.fYCCGPart = kg;
    p.fYCCBPart = kb;
    return p;
}

void Q7YccToColor24Init(ImageProcessStage* stage);
void Q7YccToColor24Process(ImageProcessStage* stage);
void Color24ToQ7YccInit(ImageProcessStage* stage);
void Color24ToQ7YccProcess(ImageProcessStage* stage);
void HarrowYcc422ToC24Init(ImageProcessStage* stage);
void HarrowYcc422ToC24Process(ImageProcessStage* stage);
void HarrowYcc422ToTrueGrayInit(ImageProcessStage* stage);
void HarrowYcc422ToTrueGrayProcess(ImageProcessStage* stage);
