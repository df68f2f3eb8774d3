/*
 * Front end for the own JPEG codec, plus the switch between it and a kit. A process-wide flag
 * chooses the kit, and jpgKitFallsBack clears that flag for the rest of the process once the kit
 * reports its exception at the start of an operation. Every own-codec return code passes through
 * jpgConvertResult into the Msg/Status pair that the entry points return. Encoding runs a fixed
 * sequence on one image id: create the encoder, write the raw image to learn the file size, find
 * or allocate the output, read the JFIF out, then reset the id. Decoding opens an id from the
 * header at lPosY 0, and later strips query that id; a failure resets the id in both codecs.
 */
#include "JPGJpeg.h"

#include <atomic>
#include <cstring>

#include "JPGCommon.h"
#include "JPGIJL.h"
#include "JPGJpegLib.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGJpeg";
// Added to the encoded size when the encoder allocates the output itself. For a 1,000,000-byte
// file it allocates 5,000,000 bytes.
constexpr uint64_t kOutputSlack = 4000000;

// One-way: once the kit has failed at the start of an operation only the own codec runs.
std::atomic<int> gUseKit{1};

// Only logs. The caller, jpgKitFallsBack, has already cleared the flag.
void jpgDoRunIntelJpeg() { QXLOG(1, "Error!!Jpeg kit throws exception.\n"); }

// Skips null outputs, so optional result pointers need no check at each call site.
void putOut(int32_t* p, int32_t v) {
    if (p) *p = v;
}
}  // namespace

bool jpgUseKit() { return gUseKit.load(std::memory_order_relaxed) != 0; }
void jpgSetUseKit(bool use) { gUseKit.store(use ? 1 : 0, std::memory_order_relaxed); }

// Any other kit message, or an exception after the start of an operation, returns false and leaves
// the flag set. In that case the kit's own result stands. The log carries the caller's name and
// this line.
bool jpgKitFallsBack(const char* caller, int32_t kitMsg, int32_t kitStatus, bool atStart) {
    if (kitMsg != QX_MSG_KIT_EXCEPTION || !atStart) return false;
    gUseKit.store(0, std::memory_order_relaxed);
    jpgDoRunIntelJpeg();
    QXLOG_AT(1, kQxUnit, __LINE__, caller, "Jpeg kit throws exception. Turn to use RZJpeg. Msg=%d, Status=%d\n",
             kitMsg, kitStatus);
    return true;
}

// Any code of 0 or above is success. Each known negative code maps to a fixed pair; for example,
// -3 gives NO_MEMORY with ALLOC_FAILED. -301 yields an OK message with a WRONG_VALUE status, so a
// caller that tests only msg >= 0 treats it as success. Unknown negative codes become ILLEGAL_ID
// with WRONG_VALUE.
int32_t jpgConvertResult(int32_t code, int32_t* pStatus) {
    int32_t msg, status;
    if (code >= 0) {
        msg = QX_MSG_OK;
        status = QX_STATUS_OK;
    } else {
        switch (code) {
        case -2: msg = QX_MSG_BAD_ARGUMENT; status = QX_STATUS_WRONG_VALUE; break;
        case -3: msg = QX_MSG_NO_MEMORY; status = QX_STATUS_ALLOC_FAILED; break;
        case -4: msg = QX_MSG_UNSUPPORTED; status = QX_STATUS_WRONG_VALUE; break;
        case -6: msg = QX_MSG_SEQUENCE; status = QX_STATUS_ILLEGAL_ID; break;
        case -301: msg = QX_MSG_OK; status = QX_STATUS_WRONG_VALUE; break;
        case -302: msg = QX_MSG_SEQUENCE; status = QX_STATUS_WRONG_VALUE; break;
        default: msg = QX_MSG_ILLEGAL_ID; status = QX_STATUS_WRONG_VALUE; break;
        }
    }
    if (pStatus) *pStatus = status;
    return msg;
}

