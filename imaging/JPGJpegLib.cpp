/*
 * Runs the codec's encode and decode jobs, each kept in a JPGContext held under an image id from 1
 * to 64 in a mutex-guarded table. An encode job is opened by QXJPGJpegEncoder, which builds the
 * tables and one output segment. QXJPGWriteStrip or QXJPGWriteImage then feeds it from the top
 * down, and QXJPGReadJFIF copies the assembled file out and ends the job. A decode job is opened
 * by QXJPGWriteJFIF, which parses the file into a segment chain; QXJPGJpegDecoderStrip then
 * delivers lines in order until the bottom. A context is built completely before an id is taken
 * and handed over, and most failures release the caller's id, which ends the job.
 */
#include "JPGJpegLib.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "JPGCommon.h"
#include "JPGDecoder.h"
#include "JPGDecoderSIMD.h"
#include "JPGEncoder.h"

namespace {
constexpr char kQxUnit[] = "JPGJpegLib";
// Capacity in bytes (2 MiB) of the single segment an encode job allocates when it opens.
constexpr int32_t kEncoderSegmentCapacity = 2097152;

// The id table: taking and releasing an id happen under the mutex; contexts are used and
// freed outside it by the one caller that holds the id.
struct IdEntry {
    // Owned by the id once handed over; it is freed when the id is released or taken again.
    JPGContext* context;
    // Nonzero from the moment the id is taken until it is released; contexts are only handed out
    // or attached while this is set.
    int32_t busy;
};
std::mutex gIdMutex;
IdEntry gIds[kJpgMaxImageId + 1];

// Clears both fields under the lock and returns the context, so the caller frees it outside the
// lock; the id is free again as soon as this returns.
JPGContext* detachId(int32_t id) {
    std::lock_guard<std::mutex> lock(gIdMutex);
    JPGContext* c = gIds[id].context;
    gIds[id].context = nullptr;
    gIds[id].busy = 0;
    return c;
}

// Ends a job after a failure: releases the id and sets it to 0. A null pointer is ignored.
void releaseId(int32_t* pId) {
    if (pId) QXJPGResetJpeg(pId);
}

// Accepts only the four combinations of bits 0x10 and 0x20, which the encoder reads as vertical
// and horizontal doubling of the luma factors.
bool validSampling(int32_t s) { return s == 0 || s == 16 || s == 32 || s == 48; }

// Refuses what would read or write outside a pixel: a fourth-byte position in a 3-byte pixel.
bool channelFits(int32_t bytesPerPixel, int32_t channelSeq) { return !(bytesPerPixel == 3 && channelSeq == 5); }

template <typename T>
T* newZeroed() {
    // Returns null on allocation failure without touching memory; the encoder checks every table
    // pointer afterwards.
    T* p = static_cast<T*>(qxAlloc(sizeof(T)));
    if (p) memset(p, 0, sizeof(T));
    return p;
}
}  // namespace

// Allocates a zeroed record and a zeroed data area of capacity plus kEcsSpare bytes, and counts
// the segment in segmentCount. It does not link the segment into the chain; the caller does that.
// The capacity limit keeps the later int32 size in range. On any failure nothing stays allocated
// and the count is unchanged.
JPGECSBlock* jpgAllocateECS(JPGContext* context, size_t capacity) {
    if (!context || context->segmentCount < 0 || capacity > static_cast<size_t>(INT32_MAX) - 64) return nullptr;
    JPGECSBlock* s = static_cast<JPGECSBlock*>(jpgAllocateRetry(sizeof(JPGECSBlock)));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    s->data = static_cast<uint8_t*>(jpgAllocateRetry(capacity + kEcsSpare));
    if (!s->data) {
        qxFree(s);
        return nullptr;
    }
    memset(s->data, 0, capacity + kEcsSpare);
    // size starts as the writable capacity; the spare bytes are never counted in it.
    s->size = static_cast<int32_t>(capacity);
    ++context->segmentCount;
    return s;
}

// Frees each segment and its data, following next until null; null input does nothing.
void jpgFreeECSChain(JPGECSBlock* first) {
    while (first) {
        JPGECSBlock* next = first->next;
        qxFree(first->data);
        qxFree(first);
        first = next;
    }
}

