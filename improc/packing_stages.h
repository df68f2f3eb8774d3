// Sensor-segment packing and plane conversions (stages 18, 26, 31, 32). Records
// (improc/stage_params.h):
//   18 "LH307 Color Pack"        PixelParam: three one-colour lines to one interleaved line.
//   26 "Background Color Unpack" PixelParam: an interleaved line to three one-colour planes.
//   31 "Harrow Cis Pack"         CisPackParam: three pixel-interleaved segments (1720 pixels each
//                                at 600 dpi, else 860) put side by side, cut to dwLeft and
//                                dwPixels, optionally reversed.
//   32 "TK7300 RGB Cis Pack"     RgbCisPackParam: four byte-interleaved sections per colour plane
//                                to interleaved pixels, section by section, with per-section cuts
//                                and a section order; output past the kept pixels is 0xFF.
// Stages 31 and 32 build a table of source offsets once (a failed allocation is -2006).
#pragma once
#include "improc/image_process_stage.h"

void LH307ColorPackInit(ImageProcessStage* stage);
void LH307ColorPackProcess(ImageProcessStage* stage);
void BackgroundColorUnpackInit(ImageProcessStage* stage);
void BackgroundColorUnpackProcess(ImageProcessStage* stage);
void HarrowCisPackInit(ImageProcessStage* stage);
void HarrowCisPackProcess(ImageProcessStage* stage);
void TK7300RgbCisPackInit(ImageProcessStage* stage);
void TK7300RgbCisPackProcess(ImageProcessStage* stage);