// A null pointer without `all` is a no-op. With `all`, id stays -1, which is passed to both
// codecs' resets; the byte, if given, is still zeroed afterwards. The kit state is reset before
// the own codec's.
void jpgReset(uint8_t* pbyImageId, int32_t all) {
    QXLOG(2, "In\n");
    if (!pbyImageId && !all) {
        QXLOG(2, "Out\n");
        return;
    }
    int32_t id = -1;
    if (pbyImageId) {
        QXLOG(2, "In: pbyImageId[0]=%d\n", *pbyImageId);
        if (!all) id = *pbyImageId;
    }
    jpgResetJpegIJL(id);
    QXJPGResetJpeg(&id);
    if (pbyImageId) {
        *pbyImageId = 0;
        QXLOG(2, "Out: pbyImageId[0]=%d\n", *pbyImageId);
    }
    QXLOG(2, "Out\n");
}

// With no status pointer this returns BAD_ARGUMENT and writes nothing. The previous id is reset
// first, which zeroes the byte, so a failed assignment leaves 0 there. The new id is stored only
// when the converted message is not negative.
int32_t jpgAssign(uint8_t* pbyImageId, int32_t* pStatus) {
    QXLOG(2, "In\n");
    if (!pStatus) {
        QXLOG(1, "Error!!Bad value\n");
        return QX_MSG_BAD_ARGUMENT;
    }
    if (!pbyImageId) {
        QXLOG(1, "Error!!MSGOut: %d\n", -2);
        return jpgConvertResult(-2, pStatus);
    }
    QXLOG(3, "In: pbyImageId[0]=%d\n", *pbyImageId);
    jpgReset(pbyImageId, 0);
    int32_t id = 0;
    const int32_t msg = jpgConvertResult(jpgAssignImageId(&id), pStatus);
    if (msg >= 0) *pbyImageId = static_cast<uint8_t>(id);
    QXLOG(2, "Out: pbyImageId[0]=%d\n", *pbyImageId);
    QXLOG(2, "Out: *pStatus=%d\n", *pStatus);
    QXLOG(2, "MSGOut: %d\n", msg);
    return msg;
}

// Bits 4..6 of the byte pick the sampling value, and bit 7 is masked off. For example, 0x25 gives
// index 2, which is 16. Indices 4..7 give 255, which jpgEncoder refuses.
int32_t jpgOwnSampling(int32_t qualityByte) {
    static const int32_t kSampling[8] = {32, 0, 16, 48, 255, 255, 255, 255};
    return kSampling[(qualityByte >> 4) & 7];
}
// The low nibble 0..15 maps linearly onto 20..98 with integer division. For example, 0 gives 20, 7
// gives 20 + 546/15 = 56, and 15 gives 98.
int32_t jpgOwnQuality(int32_t qualityByte) { return 20 + (78 * (qualityByte & 15)) / 15; }

// A request above kQxMaxImageBytes returns null without trying to allocate. Callers report that as
// an allocation failure.
uint8_t* jpgAllocateImage(uint64_t bytes) {
    return bytes <= kQxMaxImageBytes ? static_cast<uint8_t*>(jpgAllocateRetryExt(bytes)) : nullptr;
}