// Frees what the context owns and zeroes it. The table ids become kJpgNoTable rather than 0,
// because 0 is a real table id (the encoder gives it to component 0). The MCU size returns to 8 by
// 8.
void jpgResetContext(JPGContext* c) {
    if (!c) return;
    qxFree(c->file);
    jpgFreeECSChain(c->firstSegment);
    for (int t = 0; t < 4; ++t) {
        qxFree(c->quant[t]);
        qxFree(c->dc[t]);
        qxFree(c->ac[t]);
    }
    qxFree(c->zeroPosition);
    memset(c, 0, sizeof *c);
    for (int k = 0; k < 4; ++k) c->quantId[k] = c->dcId[k] = c->acId[k] = kJpgNoTable;
    c->mcuWidth = c->mcuHeight = 8;
}

JPGContext* jpgNewContext() {
    JPGContext* c = static_cast<JPGContext*>(jpgAllocateRetry(sizeof(JPGContext)));
    if (!c) return nullptr;
    // Zeroed first so that the reset call finds null pointers instead of leftover allocator
    // contents.
    memset(c, 0, sizeof *c);
    jpgResetContext(c);
    return c;
}

void jpgFreeContext(JPGContext* c) {
    if (!c) return;
    jpgResetContext(c);
    qxFree(c);
}

// Returns data unchanged while more than step bytes are free. For example, with capacity 100, used
// 90 and step 8, 10 bytes are free and nothing happens. With used 95, the buffer grows to 108. The
// first call allocates initial bytes, and every allocation has 4 extra zero bytes behind the
// capacity.
uint8_t* jpgGrowBuffer(uint8_t* data, int64_t used, int32_t* capacity, int32_t initial, int32_t step) {
    if (!capacity) return nullptr;
    if (data && *capacity > 0 && static_cast<int64_t>(*capacity) - used > step) return data;
    if (!data || *capacity <= 0) {
        uint8_t* p = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(initial) + 4));
        if (!p) return nullptr;
        memset(p, 0, static_cast<size_t>(initial) + 4);
        *capacity = initial;
        return p;
    }
    const int64_t grown = static_cast<int64_t>(*capacity) + step;
    // used is the index of the last byte in use, so it must lie inside the old capacity and the
    // byte at used is copied too (used + 1 bytes).
    if (grown > INT32_MAX || used < 0 || used >= *capacity) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(grown) + 4));
    if (!p) return nullptr;
    memcpy(p, data, static_cast<size_t>(used) + 1);
    memset(p + used + 1, 0, static_cast<size_t>(grown + 4 - used - 1));
    qxFree(data);
    *capacity = static_cast<int32_t>(grown);
    return p;
}

int32_t jpgAssignImageId(int32_t* pId) {
    QXLOG(3, "In\n");
    if (!pId) {
        QXLOG(1, "Error!!MSGOut: %d\n", -2);
        return -2;
    }
    // Any id the caller still holds is released first, so one pointer never holds two ids.
    QXJPGResetJpeg(pId);
    // Each pass is one locked search-and-mark; passes repeat without waiting so that an id
    // released meanwhile by another thread can still be found.
    for (int pass = 0; pass < 1000; ++pass) {
        JPGContext* stale = nullptr;
        int32_t found = 0;
        {
            std::lock_guard<std::mutex> lock(gIdMutex);
            for (int32_t id = 1; id <= kJpgMaxImageId; ++id)
                if (gIds[id].busy == 0) {
                    gIds[id].busy = 1;
                    stale = gIds[id].context;
                    gIds[id].context = nullptr;
                    found = id;
                    break;
                }
        }
        if (found) {
            // A context found under the free id was taken out under the lock and is freed here,
            // after the lock is dropped.
            jpgFreeContext(stale);
            *pId = found;
            QXLOG(3, "Out: ID=%d\n", found);
            return 1;
        }
    }
    QXLOG(1, "Error!!Busy...MSGOut: %d\n", -8);
    return -8;
}

// Frees the context of a valid id. Other values except -1 are ignored, but *pId is still set to 0
// whenever the pointer is non-null.
int32_t QXJPGResetJpeg(int32_t* pId) {
    if (!pId) {
        QXLOG(3, "Message: null image Id pointer.\n");
        return 1;
    }
    const int32_t id = *pId;
    if (id == -1) {
        // -1 releases every id, each one detached under the lock and freed outside it in turn.
        for (int32_t i = 1; i <= kJpgMaxImageId; ++i) jpgFreeContext(detachId(i));
    } else if (id >= 1 && id <= kJpgMaxImageId) {
        jpgFreeContext(detachId(id));
    }
    *pId = 0;
    return 1;
}

