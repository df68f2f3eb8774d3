/*
 * Writes the arguments of one crop request to the library log at level 3, one "In:" line each,
 * under the unit, line and function of the engine that called it. Strip requests log the slot
 * pointer and the maximum strip lines in place of the whole-image source fields.
 */
#include "JPGCropRequest.h"

#include "JPGCommon.h"

void jpgLogCropRequest(const JPGCropRequest& rq, bool strip, const char* unit, int line, const char* function) {
    constexpr uint32_t level = kQxLogStamp + 3;
    // Level 3 is tested once here, so nothing is formatted when it is off.
    if (!jpgLogWanted(level)) return;
    // Every line is written under the caller's unit, line and function, not this routine's own.
    auto in = [&](const char* name, int32_t value) {
        QXLOG_AT(3, unit, line, function, "In: %s=%d\n", name, value);
    };
    in("lNumThreads", rq.lNumThreads);
    in("lDoCrop", rq.lDoCrop);
    in("lDoInputJpeg", rq.lDoInputJpeg);
    if (strip) {
        QXLOG_AT(3, unit, line, function, "In: pJPGCrop=%p\n", static_cast<void*>(rq.pJPGCrop));
    } else {
        QXLOG_AT(3, unit, line, function, "In: pSrc=%p\n", static_cast<void*>(rq.pSrc));
        // The JPEG size is unsigned, so it takes %u rather than the lambda's %d.
        QXLOG_AT(3, unit, line, function, "In: ulJpegSizeSrc=%u\n", rq.ulJpegSizeSrc);
        in("lBitsPerPixel", rq.lBitsPerPixel);
        in("lChannelSeq", rq.lChannelSeq);
        in("lSrcWidth", rq.lSrcWidth);
        in("lSrcHeight", rq.lSrcHeight);
        in("lSrcBytesPerLine", rq.lSrcBytesPerLine);
        in("lXResolution", rq.lXResolution);
        in("lYResolution", rq.lYResolution);
    }
    in("lDoOutputJpeg", rq.lDoOutputJpeg);
    if (strip) in("lMaxStripLines", rq.lMaxStripLines);
    in("lQuality", rq.lQuality);
    in("lDesRGBChannelSeq", rq.lDesRGBChannelSeq);
}