// Checks run in this order: output pointers, channel sequence, null inputs, geometry, quality
// byte, bit depth, and finally a caller buffer of unknown size. The first check that fails decides
// Msg and Status.
int32_t jpgEncoder(const uint8_t* pImage, uint8_t** pJFIF, int32_t lCompactMode, int32_t lQuality,
                   int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                   int32_t lXResolution, int32_t lYResolution, uint32_t* pulJFIFSize, int32_t* pStatus,
                   uint64_t ulCapacity) {
    QXLOG(2, "In\n");
    QXLOG(2, "In: pImage=%p\n", static_cast<const void*>(pImage));
    QXLOG(2, "In: pJFIF=%p\n", static_cast<void*>(pJFIF));
    QXLOG(2, "In: lCompactMode=%d\n", lCompactMode);
    QXLOG(2, "In: lQuality=%d\n", lQuality);
    QXLOG(2, "In: lBitsPerPixel=%d\n", lBitsPerPixel);
    QXLOG(2, "In: lChannelSeq=%d\n", lChannelSeq);
    QXLOG(2, "In: lWidth=%d\n", lWidth);
    QXLOG(2, "In: lHeight=%d\n", lHeight);
    QXLOG(2, "In: lBytesPerLine=%d\n", lBytesPerLine);
    QXLOG(2, "In: lXResolution=%d\n", lXResolution);
    QXLOG(2, "In: lYResolution=%d\n", lYResolution);
    QXLOG(2, "In: pulJFIFSize=%p\n", static_cast<void*>(pulJFIFSize));
    QXLOG(2, "In: pStatus=%p\n", static_cast<void*>(pStatus));
    // Pointers first: nothing is written through a missing status pointer.
    if (!pulJFIFSize || !pStatus) {
        QXLOG(1, "Error!!Bad value\n");
        return QX_MSG_BAD_ARGUMENT;
    }
    // lQuality is the packed quality byte. Both derived values are checked further down, together
    // with the other arguments.
    const int32_t sampling = jpgOwnSampling(lQuality);
    const int32_t quality = jpgOwnQuality(lQuality);
    *pulJFIFSize = 0;
    // An out-of-range sequence returns UNSUPPORTED before the null-pointer checks.
    if (lChannelSeq < 0 || lChannelSeq > 5) {
        *pStatus = QX_STATUS_OUT_OF_RANGE;
        return QX_MSG_UNSUPPORTED;
    }
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    if (!pImage || !pJFIF) {
        QXLOG(1, "Error!!Bad value: pImage=%p, pJFIF=%p\n", static_cast<const void*>(pImage), static_cast<void*>(pJFIF));
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_NULL_POINTER;
    } else if (lWidth < 1 || lHeight < 1 ||
               static_cast<int64_t>(lBytesPerLine) < static_cast<int64_t>(lBitsPerPixel) * lWidth / 8) {
        QXLOG(1, "Error!!Bad value: lWidth=%d, lHeight=%d, lBytesPerLine=%d\n", lWidth, lHeight, lBytesPerLine);
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_WRONG_VALUE;
    } else if (sampling == 255 || quality < 1 || quality > 100) {
        QXLOG(1, "Error!!Bad value: lQXJpgSampling=%d, lQXQuality=%d\n", sampling, quality);
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_WRONG_VALUE;
    } else if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
        QXLOG(1, "Error!!Bad value: lBitsPerPixel=%d\n", lBitsPerPixel);
        msg = QX_MSG_UNSUPPORTED;
        status = QX_STATUS_OUT_OF_RANGE;
    } else if (*pJFIF && ulCapacity == 0) {
        // A buffer of unknown size is never written.
        QXLOG(1, "Error!!Bad value: pJFIF[0]=%p\n", static_cast<void*>(*pJFIF));
        msg = QX_MSG_BUFFERS;
        status = QX_STATUS_BUFFER_MISSING;
    }
    if (msg != QX_MSG_OK) {
        *pStatus = status;
        QXLOG(2, "MSGOut: %d\n", msg);
        return msg;
    }
    QXLOG(2, "In: pJFIF[0]=%p\n", static_cast<void*>(*pJFIF));
    int32_t id = 0;
    uint32_t size = 0;
    bool allocated = false;
    // id starts at 0 and is filled by the encoder call. Each later step runs only while msg is not
    // negative.
    msg = jpgConvertResult(QXJPGJpegEncoder(&id, lCompactMode != 0, sampling, quality, lBitsPerPixel, lChannelSeq,
                                            lWidth, lHeight, lXResolution, lYResolution),
                           &status);
    // Encoding the image here yields the JFIF size, which the allocation and the capacity check
    // below depend on.
    if (msg >= 0) msg = jpgConvertResult(QXJPGWriteImage(&id, pImage, lBytesPerLine, &size), &status);
    // A zero size after a successful write is treated as a failure.
    if (msg >= 0 && size == 0) {
        msg = QX_MSG_ILLEGAL_ID;
        status = QX_STATUS_WRONG_VALUE;
    }
    if (msg >= 0 && !*pJFIF) {
        // size is promoted to 64 bits before the slack is added, so the sum cannot wrap.
        const uint64_t want = size + kOutputSlack;
        *pJFIF = static_cast<uint8_t*>(jpgAllocateRetryExt(want));
        if (!*pJFIF) {
            QXLOG(1, "Error!!MSGOut: %d, Allocate size: %llu\n", QX_MSG_NO_MEMORY, static_cast<unsigned long long>(want));
            msg = QX_MSG_NO_MEMORY;
            status = QX_STATUS_ALLOC_FAILED;
        } else {
            allocated = true;
            // Setting the capacity to the allocation makes the fit check below pass for this
            // buffer.
            ulCapacity = want;
        }
    }
    if (msg >= 0 && ulCapacity < size) {
        QXLOG(1, "Error!!Output buffer too small: %u > %llu\n", size, static_cast<unsigned long long>(ulCapacity));
        msg = QX_MSG_NO_MEMORY;
        status = QX_STATUS_KIT_BUFFER_SMALL;
    }
    // Copies the encoded file into *pJFIF; that buffer is known to hold at least size bytes at
    // this point.
    if (msg >= 0) msg = jpgConvertResult(QXJPGReadJFIF(&id, *pJFIF, size), &status);
    // Only a buffer allocated here is freed on failure. A caller's buffer is left in place, and
    // the reported size becomes 0.
    if (msg < 0) {
        if (allocated) {
            FreeMemory(*pJFIF);
            *pJFIF = nullptr;
        }
        QXLOG(2, "Out: *pJFIF=%p\n", static_cast<void*>(*pJFIF));
        size = 0;
    }
    *pulJFIFSize = size;
    QXLOG(2, "Out: *pulJFIFSize=%u\n", size);
    // The id is reset on every path that got past validation, so the encoder holds no state
    // between calls.
    QXJPGResetJpeg(&id);
    *pStatus = status;
    QXLOG(2, "Out: *pStatus=%d\n", status);
    QXLOG(2, "MSGOut: %d\n", msg);
    return msg;
}