JPGContext* jpgImageIdContext(int32_t id) {
    if (id < 1 || id > kJpgMaxImageId) return nullptr;
    std::lock_guard<std::mutex> lock(gIdMutex);
    // A free id yields null even if a context pointer were left in its entry.
    return gIds[id].busy ? gIds[id].context : nullptr;
}

bool jpgSetImageIdContext(int32_t id, JPGContext* context) {
    if (id < 1 || id > kJpgMaxImageId) return false;
    std::lock_guard<std::mutex> lock(gIdMutex);
    // Refuses to overwrite an attached context, so a context is never dropped without being freed.
    if (!gIds[id].busy || gIds[id].context) return false;
    gIds[id].context = context;
    return true;
}

// Validates everything before allocating. Bad sampling or quality gives -2, an unsupported pixel
// format or size gives -4, and a zero width or negative height gives -2. Every failure releases
// the id the caller passed in.
int32_t QXJPGJpegEncoder(int32_t* pId, int32_t lCompactMode, int32_t lJpgSampling, int32_t lQuality,
                         int32_t bitsPerPixel, int32_t channelSeq, int32_t width, int32_t height,
                         int32_t xResolution, int32_t yResolution) {
    QXLOG(3, "In: lJpgSampling=%d, lQuality=%d, bitsPerPixel=%d, width=%d, height=%d\n", lJpgSampling, lQuality,
          bitsPerPixel, width, height);
    if (!pId) {
        QXJPGResetJpeg(pId);
        return -2;
    }
    int32_t rc = 1;
    // The unsigned cast also rejects negative quality, just as it rejects a negative channelSeq
    // further down.
    if (!validSampling(lJpgSampling) || static_cast<uint32_t>(lQuality) > 100) rc = -2;
    else if ((bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) || static_cast<uint32_t>(channelSeq) > 5 ||
             width > 65535 || height > 65535 || !channelFits(bitsPerPixel / 8, channelSeq))
        rc = -4;
    else if (width < 1 || height < 0)
        rc = -2;
    if (rc < 1) {
        QXLOG(1, "Error!!ID=%d, MSGOut: %d\n", *pId, rc);
        releaseId(pId);
        return rc;
    }
    if (height == 0) height = 65535;

    JPGContext* c = jpgNewContext();
    if (!c) {
        QXLOG(1, "Error!!ID=%d, MSGOut: %d, Allocate size: %zu\n", *pId, -3, sizeof(JPGContext));
        releaseId(pId);
        return -3;
    }
    c->compact = lCompactMode != 0;
    c->bytesPerPixel = bitsPerPixel / 8;
    c->channelSeq = channelSeq;
    // 8-bit input is coded as one component; 24- and 32-bit input as three.
    c->components = c->bytesPerPixel == 1 ? 1 : 3;
    c->precision = 8;
    c->width = width;
    c->height = height;
    c->xResolution = xResolution;
    c->yResolution = yResolution;
    c->frameMarker = 192;
    // Grey uses table set 0 only. Colour uses set 0 for component 0 and set 1, shared, for the
    // other two, matching the ids assigned below.
    const int tables = c->components == 1 ? 1 : 2;
    for (int k = 0; k < c->components; ++k) {
        c->hFactor[k] = c->vFactor[k] = 1;
        c->quantId[k] = c->dcId[k] = c->acId[k] = static_cast<uint8_t>(k == 0 ? 0 : 1);
    }
    if (c->components == 3) {
        // Only component 0 is subsampled. For example, sampling 48 gives factors 2 by 2 and a 16
        // by 16 MCU, 32 gives 16 by 8, 16 gives 8 by 16, and 0 gives 8 by 8.
        c->hFactor[0] = static_cast<int8_t>((lJpgSampling & 0x20) ? 2 : 1);
        c->vFactor[0] = static_cast<int8_t>((lJpgSampling & 0x10) ? 2 : 1);
    }
    for (int k = 0; k < c->components; ++k) {
        // Each component's ratio to component 0. With 2 by 2 sampling, the chroma ratios are 2 and
        // the luma ratio is 1.
        c->hRatio[k] = static_cast<int8_t>(c->hFactor[0] / c->hFactor[k]);
        c->vRatio[k] = static_cast<int8_t>(c->vFactor[0] / c->vFactor[k]);
    }
    c->mcuWidth = 8 * c->hFactor[0];
    c->mcuHeight = 8 * c->vFactor[0];
    // A failed allocation stops the loop; whatever was allocated is freed with the context below.
    for (int t = 0; t < tables && rc == 1; ++t) {
        c->quant[t] = newZeroed<JPGQuantTable>();
        c->dc[t] = newZeroed<JPGHuffTable>();
        c->ac[t] = newZeroed<JPGHuffTable>();
        if (!c->quant[t] || !c->dc[t] || !c->ac[t]) rc = -3;
    }
    if (rc == 1) rc = jpgInitBaselineDCTQuantTb(c->quant, lQuality);
    if (rc == 1) rc = jpgInitBaselineDCTHuffmanTb(c->dc, c->ac);
    for (int t = 0; t < tables && rc == 1; ++t) {
        rc = jpgBuildQuantTb(1, c->quant[t], 11);
        if (rc == 1) rc = jpgBuildHuffTb(c->dc[t]);
        if (rc == 1) rc = jpgBuildHuffTb(c->ac[t]);
    }
    if (rc == 1) {
        // One segment is the whole output of the job; firstSegment and currentSegment both point
        // at it.
        c->firstSegment = c->currentSegment = jpgAllocateECS(c, kEncoderSegmentCapacity);
        if (!c->firstSegment) {
            QXLOG(1, "Error!!ID=%d, MSGOut: %d, Allocate ECS\n", *pId, -3);
            rc = -3;
        }
    }
    if (rc == 1) {
        // The id is taken only now, so a failure earlier never leaves a half-built context under
        // an id.
        rc = jpgAssignImageId(pId);
        // If the hand-over fails, the context is freed below instead of being left in the table.
        if (rc == 1 && !jpgSetImageIdContext(*pId, c)) rc = -6;
    }
    if (rc < 1) {
        jpgFreeContext(c);
        releaseId(pId);
        QXLOG(1, "Error!!ID=%d, MSGOut: %d\n", 0, rc);
        return rc;
    }
    QXLOG(3, "MSGOut: %d\n", 1);
    return 1;
}

