// The crop dispatch: the output of JpegCropEx for one image or for the strips of a crop slot.
#include <algorithm>
#include <cstring>

#include "Interface.h"
#include "JPGCommon.h"
#include "JPGIJLJpegCrop.h"
#include "JPGJpeg.h"
#include "JPGQXJpegCrop.h"
#include "JPGRZJpegCrop.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGQXJpegCrop";
constexpr uint64_t kOutputSlack = 4000000;
constexpr uint64_t kNodeOutputSlack = 4001024;

struct Format {
    int32_t bits, seq, code;
};

// Output form of RAW lines from the colour code of OutImage.OutMode.
Format outputFormat(int32_t srcBits, int32_t srcSeq, int32_t outCode) {
    if (srcBits == 8) return {8, 0, QX_COLOR_GRAY};
    switch (outCode) {
    case QX_COLOR_RGB: return {24, 1, QX_COLOR_RGB};
    case QX_COLOR_RGBX: return {32, 2, QX_COLOR_RGBX};
    case QX_COLOR_XRGB: return {32, 5, QX_COLOR_XRGB};
    default: return {srcBits, srcSeq, QX_COLOR_RGB};
    }
}

int32_t codeOfSeq(int32_t bytes, int32_t seq) {
    if (bytes == 1) return QX_COLOR_GRAY;
    return seq == 2 ? QX_COLOR_RGBX : seq == 5 ? QX_COLOR_XRGB : QX_COLOR_RGB;
}

void setOutCode(NiRecord* ni, int32_t code) {
    ni->OutImage.OutMode = static_cast<uint16_t>((ni->OutImage.OutMode & ~0x7Fu) | code);
}

bool wantsJpeg(const NiRecord* ni, int32_t bits, uint8_t* quality) {
    if (bits == 8) {
        *quality = ni->OutImage.Gray.JPEGQuality;
        return ni->OutImage.Gray.Compression == QX_COMPRESSION_JPEG;
    }
    *quality = ni->OutImage.Color.JPEGQuality;
    return ni->OutImage.Color.Compression == QX_COMPRESSION_JPEG;
}

// Copies or reorders RAW lines (in place too, where the output is no wider than the source).
void copyLines(const uint8_t* src, int64_t srcStride, int32_t srcBits, int32_t srcSeq, uint8_t* des, int64_t desStride,
               const Format& out, int32_t width, int32_t lines) {
    int32_t sp[4] = {0, 1, 2, 3}, dp[4] = {0, 1, 2, 3};
    if (srcBits != 8) {
        jpgGetRGBChannelSequence(srcBits / 8, srcSeq, sp);
        jpgGetRGBChannelSequence(out.bits / 8, out.seq, dp);
    }
    jpgReorderLines(src, srcStride, srcBits / 8, sp, des, desStride, out.bits / 8, dp, width, lines);
}

void zeroWhenChecking(uint8_t* p, uint64_t bytes) {
    if ((jpgGetLogLevel() & 0x0FFFFFFF) > 8) {
        QXLOG(9, "Check if pDes buffer was valid.\n");
        memset(p, 0, bytes);
    }
}

// The slot's image as a request's input: geometry, resolution and sample size.
void describeSlotInput(NiRecord* ni, const JPGCropInfo& slot) {
    ni->InImage.BitsPerPixel = static_cast<uint8_t>(slot.nChannels * 8);
    ni->InImage.SamplePerPixel = static_cast<uint8_t>(slot.nChannels);
    ni->InImage.StartPixel = ni->InImage.StartLine = 0;
    ni->InImage.Pixel = slot.nImageWidth;
    ni->InImage.Line = slot.nImageHeight;
    ni->InImage.BytesPerLine = slot.nImageWidthStep;
    ni->InImage.XRes = static_cast<uint16_t>(slot.nResolutionX);
    ni->InImage.YRes = static_cast<uint16_t>(slot.nResolutionY);
}

using Result = JpgResult;
}  // namespace