// Argument errors are collected into msg and status rather than returned at once. Every path that
// has a status pointer reaches the common exit, which writes all outputs.
int32_t jpgDecoder(uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** pImage, uint32_t ulJFIFSize, int32_t lPosY,
                   int32_t lStripLines, int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth,
                   int32_t* plHeight, int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution,
                   int32_t* pStatus) {
    QXLOG(2, "In\n");
    QXLOG(2, "In: pbyImageId=%p\n", static_cast<void*>(pbyImageId));
    QXLOG(2, "In: pJFIF=%p\n", static_cast<const void*>(pJFIF));
    QXLOG(2, "In: pImage=%p\n", static_cast<void*>(pImage));
    QXLOG(2, "In: ulJFIFSize=%u\n", ulJFIFSize);
    QXLOG(2, "In: lPosY=%d\n", lPosY);
    QXLOG(2, "In: lStripLines=%d\n", lStripLines);
    QXLOG(2, "In: lRGBChannelSeq=%d\n", lRGBChannelSeq);
    if (!pStatus) return QX_MSG_BAD_ARGUMENT;
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    int32_t id = 0, bits = 0, width = 0, height = 0, xres = 0, yres = 0, outBits = 0, seq = 0;
    int64_t bytesPerLine = 0;
    bool allocated = false;
    if (!pbyImageId) {
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_NULL_POINTER;
    } else {
        id = *pbyImageId;
        QXLOG(2, "In: pbyImageId[0]=%d\n", id);
        if (!pJFIF || !pImage || !plBitsPerPixel || !plWidth || !plHeight || !plBytesPerLine) {
            QXLOG(1, "Error!!ID=%d, Bad value: pJFIF=%p, pImage=%p\n", id, static_cast<const void*>(pJFIF),
                  static_cast<void*>(pImage));
            QXLOG(1, "Error!!ID=%d, Bad value: plBitsPerPixel=%p, plWidth=%p\n", id, static_cast<void*>(plBitsPerPixel),
                  static_cast<void*>(plWidth));
            QXLOG(1, "Error!!ID=%d, Bad value: plHeight=%p, plBytesPerLine=%p\n", id, static_cast<void*>(plHeight),
                  static_cast<void*>(plBytesPerLine));
            msg = QX_MSG_BAD_ARGUMENT;
            status = QX_STATUS_NULL_POINTER;
        } else if (ulJFIFSize == 0 || lPosY < 0 || lStripLines < 0) {
            QXLOG(1, "Error!!ID=%d, Bad value: ulJFIFSize=%u, lPosY=%d\n", id, ulJFIFSize, lPosY);
            QXLOG(1, "Error!!ID=%d, Bad value: lStripLines=%d\n", id, lStripLines);
            msg = QX_MSG_BAD_ARGUMENT;
            status = QX_STATUS_WRONG_VALUE;
        }
    }
    if (msg == QX_MSG_OK) {
        QXLOG(2, "In: ID=%d, pImage[0]=%p\n", id, static_cast<void*>(*pImage));
        // The strip at lPosY 0 parses the header and opens the id. Later strips only read the
        // header facts kept under the existing id.
        const int32_t rc = lPosY == 0 ? QXJPGWriteJFIF(&id, pJFIF, ulJFIFSize, 0, &bits, &width, &height, &xres, &yres,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr)
                                      : QXJPGGetJFIFInfo(&id, &bits, &width, &height, &xres, &yres);
        msg = jpgConvertResult(rc, &status);
    }
    if (msg >= 0) {
        // 8-bit data stays 8-bit with sequence 0. RGB sequences 2, 4 and 5 give 32 bpp. Any other
        // request gives 24 bpp, keeping sequence 3 and using 1 otherwise.
        if (bits == 8) {
            outBits = 8;
            seq = 0;
        } else if (lRGBChannelSeq == 2 || lRGBChannelSeq == 4 || lRGBChannelSeq == 5) {
            outBits = 32;
            seq = lRGBChannelSeq;
        } else {
            outBits = 24;
            seq = lRGBChannelSeq == 3 ? 3 : 1;
        }
        // Rows are rounded up to whole bytes; for example, 24 bits at width 5 gives (120 + 7) / 8
        // = 15 bytes.
        bytesPerLine = (static_cast<int64_t>(outBits) * width + 7) / 8;
        // A bit depth outside 8/24/32 or a size outside 1..65535 is reported as a calling-sequence
        // error.
        if ((bits != 8 && bits != 24 && bits != 32) || width < 1 || width > 65535 || height < 1 || height > 65535) {
            QXLOG(1, "Error!!ID=%d, Wrong Jpeg calling sequence.\n", id);
            msg = QX_MSG_SEQUENCE;
            status = QX_STATUS_ILLEGAL_ID;
        }
    }
    // When lPosY is at or past the last line, nothing is decoded and only the header facts are
    // returned.
    if (msg >= 0 && lPosY < height) {
        const bool whole = lStripLines == 0 || lStripLines >= height;
        if ((whole && lPosY != 0) || (!whole && lPosY + lStripLines < height && lStripLines % 16 != 0)) {
            QXLOG(1, "Error!!ID=%d, Wrong Jpeg decoding lines: lPosY=%d, lStripLines=%d\n", id, lPosY, lStripLines);
            msg = QX_MSG_BAD_ARGUMENT;
            status = QX_STATUS_WRONG_VALUE;
        }
        // The last strip keeps lStripLines even when fewer lines remain, so the buffer is sized
        // for the full strip.
        const int32_t lines = whole ? height : lStripLines;
        if (msg >= 0 && !*pImage) {
            // The product is taken in 64 bits, and jpgAllocateImage refuses anything above its
            // bound.
            const uint64_t want = static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(lines);
            *pImage = jpgAllocateImage(want);
            if (!*pImage) {
                QXLOG(1, "Error!!ID=%d, MSGOut: %d, Allocate size: %llu\n", id, QX_MSG_NO_MEMORY,
                      static_cast<unsigned long long>(want));
                msg = QX_MSG_NO_MEMORY;
                status = QX_STATUS_ALLOC_FAILED;
            } else {
                allocated = true;
            }
        }
        if (msg >= 0)
            msg = jpgConvertResult(QXJPGJpegDecoderStrip(&id, *pImage, outBits, seq, lPosY, lines,
                                                         static_cast<int32_t>(bytesPerLine)),
                                   &status);
        // The codec releases the id after the strip that reaches the last line (a whole image too).
    }
    // On failure a buffer allocated here is freed, and the id is reset in both codecs so no
    // half-decoded state stays behind.
    if (msg < 0) {
        if (allocated) {
            FreeMemory(*pImage);
            *pImage = nullptr;
        }
        if (pImage) QXLOG(2, "Out: *pImage=%p\n", static_cast<void*>(*pImage));
        jpgResetJpegIJL(id);
        QXJPGResetJpeg(&id);
    }
    putOut(plBitsPerPixel, outBits);
    putOut(plWidth, width);
    putOut(plHeight, height);
    putOut(plBytesPerLine, static_cast<int32_t>(bytesPerLine));
    putOut(plXResolution, xres);
    putOut(plYResolution, yres);
    QXLOG(2, "Out: *plBitsPerPixel=%d\n", outBits);
    QXLOG(2, "Out: *plWidth=%d\n", width);
    QXLOG(2, "Out: *plHeight=%d\n", height);
    QXLOG(2, "Out: *plBytesPerLine=%lld\n", static_cast<long long>(bytesPerLine));
    QXLOG(2, "Out: *plXResolution=%d\n", xres);
    QXLOG(2, "Out: *plYResolution=%d\n", yres);
    // The byte receives the id as the codec calls left it.
    if (pbyImageId) {
        *pbyImageId = static_cast<uint8_t>(id);
        QXLOG(2, "Out: pbyImageId[0]=%d\n", *pbyImageId);
    }
    *pStatus = status;
    QXLOG(2, "Out: *pStatus=%d\n", status);
    QXLOG(2, "MSGOut: %d\n", msg);
    return msg;
}