int32_t QXJPGWriteStrip(int32_t* pId, const uint8_t* pBuffer, int32_t lPosY, int32_t lLinesNum,
                        int32_t lBytesPerLine, uint32_t* pulJFIFSize) {
    QXLOG(3, "In: lPosY=%d, lLinesNum=%d, lBytesPerLine=%d\n", lPosY, lLinesNum, lBytesPerLine);
    // A job's first strip clears the caller's size output before any check, so a failure never
    // leaves an older size behind.
    if (pulJFIFSize && lPosY < 1) *pulJFIFSize = 0;
    if (!pId) return -2;
    JPGContext* c = jpgImageIdContext(*pId);
    int32_t rc = 1;
    // Encoder contexts never have zeroPosition set; a decode context under this id is refused.
    if (!c || c->zeroPosition) rc = -6;  // no job, or a decode job under the id
    else if (c->width < 1 || c->width > 65535 || c->height < 1 || c->height > 65535) rc = -4;
    else if (!pBuffer) rc = -2;
    else if (lPosY < 0 || lPosY >= c->height) rc = -2;
    else if (lLinesNum < 0 || lLinesNum > c->height || (lLinesNum % 16 != 0 && lPosY + lLinesNum < c->height)) rc = -2;
    else if (!pulJFIFSize) rc = -2;
    if (rc == 1) {
        int32_t positions[4];
        // Checks that the pixel format and channel order still resolve; the positions themselves
        // are not used here.
        rc = jpgGetRGBChannelSequence(c->bytesPerPixel, c->channelSeq, positions);
    }
    // A job whose file is assembled takes no more strips: a calling-sequence fault, whatever
    // the strip.
    if (rc == 1 && (!c->firstSegment || c->segmentCount < 1)) rc = -6;
    if (rc == 1 && lPosY != c->nextLine) rc = -2;  // strips follow each other without gap or repeat
    // For example, width 100 at 3 bytes per pixel needs at least 300 bytes per line; the product
    // is taken in 64 bits.
    if (rc == 1 && static_cast<int64_t>(lBytesPerLine) < static_cast<int64_t>(c->width) * c->bytesPerPixel) rc = -2;
    if (rc == 1) {
        // Clamped to the height, so a last strip longer than the remaining lines writes only up to
        // the bottom.
        const int32_t stripEnd = std::min<int64_t>(c->height, static_cast<int64_t>(lPosY) + lLinesNum);
        rc = jpgEncodeStrip(c, pBuffer, lPosY, stripEnd, lBytesPerLine);
        if (rc == 1) {
            c->nextLine = stripEnd;
            if (stripEnd >= c->height) {
                JPGECSBlock* s = c->currentSegment;
                // The segment's size becomes its data length: the whole bytes plus the partly
                // filled one, if any.
                s->size = s->bytePosition + (s->bitPosition ? 1 : 0);
                rc = jpgWriteJFIFInfo(c);
                if (rc == 1) {
                    *pulJFIFSize = static_cast<uint32_t>(c->fileSize);
                    // Freeing the segments marks the job as complete. Later strips get -6, and
                    // QXJPGReadJFIF requires this state. The id stays taken so the file can be
                    // read out.
                    jpgFreeECSChain(c->firstSegment);
                    c->firstSegment = c->currentSegment = nullptr;
                    c->segmentCount = 0;
                }
            }
        }
    }
    // Any failure ends the job: the size output is zeroed and the id released.
    if (rc < 1) {
        QXLOG(1, "Error!!ID=%d, MSGOut: %d\n", pId ? *pId : 0, rc);
        if (pulJFIFSize) *pulJFIFSize = 0;
        releaseId(pId);
        return rc;
    }
    QXLOG(3, "MSGOut: %d\n", rc);
    return rc;
}

