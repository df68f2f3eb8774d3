// Gray 8 to 1-bit: line art, halftone and error diffusion (stages 13, 14, 15).
#pragma once
#include "improc/image_process_stage.h"

void Gray8ToLineartProcess(ImageProcessStage* stage);
void Gray8ToHalftoneInit(ImageProcessStage* stage);
void Gray8ToHalftoneProcess(ImageProcessStage* stage);
void Gray8ToErrorDiffusionInit(ImageProcessStage* stage);
void Gray8ToErrorDiffusionProcess(ImageProcessStage* stage);
void Gray8ToErrorDiffusionRelease(ImageProcessStage* stage);
// Page start of stages 14 and 15: restarts the page's line count.
void ResetLineCounter(ImageProcessStage* stage);
