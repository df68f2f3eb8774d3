// Layout checks of the record of image processing done in the scanner.
#pragma once
#include <cstddef>

#include "rzdrv.h"

// The build stops if rzdrv.h changes this record's size or moves any field checked here, so its
// byte layout stays as these offsets state.
static_assert(sizeof(HWImageProcParam) == 132, "HWImageProcParam is 132 bytes");
static_assert(offsetof(HWImageProcParam, Size) == 2, "");
static_assert(offsetof(HWImageProcParam, AutoColor) == 4, "");
// CropDeskew is one byte at 14, and the four margins follow two bytes apart at odd offsets, so
// there is no padding between them.
static_assert(offsetof(HWImageProcParam, CropDeskew) == 14, "");
static_assert(offsetof(HWImageProcParam, CropDeskewMarginBottom) == 15, "");
static_assert(offsetof(HWImageProcParam, CropDeskewMarginRight) == 17, "");
static_assert(offsetof(HWImageProcParam, CropDeskewMarginTop) == 19, "");
static_assert(offsetof(HWImageProcParam, CropDeskewMarginLeft) == 21, "");
static_assert(offsetof(HWImageProcParam, Rotate) == 23, "");
// The two resize fields are four bytes apart, followed by three single padding bytes for R, G and
// B.
static_assert(offsetof(HWImageProcParam, ImageWidthResize) == 24, "");
static_assert(offsetof(HWImageProcParam, ImageHeightResize) == 28, "");
static_assert(offsetof(HWImageProcParam, CropBgPaddingR) == 32, "");
static_assert(offsetof(HWImageProcParam, CropBgPaddingG) == 33, "");
static_assert(offsetof(HWImageProcParam, CropBgPaddingB) == 34, "");
static_assert(offsetof(HWImageProcParam, Reserved) == 35, "");