int32_t QXJPGWriteImage(int32_t* pId, const uint8_t* pBuffer, int32_t lBytesPerLine, uint32_t* pulJFIFSize) {
    if (!pId) return -2;
    JPGContext* c = jpgImageIdContext(*pId);
    if (!c) {
        releaseId(pId);
        return -6;
    }
    return QXJPGWriteStrip(pId, pBuffer, 0, c->height, lBytesPerLine, pulJFIFSize);
}

// Copies the assembled file out. This requires a completed encode job and a buffer of at least
// fileSize bytes. The id is released whether or not the copy succeeds, so the file can be read
// only once.
int32_t QXJPGReadJFIF(int32_t* pId, uint8_t* pJFIF, uint32_t ulJFIFSize) {
    if (!pId) return -2;
    JPGContext* c = jpgImageIdContext(*pId);
    int32_t rc = 1;
    if (!c) rc = -6;
    else if (!c->file || c->fileSize == 0 || c->firstSegment) rc = -6;
    else if (!pJFIF || ulJFIFSize < static_cast<uint32_t>(c->fileSize)) rc = -3;
    else memcpy(pJFIF, c->file, static_cast<size_t>(c->fileSize));
    if (rc < 1) QXLOG(1, "Error!!ID=%d, MSGOut: %d\n", *pId, rc);
    releaseId(pId);
    return rc;
}