int32_t jpgQXJpegCrop(int32_t lIsContScan, int32_t lDoDirectJpegOutput, uint8_t* pSrc, uint32_t ulSrcJFIFSize,
                      uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, uint8_t** pDes,
                      uint32_t* pulDesJFIFSize, NiRecord* pNi, JPGCropInfo* /*pCropInfo*/, int32_t* pStatus) {
    QXLOG(3, "In: lIsContScan=%d, lDoDirectJpegOutput=%d\n", lIsContScan, lDoDirectJpegOutput);
    QXLOG(3, "In: pSrc=%p, ulSrcJFIFSize=%u\n", static_cast<void*>(pSrc), ulSrcJFIFSize);
    QXLOG(3, "In: pSrcRequest=%p, ulSrcRequestJFIFSize=%u, lSrcRequestLines=%d\n", static_cast<void*>(pSrcRequest),
          ulSrcRequestJFIFSize, lSrcRequestLines);
    QXLOG(3, "In: pDes=%p, pNi=%p, pulDesJFIFSize=%p\n", static_cast<void*>(pDes), static_cast<void*>(pNi),
          static_cast<void*>(pulDesJFIFSize));
    Result r;
    uint8_t* const entryDes = pDes ? *pDes : nullptr;
    bool allocated = false, lowMemory = false;
    bool damaged = false;       // the JPEG source was decoded over damaged data
    uint8_t* srcMem = nullptr;  // a decoded JPEG source
    uint8_t* tmp = nullptr;     // RAW lines for JPEG output
    if (!pNi) {
        QXLOG(1, "Error!!Bad value: pNi=%p\n", static_cast<void*>(pNi));
        if (pStatus) *pStatus = QX_STATUS_NULL_POINTER;
        return QX_MSG_BAD_ARGUMENT;
    }
    NiRecord& ni = *pNi;
    QXLOG(3, "In: byId=%d\n", ni.QXJPGImageId);
    const bool jpegSrc = (ni.InImage.ScanMode & QX_SCANMODE_JPEG) != 0;
    int32_t bits = ni.InImage.BitsPerPixel, width = ni.InImage.Pixel, height = ni.InImage.Line;
    int32_t xres = ni.InImage.XRes, yres = ni.InImage.YRes;
    int64_t srcStride = ni.InImage.BytesPerLine;
    const int32_t mode = ni.InImage.ScanMode & 0x7F;
    int32_t srcSeq = mode == QX_COLOR_RGBX ? 2 : mode == QX_COLOR_XRGB ? 5 : 1;
    uint8_t quality = 0;
    bool jpegOut = false;
    Format out{};
    if (ni.QXJPGImageId > kQxMaxCropSlot) {
        QXLOG(1, "Error!!Illegal image Id: byId=%d\n", ni.QXJPGImageId);
        r.set(QX_MSG_ILLEGAL_ID, QX_STATUS_ILLEGAL_ID);
    } else if (!pSrc || !pDes) {
        QXLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(pSrc), static_cast<void*>(pDes));
        r.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    } else if (jpegSrc) {
        if (ulSrcJFIFSize == 0) {
            QXLOG(1, "Error!!Bad value: ulSrcJFIFSize=%u\n", ulSrcJFIFSize);
            r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        } else {
            r.msg = jpgGetJFIFImageInfo(pSrc, ulSrcJFIFSize, &bits, &width, &height, &xres, &yres, nullptr, nullptr,
                                        nullptr, &r.status);
            if (r.failed()) {
                QXLOG(1, "Error!! Out=%d, Status=%d\n", r.msg, r.status);
            } else {
                ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
                ni.InImage.ScanMode = static_cast<uint8_t>(QX_SCANMODE_JPEG | (bits == 8 ? QX_COLOR_GRAY : QX_COLOR_RGB));
                ni.InImage.Pixel = width;
                ni.InImage.Line = height;
                ni.InImage.XRes = static_cast<uint16_t>(xres);
                ni.InImage.YRes = static_cast<uint16_t>(yres);
                ni.InImage.StartPixel = ni.InImage.StartLine = 0;
                ni.InImage.SamplePerPixel = static_cast<uint8_t>(bits == 8 ? 1 : bits / 8);
                srcStride = (static_cast<int64_t>(bits) * width + 7) / 8;
                srcSeq = 1;
            }
        }
    } else if (mode == QX_COLOR_LINEART || (bits != 8 && bits != 24 && bits != 32) ||
               ((mode == QX_COLOR_RGBX || mode == QX_COLOR_XRGB) && bits != 32)) {
        // Four-byte channel orders need four-byte pixels.
        QXLOG(1, "Error!!Unsupport: ScanMode=%d\n", ni.InImage.ScanMode);
        r.set(QX_MSG_UNSUPPORTED, QX_STATUS_BITS_UNSUPPORTED);
    } else if (width < 1 || height < 1 || srcStride < (static_cast<int64_t>(bits) * width + 7) / 8) {
        QXLOG(1, "Error!!Illegal input parameters.\n");
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    }
    if (bits == 8) srcSeq = 0;
    if (!r.failed()) {
        jpegOut = wantsJpeg(&ni, bits, &quality);
        out = jpegOut ? (bits == 8 ? Format{8, 0, QX_COLOR_GRAY} : Format{24, 1, QX_COLOR_RGB})
                      : outputFormat(bits, srcSeq, ni.OutImage.OutMode & 0x7F);
        if (jpegOut && !pulDesJFIFSize) {
            QXLOG(1, "Error!!Bad pointer: pulDesJFIFSize=%p\n", static_cast<void*>(pulDesJFIFSize));
            r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
        }
    }
    const bool unchanged = (!jpegSrc && !jpegOut) || (jpegSrc && jpegOut && lDoDirectJpegOutput);
    const bool inPlace = pDes && *pDes == pSrc;
    // A buffer of the caller's is written only where its size follows from the request: RAW lines,
    // or the source itself.
    if (!r.failed() && pDes && *pDes && !inPlace && jpegOut) {
        QXLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(pSrc), static_cast<void*>(*pDes));
        r.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    }
    const int64_t outLine = (static_cast<int64_t>(out.bits) * width + 7) / 8;
    // In place only where the output fits the source: no conversion, no widening.
    if (!r.failed() && inPlace && (!unchanged || (!jpegSrc && outLine > srcStride))) {
        QXLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(pSrc), static_cast<void*>(*pDes));
        r.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    }
    uint32_t jfifSize = 0;
    if (!r.failed() && unchanged) {
        if (jpegSrc) {
            if (!*pDes) {
                *pDes = static_cast<uint8_t*>(jpgAllocateRetryExt(ulSrcJFIFSize + kOutputSlack));
                if (!*pDes) {
                    QXLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(ulSrcJFIFSize + kOutputSlack));
                    r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
                } else {
                    allocated = true;
                    QXLOG(7, "AllocateMemory. pDes[0]=%p, Size=%llu.\n", static_cast<void*>(*pDes),
                          static_cast<unsigned long long>(ulSrcJFIFSize + kOutputSlack));
                }
            }
            if (!r.failed() && *pDes != pSrc) memcpy(*pDes, pSrc, ulSrcJFIFSize);
            jfifSize = ulSrcJFIFSize;
        } else {
            const uint64_t bytes = static_cast<uint64_t>(outLine) * height;
            if (!*pDes) {
                *pDes = jpgAllocateImage(bytes);
                if (!*pDes) {
                    QXLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(bytes));
                    r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
                } else {
                    allocated = true;
                    memset(*pDes, 0, bytes);
                }
            }
            if (!r.failed()) copyLines(pSrc, srcStride, bits, srcSeq, *pDes, outLine, out, width, height);
        }
        ni.OutImage.ImageWidth = width;
        ni.OutImage.ImageHeight = height;
    } else if (!r.failed()) {
        const bool shortPage = yres < 1 || static_cast<double>(height) / yres < 42.0;
        lowMemory = !shortPage;
        const uint8_t* lines = pSrc;
        if (shortPage && jpegSrc) {
            const uint64_t bytes = static_cast<uint64_t>(srcStride) * height;
            srcMem = jpgAllocateImage(bytes);
            if (!srcMem) {
                QXLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(bytes));
                lowMemory = true;
            } else {
                QXLOG(7, "AllocateMemory. pSrcMem=%p, Size=%llu.\n", static_cast<void*>(srcMem),
                      static_cast<unsigned long long>(bytes));
                NiRecord dec = ni;  // a codec image id of its own
                dec.QXJPGImageId = 0;
                dec.Jpeg.JPEGDecodePosY = dec.Jpeg.JPEGDecodeLines = 0;
                setOutCode(&dec, bits == 8 ? QX_COLOR_GRAY : QX_COLOR_RGB);
                uint32_t size = ulSrcJFIFSize;
                r.msg = qxJpegDecoder(pSrc, &srcMem, &dec, &size, &r.status);
                jpgReset(&dec.QXJPGImageId, 0);
                if (r.msg == QX_MSG_NO_MEMORY) {
                    QXLOG(1, "Low memory.\n");
                    r.set(QX_MSG_OK, QX_STATUS_OK);
                    lowMemory = true;
                } else if (r.failed()) {
                    QXLOG(1, "Error!! Out=%d, Status=%d\n", r.msg, r.status);
                } else {
                    damaged = r.status == QX_STATUS_WRONG_VALUE;
                    r.status = QX_STATUS_OK;
                    lines = srcMem;
                }
            }
        }
        if (!r.failed() && !lowMemory) {
            const uint64_t bytes = static_cast<uint64_t>(outLine) * height;
            uint8_t* target = nullptr;
            if (jpegOut || !*pDes) {
                target = jpgAllocateImage(bytes);
                if (target && !jpegOut) {
                    *pDes = target;
                    allocated = true;
                }
                if (target) memset(target, 0, bytes);
            } else {
                target = *pDes;
            }
            if (!target) {
                QXLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(bytes));
                lowMemory = true;
            } else {
                QXLOG(7, "AllocateMemory. pDesPtr[0]=%p, Size=%llu.\n", static_cast<void*>(target),
                      static_cast<unsigned long long>(bytes));
                copyLines(lines, srcStride, bits, srcSeq, target, outLine, out, width, height);
                ni.OutImage.ImageWidth = width;
                ni.OutImage.ImageHeight = height;
                if (jpegOut) {
                    tmp = target;
                    NiRecord enc = ni;
                    enc.InImage.BitsPerPixel = static_cast<uint8_t>(out.bits);
                    enc.InImage.SamplePerPixel = static_cast<uint8_t>(out.bits / 8);
                    enc.InImage.StartPixel = enc.InImage.StartLine = 0;
                    enc.InImage.Pixel = width;
                    enc.InImage.Line = height;
                    enc.InImage.ScanMode = static_cast<uint8_t>(codeOfSeq(out.bits / 8, out.seq));
                    setOutCode(&enc, out.code);
                    enc.InImage.BytesPerLine = static_cast<int32_t>(outLine);
                    r.msg = qxJpegEncoder(tmp, pDes, &enc, &jfifSize, &r.status);
                    if (r.failed()) {
                        QXLOG(1, "Error!! Out=%d, Status=%d\n", r.msg, r.status);
                    } else {
                        allocated = entryDes == nullptr;
                        ni.OutImage.OutMode = enc.OutImage.OutMode;
                    }
                }
            }
        }
        if (!r.failed() && lowMemory) {
            // Strip by strip through a crop engine, with the source as it came.
            qxFree(srcMem);
            srcMem = nullptr;
            if (allocated) {
                FreeMemory(*pDes);
                *pDes = entryDes;
                allocated = false;
            }
            const uint64_t capacity = kRzCapacityUnknown;
            int32_t w = 0, h = 0, bpl = 0;
            bool own = !jpgUseKit();
            if (!own) {
                r.msg = JPGIJLJpegCropCap(1, 0, jpegSrc, pSrc, ulSrcJFIFSize, bits, srcSeq, width, height,
                                          static_cast<int32_t>(srcStride), xres, yres, jpegOut, quality, pDes, capacity,
                                          &jfifSize, out.seq, &w, &h, &bpl, &r.status);
                own = jpgKitFallsBack("jpgQXJpegCrop", r.msg, r.status, true);
            }
            if (own)
                r.msg = JPGRZJpegCropCap(1, 0, jpegSrc, pSrc, ulSrcJFIFSize, bits, srcSeq, width, height,
                                         static_cast<int32_t>(srcStride), xres, yres, jpegOut, quality, pDes, capacity,
                                         &jfifSize, out.seq, &w, &h, &bpl, &r.status);
            if (r.failed()) {
                QXLOG(1, "Error!! Out=%d, Status=%d\n", r.msg, r.status);
            } else {
                allocated = entryDes == nullptr && *pDes != nullptr;
                damaged = damaged || r.status == QX_STATUS_WRONG_VALUE;
                ni.OutImage.ImageWidth = w;
                ni.OutImage.ImageHeight = h;
            }
        }
    }
    if (!r.failed()) {
        setOutCode(&ni, out.code);
        if (jpegOut) {
            ni.OutImage.OutMode = static_cast<uint16_t>(ni.OutImage.OutMode | QX_OUTMODE_JPEG);
            *pulDesJFIFSize = jfifSize;
        } else if (ni.DoEdgeCleanup) {
            QXLOG(4, "Call EdgeCleanup().\n");
        }
        if (lowMemory) r.status = QX_STATUS_LOW_MEMORY_PATH;
        // The caller must learn that the lines are not all the source's: it outweighs the path.
        if (damaged) r.status = QX_STATUS_WRONG_VALUE;
    } else if (pDes) {
        if (allocated) FreeMemory(*pDes);
        *pDes = entryDes;
    }
    qxFree(srcMem);
    qxFree(tmp);
    if (pDes) QXLOG(3, "Out: *pDes=%p\n", static_cast<void*>(*pDes));
    if (pulDesJFIFSize) QXLOG(3, "Out: *pulDesJFIFSize=%u\n", *pulDesJFIFSize);
    QXLOG(3, "Out: msg=%d, lStatus=%d\n", r.msg, r.status);
    if (pStatus) *pStatus = r.status;
    return r.msg;
}

