// Crop engine requests for the tests: the source, the output form and where the results go.
#pragma once
#include <cstdint>

#include "imaging/JPGCropRequest.h"

namespace qxtest {

// Only the source fields are set. Every other field keeps the value it has after default
// construction of JPGCropRequest.
inline JPGCropRequest ImageRequest(int32_t doCrop, int32_t jpegIn, uint8_t* src, uint32_t jpegSize, int32_t bits,
                                   int32_t seq, int32_t width, int32_t height, int32_t bpl, int32_t xres, int32_t yres) {
    JPGCropRequest rq;
    rq.lDoCrop = doCrop;
    rq.lDoInputJpeg = jpegIn;
    rq.pSrc = src;
    rq.ulJpegSizeSrc = jpegSize;
    rq.lBitsPerPixel = bits;
    rq.lChannelSeq = seq;
    rq.lSrcWidth = width;
    rq.lSrcHeight = height;
    rq.lSrcBytesPerLine = bpl;
    rq.lXResolution = xres;
    rq.lYResolution = yres;
    return rq;
}

// A strip request carries a slot pointer and a line limit in place of a source buffer and its
// geometry.
inline JPGCropRequest StripRequest(int32_t doCrop, int32_t jpegIn, JPGCropInfo* slot, int32_t maxLines) {
    JPGCropRequest rq;
    rq.lDoCrop = doCrop;
    rq.lDoInputJpeg = jpegIn;
    rq.pJPGCrop = slot;
    rq.lMaxStripLines = maxLines;
    return rq;
}

// The request is taken by value and the changed copy is returned, so the helpers nest as
// Results(Output(ImageRequest(...))).
inline JPGCropRequest Output(JPGCropRequest rq, int32_t jpegOut, int32_t quality, int32_t desSeq) {
    rq.lDoOutputJpeg = jpegOut;
    rq.lQuality = quality;
    rq.lDesRGBChannelSeq = desSeq;
    return rq;
}

// `lines` only for strip requests.
inline JPGCropRequest Results(JPGCropRequest rq, uint8_t** des, uint32_t* jpegSize, int32_t* width, int32_t* height,
                              int32_t* bpl, int32_t* status, int32_t* lines = nullptr) {
    rq.pDes = des;
    rq.pulJpegSizeDes = jpegSize;
    rq.plDesWidth = width;
    rq.plDesHeight = height;
    rq.plDesBytesPerLine = bpl;
    rq.pStatus = status;
    // For image requests, lines stays at its default null, so plDesStripHeight is null.
    rq.plDesStripHeight = lines;
    return rq;
}

inline JPGCropRequest WithCapacity(JPGCropRequest rq, uint64_t capacity) {
    // Only this helper sets ulDesCapacity. Requests built without it keep the default-constructed
    // value.
    rq.ulDesCapacity = capacity;
    return rq;
}

}  // namespace qxtest
