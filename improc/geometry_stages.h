// Geometry stages: which bytes of a line are kept and where they go (stages 22, 23, 33, 34, 35).
//
// Records (improc/stage_params.h):
//   22 "Cut Image"          CutImageParam: Pixel, dwCutLeft, dwCutRight in pixels of blColor (3 or 1
//                           bytes) or of bBitsPerPixel when that is set; dwCutTop lines dropped at the
//                           page top, or with blDelayCutTop the page delayed by dwCutTop lines.
//   23 "Line Difference"    LineDifferenceParam: byte j of each 3-byte pixel comes from dwSkipLines[j]
//                           lines further down.
//   33 "Horizontal Mirror"  MirrorParam: pixels per line, bytes per pixel.
//   34 "Left Right Padding" PaddingParam: source bytes per line, left and right padding, value.
//   35 "Modify Width"       ModifyWidthParam: each line cut or padded to dwDstBytesPerLine.
// Set-up refuses (RZ_ERR_PARAMETER) a record that leaves no whole line or would overflow a size.
#pragma once
#include "improc/image_process_stage.h"

void CutImageInit(ImageProcessStage* stage);
void CutImagePageStart(ImageProcessStage* stage);
void CutImageProcess(ImageProcessStage* stage);
void CutImageRelease(ImageProcessStage* stage);

void LineDifferenceInit(ImageProcessStage* stage);
void LineDifferencePageStart(ImageProcessStage* stage);
void LineDifferenceProcess(ImageProcessStage* stage);
void LineDifferenceRelease(ImageProcessStage* stage);

void HorizontalMirrorInit(ImageProcessStage* stage);
void HorizontalMirrorProcess(ImageProcessStage* stage);
void LeftRightPaddingInit(ImageProcessStage* stage);
void LeftRightPaddingProcess(ImageProcessStage* stage);
void ModifyWidthInit(ImageProcessStage* stage);
void ModifyWidthProcess(ImageProcessStage* stage);