// Reads the header with a null id and flag 1, so no image id is opened or changed.
int32_t jpgGetJFIFImageInfo(const uint8_t* pJFIF, uint32_t ulJFIFSize, int32_t* plBitsPerPixel, int32_t* plWidth,
                            int32_t* plHeight, int32_t* plXResolution, int32_t* plYResolution, int32_t* plMCUCount,
                            int32_t* plStripCount, int32_t* plStripMCUCount, int32_t* pStatus) {
    QXLOG(2, "In\n");
    if (!pStatus) return QX_MSG_BAD_ARGUMENT;
    int32_t msg, status = QX_STATUS_OK;
    int32_t v[8] = {};
    if (!pJFIF || !plBitsPerPixel || !plWidth || !plHeight) {
        QXLOG(1, "Error!!ID=0, Bad value: pJFIF=%p, plBitsPerPixel=%p\n", static_cast<const void*>(pJFIF),
              static_cast<void*>(plBitsPerPixel));
        QXLOG(1, "Error!!ID=0, Bad value: plWidth=%p, plHeight=%p\n", static_cast<void*>(plWidth),
              static_cast<void*>(plHeight));
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_NULL_POINTER;
    } else if (ulJFIFSize == 0) {
        QXLOG(1, "Error!!ID=0, Bad value: ulJFIFSize=%u\n", ulJFIFSize);
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_WRONG_VALUE;
    } else {
        // The eight slots fill in the same order as outs below: bits, width, height, resolutions,
        // MCU count, strip count, and MCUs per strip.
        msg = jpgConvertResult(QXJPGWriteJFIF(nullptr, pJFIF, ulJFIFSize, 1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                              &v[6], &v[7], nullptr, nullptr),
                               &status);
        // After a failed read every output is reported as 0 rather than as partial values.
        if (msg < 0) memset(v, 0, sizeof v);
    }
    int32_t* outs[8] = {plBitsPerPixel, plWidth, plHeight, plXResolution, plYResolution, plMCUCount, plStripCount,
                        plStripMCUCount};
    for (int k = 0; k < 8; ++k) putOut(outs[k], v[k]);
    QXLOG(2, "Out: *plBitsPerPixel=%d\n", v[0]);
    QXLOG(2, "Out: *plWidth=%d\n", v[1]);
    QXLOG(2, "Out: *plHeight=%d\n", v[2]);
    QXLOG(2, "Out: *plMCUCount=%d\n", v[5]);
    QXLOG(2, "Out: *plStripCount=%d\n", v[6]);
    QXLOG(2, "Out: *plStripMCUCount=%d\n", v[7]);
    *pStatus = status;
    QXLOG(2, "MSGOut: %d\n", msg);
    return msg;
}