// Parses a file into a new context and reports its properties. With nDoReadInfoOnly set, no id is
// taken, pId may be null, and the context is freed before returning. Otherwise the context becomes
// a decode job under a newly taken id.
int32_t QXJPGWriteJFIF(int32_t* pId, const uint8_t* pJFIF, uint32_t ulJFIFSize, int32_t nDoReadInfoOnly,
                       int32_t* bitsPerPixel, int32_t* width, int32_t* height, int32_t* xResolution,
                       int32_t* yResolution, int32_t* lMCUCount, int32_t* lStripCount, int32_t* lStripMCUCount,
                       int32_t* lMCUWidth, int32_t* lMCUHeight) {
    QXLOG(3, "In: ulJFIFSize=%u, nDoReadInfoOnly=%d\n", ulJFIFSize, nDoReadInfoOnly);
    if (!pId && !nDoReadInfoOnly) {
        QXJPGResetJpeg(pId);
        return -2;
    }
    int32_t rc = 1;
    if (!pJFIF || ulJFIFSize == 0 || !bitsPerPixel || !width || !height) rc = -2;
    JPGContext* c = nullptr;
    if (rc == 1) {
        c = jpgNewContext();
        if (!c) {
            QXLOG(1, "Error!!MSGOut: %d, Allocate size: %zu\n", -3, sizeof(JPGContext));
            rc = -3;
        }
    }
    if (rc == 1) rc = jpgReadJFIFInfo(c, pJFIF, ulJFIFSize, nDoReadInfoOnly);
    if (rc == 1) {
        auto put = [](int32_t* p, int64_t v) {
            // Negative values become 0 and values above INT32_MAX are capped, so every output fits
            // its int32.
            if (p) *p = v < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
        };
        // Bits per pixel is precision times components; for example, 8-bit colour gives 8 * 3 =
        // 24.
        put(bitsPerPixel, static_cast<int64_t>(c->precision) * c->components);
        put(width, c->width);
        put(height, c->height);
        put(xResolution, c->xResolution);
        put(yResolution, c->yResolution);
        // Rounds both dimensions up to whole MCUs. For example, 100 by 50 with a 16 by 16 MCU
        // gives 7 * 4 = 28.
        const int64_t mcus = (c->mcuWidth < 1 || c->mcuHeight < 1)
                                 ? 0
                                 : static_cast<int64_t>((c->width + c->mcuWidth - 1) / c->mcuWidth) *
                                       ((c->height + c->mcuHeight - 1) / c->mcuHeight);
        put(lMCUCount, mcus);
        // The strip count is the number of parsed segments, and the MCUs per strip are the restart
        // interval (0 when the file has none).
        put(lStripCount, c->segmentCount);
        put(lStripMCUCount, c->restartInterval);
        put(lMCUWidth, c->mcuWidth);
        put(lMCUHeight, c->mcuHeight);
    }
    if (rc == 1 && !nDoReadInfoOnly) {
        rc = jpgAssignImageId(pId);
        if (rc == 1) {
            c->currentSegment = c->firstSegment;
            c->nextLine = 0;
            if (jpgSetImageIdContext(*pId, c))
                c = nullptr;  // the id owns it now
            else
                rc = -6;
        }
    }
    // Frees the context in the info-only and failure cases; after a hand-over c is null and
    // nothing is freed.
    jpgFreeContext(c);
    if (rc < 1) {
        QXLOG(1, "Error!!MSGOut: %d\n", rc);
        if (!nDoReadInfoOnly) releaseId(pId);
    }
    return rc;
}

// Reads the stored properties of an id's job without ending it. An id of 0 or below gives -6, and
// a free id gives -2.
int32_t QXJPGGetJFIFInfo(int32_t* pId, int32_t* bitsPerPixel, int32_t* width, int32_t* height,
                         int32_t* xResolution, int32_t* yResolution) {
    if (!pId) return -2;
    if (*pId <= 0) return -6;
    if (!bitsPerPixel || !width || !height) return -2;
    JPGContext* c = jpgImageIdContext(*pId);
    if (!c) return -2;
    *bitsPerPixel = c->precision * c->components;
    *width = c->width;
    *height = c->height;
    if (xResolution) *xResolution = c->xResolution;
    if (yResolution) *yResolution = c->yResolution;
    return 1;
}

