#include "JPGCropRequest.h"

#include "JPGCommon.h"

void jpgLogCropRequest(const JPGCropRequest& rq, bool strip, const char* unit, int line, const char* function) {
    constexpr uint32_t level = kQxLogStamp + 3;
    if (!jpgLogWanted(level)) return;
    auto in = [&](const char* name, int32_t value) {
        jpgDebugLog(level, "", "", "[%s:%d] %s In: %s=%d\n", unit, line, function, name, value);
    };
    in("lNumThreads", rq.lNumThreads);
    in("lDoCrop", rq.lDoCrop);
    in("lDoInputJpeg", rq.lDoInputJpeg);
    if (strip) {
        jpgDebugLog(level, "", "", "[%s:%d] %s In: pJPGCrop=%p\n", unit, line, function, static_cast<void*>(rq.pJPGCrop));
    } else {
        jpgDebugLog(level, "", "", "[%s:%d] %s In: pSrc=%p\n", unit, line, function, static_cast<void*>(rq.pSrc));
        jpgDebugLog(level, "", "", "[%s:%d] %s In: ulJpegSizeSrc=%u\n", unit, line, function, rq.ulJpegSizeSrc);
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
