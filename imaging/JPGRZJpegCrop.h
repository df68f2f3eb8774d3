// The own crop engines: RAW or JPEG in, RAW lines or one JFIF out, strip by strip through the own
// codec, so that no whole decoded image is held.
#pragma once
#include <cstdint>

#include "JPGCropRequest.h"

// A whole image, the request's source fields. *pDes as the request describes it.
int32_t JPGRZJpegCrop(const JPGCropRequest& rq);
// One output strip of the slot rq.pJPGCrop per call; Status -1036 while strips are pending.
int32_t JPGRZJpegCropStrip(const JPGCropRequest& rq);

// Copies or reorders `lines` lines of `width` pixels: R, G, B from the source positions to the
// output positions (a fourth output byte is not written).
void jpgReorderLines(const uint8_t* src, int64_t srcStride, int32_t srcBpp, const int32_t srcPos[4], uint8_t* des,
                     int64_t desStride, int32_t desBpp, const int32_t desPos[4], int32_t width, int32_t lines);