// Decodes lines lPosY up to the end of the strip into the caller's buffer, in the requested pixel
// format. Strips must come in order and follow the same 16-line rule as encoding. Damaged data
// return -301 but keep the job open. Other failures, and the strip that reaches the bottom,
// release the id.
int32_t QXJPGJpegDecoderStrip(int32_t* pId, uint8_t* pBuffer, int32_t lImgBitsPerPixel, int32_t lImgChannelSeq,
                              int32_t lPosY, int32_t lLinesNum, int32_t lBytesPerLine) {
    QXLOG(3, "In: lPosY=%d, lLinesNum=%d, lBytesPerLine=%d\n", lPosY, lLinesNum, lBytesPerLine);
    if (!pId || (lImgBitsPerPixel != 8 && lImgBitsPerPixel != 24 && lImgBitsPerPixel != 32) ||
        static_cast<uint32_t>(lImgChannelSeq) > 5) {
        releaseId(pId);
        return -2;
    }
    JPGContext* c = jpgImageIdContext(*pId);
    int32_t rc = 1;
    if (!c) rc = -6;
    else if (!c->firstSegment || c->segmentCount == 0 || !c->zeroPosition) rc = -6;  // not a decode job
    if (rc == 1) {
        c->bytesPerPixel = lImgBitsPerPixel / 8;
        // Channel order 0 is treated as 1 for 24- and 32-bit output.
        c->channelSeq = (lImgChannelSeq == 0 && c->bytesPerPixel >= 3) ? 1 : lImgChannelSeq;
        if (!pBuffer) rc = -2;
        else if (static_cast<int64_t>(lBytesPerLine) < static_cast<int64_t>(c->width) * c->bytesPerPixel) rc = -2;
        else if (lPosY < 0 || lPosY >= c->height) rc = -2;
        else if (lLinesNum < 0 || lLinesNum > c->height || (lLinesNum % 16 != 0 && lPosY + lLinesNum < c->height)) rc = -2;
        else if (lPosY != c->nextLine) rc = -2;  // strips in order, each once
        // The intermediate layout needs a byte per component in every pixel.
        else if ((c->components == 1) != (c->bytesPerPixel == 1)) rc = -4;
        else if (!channelFits(c->bytesPerPixel, c->channelSeq)) rc = -4;
    }
    if (rc < 1) {
        QXLOG(1, "Error!!ID=%d, MSGOut: %d\n", pId ? *pId : 0, rc);
        releaseId(pId);
        return rc;
    }
    // Clamped so that a longer last strip stops at the bottom line.
    const int32_t stripEnd = static_cast<int32_t>(std::min<int64_t>(c->height, static_cast<int64_t>(lPosY) + lLinesNum));
    const int32_t mcuW = c->mcuWidth, mcuH = c->mcuHeight;
    const int32_t mcusPerRow = (c->width + mcuW - 1) / mcuW;
    const int comps = c->components;
    std::vector<JPGECSBlock*> segments;
    // Segments are indexed by restart interval, so the chain is copied into a vector for direct
    // lookup.
    for (JPGECSBlock* s = c->firstSegment; s; s = s->next) segments.push_back(s);
    const int64_t mcuCount = static_cast<int64_t>(mcusPerRow) * ((c->height + mcuH - 1) / mcuH);
    int32_t result = 1;
    bool failed = false;
    bool leftOver = false;
    // Decodes MCU n (or reports why it cannot be decoded). Damaged data spoils only its own
    // segment: that segment's later MCUs are filled, the other segments are still decoded.
    auto decodeOne = [&](int64_t n, auto&& decode) -> int32_t {
        // Segment of MCU n. For example, with restart interval 4, MCU 9 lies in segment 2; with no
        // interval, every MCU is in segment 0.
        const int64_t index = c->restartInterval > 0 ? n / c->restartInterval : 0;
        if (index >= static_cast<int64_t>(segments.size())) {
            // A restart segment is missing: damaged data.
            QXLOG(1, "Error!!Damaged Jpeg data. MSGOut: %d\n", -301);
            return -301;
        }
        JPGECSBlock* seg = segments[static_cast<size_t>(index)];
        if (seg->damaged) return -301;
        const int32_t r = decode(seg);
        if (r == -301) seg->damaged = 1;
        // After a segment's last MCU only the padding of its last byte may remain: whole bytes
        // left over mean the data went astray (the lines stand, the image is flagged).
        const bool last = c->restartInterval > 0 ? n % c->restartInterval == c->restartInterval - 1 || n == mcuCount - 1
                                                  : n == mcuCount - 1;
        if (r >= 1 && last && seg->size - seg->bytePosition - (seg->bitPosition > 0 ? 1 : 0) > 0) {
            QXLOG(1, "Error!!Damaged Jpeg data. MSGOut: %d\n", -301);
            seg->damaged = 1;
            leftOver = true;
        }
        return r;
    };
    // One MCU's outcome: damage is remembered and the MCU filled; any other failure ends the
    // decoding of the strip.
    auto settle = [&](int32_t r) -> bool {
        // Only the first -301 is kept in result; a later hard failure overwrites it and stops all
        // further decoding.
        if (r >= 1) return true;
        if (r == -301) {
            if (result == 1) result = r;
        } else {
            failed = true;
            result = r;
        }
        return false;
    };
    // Grey output, or the intermediate-layout switch, takes the other branch.
    const bool planar = comps == 3 && !c->intermediateLayout;
    if (planar) {
        // Colour: each MCU row is decoded into full-resolution planes and converted from there
        // straight into the caller's pixels.
        const int64_t planeStride = static_cast<int64_t>(mcusPerRow) * mcuW + 16;
        const int64_t planeBytes = planeStride * mcuH;
        uint8_t* scratch = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(3 * planeBytes)));
        if (!scratch) {
            QXLOG(1, "Error!!ID=%d, MSGOut: %d, Allocate size: %lld\n", *pId, -3, static_cast<long long>(3 * planeBytes));
            // A failed scratch allocation ends the job.
            releaseId(pId);
            return -3;
        }
        uint8_t* const planes[3] = {scratch, scratch + planeBytes, scratch + 2 * planeBytes};
        int32_t positions[4];
        jpgGetRGBChannelSequence(c->bytesPerPixel, c->channelSeq, positions);
        // Earlier strips are multiples of 16 lines and MCUs are 8 or 16 lines tall, so y always
        // starts an MCU row and y / mcuH is its row index.
        for (int32_t y = lPosY; y < stripEnd; y += mcuH) {
            const int32_t rows = std::min(mcuH, c->height - y);
            for (int32_t m = 0; m < mcusPerRow; ++m) {
                bool decoded = false;
                if (!failed) {
                    const int64_t n = static_cast<int64_t>(y / mcuH) * mcusPerRow + m;
                    decoded = settle(decodeOne(n, [&](JPGECSBlock* seg) {
                        return jpgDecodeMCUPlanar(seg, c, planes, planeStride, m * mcuW, n);
                    }));
                }
                if (!decoded) {
                    // Lines that could not be decoded are mid-grey, never stale memory.
                    for (int k = 0; k < 3; ++k)
                        for (int32_t r = 0; r < mcuH; ++r) memset(planes[k] + r * planeStride + m * mcuW, 128, static_cast<size_t>(mcuW));
                }
            }
            // Only the lines inside the image are converted, so a last MCU row that overhangs the
            // bottom is cut off.
            for (int32_t r = 0; r < rows; ++r)
                jpgPlanarYCbCrToRGBLine(planes[0] + r * planeStride, planes[1] + r * planeStride, planes[2] + r * planeStride,
                                        pBuffer + static_cast<int64_t>(y - lPosY + r) * lBytesPerLine, c->width,
                                        c->bytesPerPixel, positions);
        }
        qxFree(scratch);
    } else {
        for (int32_t y = lPosY; y < stripEnd; y += mcuH) {
            const int32_t rows = std::min(mcuH, c->height - y);
            uint8_t* line = pBuffer + static_cast<int64_t>(y - lPosY) * lBytesPerLine;
            for (int32_t m = 0; m < mcusPerRow; ++m) {
                // Clips the right-edge MCU to the image width; for example, width 100 leaves 4
                // columns in the seventh 16-wide MCU.
                const int32_t cols = std::min(mcuW, c->width - m * mcuW);
                // The intermediate layout has one byte per component, so each MCU starts mcuW *
                // comps bytes along the line.
                uint8_t* dest = line + static_cast<int64_t>(m) * mcuW * comps;
                bool decoded = false;
                if (!failed) {
                    const int64_t n = static_cast<int64_t>(y / mcuH) * mcusPerRow + m;
                    decoded = settle(decodeOne(n, [&](JPGECSBlock* seg) {
                        return jpgDecodeMCU(seg, c, dest, lBytesPerLine, cols, rows, n);
                    }));
                }
                if (!decoded) {
                    for (int32_t r = 0; r < rows; ++r)
                        memset(dest + static_cast<int64_t>(r) * lBytesPerLine, 128, static_cast<size_t>(cols) * comps);
                }
            }
        }
    }
    const int32_t lines = stripEnd - lPosY;
    if (!planar) {
        // Converts the whole strip in place, from the intermediate layout to the requested pixel
        // format.
        const int32_t conv = jpgConvertYCbCrToRGBSIMD(pBuffer, pBuffer, c->precision, comps, c->bytesPerPixel,
                                                      c->channelSeq, c->width, lines, lBytesPerLine, c->width, lines,
                                                      lBytesPerLine);
        // A conversion failure replaces a damage result; otherwise damage is kept in preference to
        // the conversion's success.
        if (result == 1 || (result == -301 && conv < 1)) result = conv;
    }
    // Leftover bytes flag the strip as damaged even though every MCU decoded.
    if (leftOver && result >= 1) result = -301;
    // Advanced even after damage, so the next strip call continues from this one's end.
    c->nextLine = stripEnd;
    // Damaged data keep the job open: the next strips are still delivered, as far as they
    // can be decoded.
    if ((result < 1 && result != -301) || stripEnd >= c->height) releaseId(pId);
    QXLOG(3, "MSGOut: %d\n", result);
    return result;
}