int32_t jpgQXJpegCropStrip(int32_t lIsContScan, uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                           int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize,
                           int32_t* plDesStripHeight, NiRecord* pNi, int32_t /*reserved*/, int32_t* pStatus) {
    QXLOG(3, "In: lIsContScan=%d\n", lIsContScan);
    QXLOG(3, "In: pSrcRequest=%p, ulSrcRequestJFIFSize=%u, lSrcRequestLines=%d\n", static_cast<void*>(pSrcRequest),
          ulSrcRequestJFIFSize, lSrcRequestLines);
    QXLOG(3, "In: pDes=%p, pNi=%p, pulDesJFIFSize=%p, plDesStripHeight=%p\n", static_cast<void*>(pDes),
          static_cast<void*>(pNi), static_cast<void*>(pulDesJFIFSize), static_cast<void*>(plDesStripHeight));
    Result r;
    if (!pNi) {
        QXLOG(1, "Error!!Bad value: pNi=%p\n", static_cast<void*>(pNi));
        if (pStatus) *pStatus = QX_STATUS_NULL_POINTER;
        return QX_MSG_BAD_ARGUMENT;
    }
    NiRecord& ni = *pNi;
    QXLOG(3, "byId=%d\n", ni.QXJPGImageId);
    JPGCropInfo* slot = jpgQXSlot(ni.QXJPGImageId);
    uint8_t* const entryDes = pDes ? *pDes : nullptr;
    bool allocated = false;
    if (!slot) {
        QXLOG(1, "Error!!Illegal image Id: byId=%d\n", ni.QXJPGImageId);
        r.set(QX_MSG_ILLEGAL_ID, QX_STATUS_ILLEGAL_ID);
    } else if (!pDes || !plDesStripHeight) {
        QXLOG(1, "Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p\n", slot->nImageStripNum, static_cast<void*>(pDes));
        r.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    }
    bool done = false;
    // A single image below 42 inches goes whole through the one-image path.
    if (!r.failed() && slot->nImageStripNum == 1 && slot->pFirst && slot->nNowPosOfImage == 0 &&
        (slot->nResolutionY < 1 || static_cast<double>(slot->nImageHeight) / slot->nResolutionY < 42.0)) {
        NiRecord copy = ni;
        const int32_t code = codeOfSeq(slot->nChannels, slot->nChannelSeq);
        copy.InImage.ScanMode = static_cast<uint8_t>(code | (slot->bIsJpeg ? QX_SCANMODE_JPEG : 0));
        describeSlotInput(&copy, *slot);
        int32_t status = 0;
        const int32_t msg = jpgQXJpegCrop(0, slot->bJpegOut, slot->pFirst->pMemory,
                                          static_cast<uint32_t>(slot->pFirst->nImageSize), nullptr, 0, 0, pDes,
                                          pulDesJFIFSize, &copy, nullptr, &status);
        if (msg >= 0) {
            // Bits 0-6 take the output's colour code; bit 7 stays the caller's.
            ni.InImage.ScanMode = static_cast<uint8_t>((ni.InImage.ScanMode & QX_SCANMODE_JPEG) | (copy.InImage.ScanMode & 0x7F));
            describeSlotInput(&ni, *slot);
            // The sample size as the crop read it (a JFIF's own header).
            ni.InImage.BitsPerPixel = copy.InImage.BitsPerPixel;
            ni.InImage.SamplePerPixel = copy.InImage.SamplePerPixel;
            ni.OutImage.OutMode = copy.OutImage.OutMode;
            ni.OutImage.ImageWidth = copy.OutImage.ImageWidth;
            ni.OutImage.ImageHeight = copy.OutImage.ImageHeight;
            *plDesStripHeight = copy.OutImage.ImageHeight;
            r.set(msg, status);
            slot->nNowPosOfImage = slot->nImageHeight;
            done = true;
        } else {
            QXLOG(3, "Don't support long page cropping on single strip.\n");
        }
    }
    if (!r.failed() && !done) {
        const int32_t bytes = slot->nChannels;
        describeSlotInput(&ni, *slot);
        uint8_t quality = 0;
        const bool jpegOut = wantsJpeg(&ni, bytes * 8, &quality);
        const int32_t outCode = ni.OutImage.OutMode & 0x7F;
        const Format out = bytes == 1 ? Format{8, 0, QX_COLOR_GRAY}
                           : outCode == QX_COLOR_RGBX ? Format{32, 2, QX_COLOR_RGBX}
                           : outCode == QX_COLOR_XRGB ? Format{32, 5, QX_COLOR_XRGB}
                                                      : Format{24, 1, QX_COLOR_RGB};
        uint32_t jfifSize = 0;
        int32_t stripHeight = 0;
        if (!slot->pFirst) {
            QXLOG(1, "Error!! Out=%d, Status=%d\n", QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
            r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        } else if (jpegOut && !pulDesJFIFSize) {
            QXLOG(1, "Error!!Bad value: pulDesJFIFSize=%p\n", static_cast<void*>(pulDesJFIFSize));
            r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
        } else if (jpegOut && *pDes) {
            // A JFIF goes only into a buffer the library makes: the caller's has no stated size.
            QXLOG(1, "Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p\n", slot->nImageStripNum,
                  static_cast<void*>(*pDes));
            r.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
        } else if (slot->bIsJpeg != static_cast<int32_t>(jpegOut) || (slot->bIsJpeg && !slot->bJpegOut)) {
            int32_t w = 0, h = 0, bpl = 0;
            const int32_t maxLines = jpegOut ? 65520 : 0;
            bool own = !jpgUseKit();
            if (!own) {
                r.msg = JPGIJLJpegCropStripCap(1, 0, slot->bIsJpeg, slot, jpegOut, maxLines, quality, pDes,
                                               kRzCapacityUnknown, &jfifSize, out.seq, &stripHeight, &w, &h, &bpl,
                                               &r.status);
                own = jpgKitFallsBack("jpgQXJpegCropStrip", r.msg, r.status, slot->nNowPosOfImage < 1);
            }
            if (own)
                r.msg = JPGRZJpegCropStripCap(1, 0, slot->bIsJpeg, slot, jpegOut, maxLines, quality, pDes,
                                              kRzCapacityUnknown, &jfifSize, out.seq, &stripHeight, &w, &h, &bpl,
                                              &r.status);
            if (r.failed()) QXLOG(1, "Error!! Out=%d, Status=%d\n", r.msg, r.status);
            else allocated = entryDes == nullptr && *pDes != nullptr;
        } else {
            // Node by node, unchanged or reordered.
            JpgImage* node = slot->pFirst;
            int32_t p = 0;
            while (node && p + node->nLines <= slot->nNowPosOfImage) {
                p += node->nLines;
                node = node->pNext;
            }
            if (!node || !node->pMemory) {
                QXLOG(1, "Error!! Out=%d, Status=%d\n", QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
                r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
            } else {
                if (slot->nNowPosOfImage < 1) {
                    jpgQXStartOutput(slot);
                }
                if (jpegOut) {
                    const uint64_t want = static_cast<uint64_t>(node->nImageSize) + kNodeOutputSlack;
                    *pDes = static_cast<uint8_t*>(jpgAllocateRetryExt(want));
                    if (!*pDes) {
                        QXLOG(1, "Low memory!! Size=%llu\n", static_cast<unsigned long long>(want));
                        r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
                    } else {
                        allocated = true;
                        zeroWhenChecking(*pDes, want);
                        memcpy(*pDes, node->pMemory, static_cast<size_t>(node->nImageSize));
                        jfifSize = static_cast<uint32_t>(node->nImageSize);
                    }
                } else {
                    const int64_t outLine = (static_cast<int64_t>(out.bits) * slot->nImageWidth + 7) / 8;
                    if (!*pDes) {
                        const uint64_t want = static_cast<uint64_t>(node->nLines + 1) * outLine;
                        *pDes = jpgAllocateImage(want);
                        if (!*pDes) {
                            QXLOG(1, "Low memory!! Size=%llu\n", static_cast<unsigned long long>(want));
                            r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
                        } else {
                            allocated = true;
                            memset(*pDes, 0, want);
                        }
                    }
                    if (!r.failed())
                        copyLines(node->pMemory, slot->nImageWidthStep, bytes * 8, slot->nChannelSeq, *pDes, outLine,
                                  out, slot->nImageWidth, node->nLines);
                }
                if (!r.failed()) {
                    stripHeight = node->nLines;
                    slot->nNowPosOfImage += node->nLines;
                    if (slot->nNowPosOfImage >= slot->nOutHeight) {
                        slot->nNowPosOfImage = slot->nOutHeight;
                        r.status = QX_STATUS_OK;
                    } else {
                        r.status = QX_STATUS_MORE_STRIPS;
                    }
                }
            }
        }
        if (!r.failed()) {
            setOutCode(&ni, out.code);
            if (jpegOut) {
                ni.OutImage.OutMode = static_cast<uint16_t>(ni.OutImage.OutMode | QX_OUTMODE_JPEG);
                *pulDesJFIFSize = jfifSize;
            }
            *plDesStripHeight = stripHeight;
            ni.OutImage.ImageWidth = slot->nOutWidth;
            ni.OutImage.ImageHeight = slot->nOutHeight;
            if (!jpegOut && ni.DoEdgeCleanup && stripHeight == slot->nOutHeight) QXLOG(4, "Call EdgeCleanup().\n");
        }
    }
    if (r.failed() && pDes) {
        if (allocated) FreeMemory(*pDes);
        *pDes = entryDes;
    }
    if (pDes) QXLOG(3, "Out: *pDes=%p\n", static_cast<void*>(*pDes));
    if (pulDesJFIFSize) QXLOG(3, "Out: *pulDesJFIFSize=%u\n", *pulDesJFIFSize);
    if (plDesStripHeight) QXLOG(3, "Out: *plDesStripHeight=%d\n", *plDesStripHeight);
    QXLOG(3, "Out: msg=%d, lStatus=%d\n", r.msg, r.status);
    if (pStatus) *pStatus = r.status;
    return r.msg;
}
