// Colour and bit-depth conversions, software gamma and copy (stages 4, 5, 6, 12, 28, 0xfffe).
#pragma once
#include "improc/image_process_stage.h"

// Shares one routine with Gray8ToGray16Process: each input byte is written twice, so dwOutSize is
// twice dwInSize and a 24-bit pixel becomes 48 bits.
void Color24ToColor48Process(ImageProcessStage* stage);
void Gray8ToGray16Process(ImageProcessStage* stage);
void Color24ToGrayInit(ImageProcessStage* stage);
void Color24ToGray16Process(ImageProcessStage* stage);
void Color24ToGray8Process(ImageProcessStage* stage);
void SoftwareGammaInit(ImageProcessStage* stage);
void SoftwareGammaProcess(ImageProcessStage* stage);
void NoProcessingProcess(ImageProcessStage* stage);
