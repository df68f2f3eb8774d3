// Kit crop engines: crop requests (RAW or JPEG in, RAW lines or one JFIF out) on the JPEG kit.
#pragma once
#include <cstdint>

#include "JPGCropRequest.h"
#include "JPGIJL.h"

// A whole image, the request's source fields. *pDes as the request describes it; JPEG output into
// a caller's buffer needs a stated capacity (else -4001/-1023).
int32_t JPGIJLJpegCrop(const JPGCropRequest& rq);
// One output strip of the slot rq.pJPGCrop per call; Status -1036 while strips are pending.
int32_t JPGIJLJpegCropStrip(const JPGCropRequest& rq);
