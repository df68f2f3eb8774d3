/*
 * Exposes the imaging library's C entry points: init and terminate counting, debug-log setup,
 * memory forwarding, and JPEG encoding, decoding and cropping over a caller-owned NiRecord.
 * InitializeLib and TerminateLib change a nesting count under gInitMutex, and a full reset at the
 * first initialisation or at a termination reaching zero takes gResetLock exclusively. Each image
 * entry point holds that lock shared, so a reset waits for running calls. JpegEncoder and
 * JpegDecoder forward to qxJpegEncoder and qxJpegDecoder, which check the record, choose the kit
 * or own codec and write the result's size and format back into the record. JpegCropEx keeps its
 * state in a slot whose id lives in QXJPGImageId and counts input calls per slot in gInputCalls;
 * results come back as a message code, treated as failure below 0, plus a status through pStatus.
 */
#include "Interface.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "JPGCommon.h"
#include "JPGIJL.h"
#include "JPGJpeg.h"
#include "JPGQXJpegCrop.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "Interface";

// The count and the full reset change together; a reset never runs beside another.
std::mutex gInitMutex;
// Nesting count of InitializeLib calls not yet matched by TerminateLib. It is guarded by
// gInitMutex and never left below 0 by either.
int32_t nQXInitializeCount = 0;
// Per-slot count of input calls in the current crop page, indexed 0..kQxMaxCropSlot. JpegCropEx
// reads it to tell a one-shot call (the first call already carrying pDes) from strip-by-strip
// input.
std::atomic<int32_t> gInputCalls[kQxMaxCropSlot + 1];
// Image operations hold it shared; the full reset holds it alone, so it never frees a slot or
// id under a running operation.
std::shared_mutex gResetLock;

void resetAlgorithms() {
    // Taken exclusively, so the reset waits for every encoder, decoder or crop call running
    // through the C entry points, and none starts until it ends.
    std::unique_lock<std::shared_mutex> alone(gResetLock);
    QXLOG(1, "Reset the algorithms (JPG) state. nQXInitializeCount = %d\n", nQXInitializeCount);
    // Both codec states are cleared with the crop slot counters zeroed between them, so no slot
    // keeps a count from before the reset.
    jpgQXReset(nullptr, 1);
    for (auto& counter : gInputCalls) counter.store(0);
    jpgReset(nullptr, 1);
}
}  // namespace

// These checks pin the NiRecord layout the C entry points share with callers: a header change that
// moves one of these fields stops the build.
static_assert(sizeof(NiRecord) == 269, "NiRecord is 269 bytes");
static_assert(offsetof(NiRecord, InImage.ScanType) == 28, "offset");
static_assert(offsetof(NiRecord, InImage.ScanMode) == 29, "offset");
static_assert(offsetof(NiRecord, InImage.BitsPerPixel) == 30, "offset");
static_assert(offsetof(NiRecord, InImage.SamplePerPixel) == 31, "offset");
static_assert(offsetof(NiRecord, InImage.StartPixel) == 32, "offset");
static_assert(offsetof(NiRecord, InImage.StartLine) == 34, "offset");
static_assert(offsetof(NiRecord, InImage.Pixel) == 36, "offset");
static_assert(offsetof(NiRecord, InImage.Line) == 40, "offset");
static_assert(offsetof(NiRecord, InImage.CurPages) == 44, "offset");
static_assert(offsetof(NiRecord, InImage.XRes) == 48, "offset");
static_assert(offsetof(NiRecord, InImage.YRes) == 50, "offset");
static_assert(offsetof(NiRecord, InImage.BytesPerLine) == 52, "offset");
static_assert(offsetof(NiRecord, OutImage.OutMode) == 64, "offset");
static_assert(offsetof(NiRecord, OutImage.Gray.Compression) == 111, "offset");
static_assert(offsetof(NiRecord, OutImage.Gray.JPEGQuality) == 121, "offset");
static_assert(offsetof(NiRecord, OutImage.Color.Compression) == 177, "offset");
static_assert(offsetof(NiRecord, OutImage.Color.JPEGQuality) == 178, "offset");
static_assert(offsetof(NiRecord, DoCrop) == 183, "offset");
static_assert(offsetof(NiRecord, DoDeskew) == 184, "offset");
static_assert(offsetof(NiRecord, OutImage.ImageWidth) == 185, "offset");
static_assert(offsetof(NiRecord, OutImage.ImageHeight) == 189, "offset");
static_assert(offsetof(NiRecord, QXJPGImageId) == 200, "offset");
static_assert(offsetof(NiRecord, DoEdgeCleanup) == 204, "offset");
static_assert(offsetof(NiRecord, Jpeg.JPEGDecodePosY) == 233, "offset");
static_assert(offsetof(NiRecord, Jpeg.JPEGDecodeLines) == 235, "offset");

// Returns the count after this call, so the first call on a slot returns 1. An out-of-range slot
// returns 0 and counts nothing.
int32_t qxInputCallAdd(int32_t slotId) {
    if (slotId < 0 || slotId > kQxMaxCropSlot) return 0;
    return gInputCalls[slotId].fetch_add(1) + 1;
}
void qxInputCallReset(int32_t slotId) {
    if (slotId < 0 || slotId > kQxMaxCropSlot) return;
    gInputCalls[slotId].store(0);
}
int32_t qxInputCallCount(int32_t slotId) {
    if (slotId < 0 || slotId > kQxMaxCropSlot) return 0;
    return gInputCalls[slotId].load();
}
int32_t qxInitializeCount() {
    // Read under the same mutex that InitializeLib and TerminateLib change the count under.
    std::lock_guard<std::mutex> lock(gInitMutex);
    return nQXInitializeCount;
}

extern "C" int32_t InitializeLib(void) {
    std::lock_guard<std::mutex> lock(gInitMutex);
    jpgSetLogLevel(0);
    // Example: counts 0 and 2 become 1 and 3, and only the call that makes the count 1 resets the
    // algorithms.
    nQXInitializeCount = (nQXInitializeCount < 0 ? 0 : nQXInitializeCount) + 1;
    // No shared default folder on this platform: nothing is logged until SetDebugLog names one.
    jpgSetLogFolder("");
    if (nQXInitializeCount == 1) resetAlgorithms();
    QXLOG(1, "Out: Success, QXInitializeCount = %d\n", nQXInitializeCount);
    return 0;
}

extern "C" int32_t TerminateLib(void) {
    std::lock_guard<std::mutex> lock(gInitMutex);
    QXLOG(1, "In: TerminateLib\n");
    if (nQXInitializeCount > 0) --nQXInitializeCount;
    // Each TerminateLib that leaves the count at 0, including one with no matching InitializeLib,
    // resets the algorithms and releases kept blocks.
    if (nQXInitializeCount < 1) {
        resetAlgorithms();
        qxReleaseKeptBlocks();
    }
    QXLOG(1, "Out: TerminateLib, nQXInitializeCount = %d\n", nQXInitializeCount);
    return 0;
}

// Sets the log folder and level, and returns 0 on every path, including a refused folder.
extern "C" int32_t SetDebugLog(uint32_t level, const char* folder) {
    std::string text = folder ? folder : "";
    if (text.size() > kQxMaxLogFolder) {
        // Cutting the text would name another folder: refused, and the log stays off.
        jpgSetLogLevel(0);
        return 0;
    }
    if (!text.empty()) {
        // A '.' in the last part means the text names a file: the folder is what holds it.
        const size_t slash = text.find_last_of('/');
        const size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
        // Examples: logs/run.txt becomes logs/, run.txt becomes ./, and logs gains a slash to
        // become logs/.
        if (text.find('.', lastPart) != std::string::npos) {
            text = slash == std::string::npos ? std::string("./") : text.substr(0, slash + 1);
        }
        if (text.back() != '/') text += '/';
    } else {
        // An empty or null folder means the current directory.
        text = "./";
    }
    jpgSetLogFolder(text);
    if (level != 0) {
        // One level only, private to the user; an existing folder is no error.
        std::string dir = text;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // Trailing slashes are dropped but a lone / is kept, so ./ becomes . and /tmp/logs/
        // becomes /tmp/logs.
        mkdir(dir.c_str(), 0700);
    }
    jpgSetLogLevel(level);
    return 0;
}

// The four memory entry points all forward to qxAlloc and qxFree, and both free calls always
// return 0.
extern "C" void* GlobalAllocateMemory(uint32_t size) { return qxAlloc(size); }
extern "C" void* AllocateMemory(uint32_t size) { return qxAlloc(size); }
extern "C" int32_t GlobalFreeMemory(void* p) {
    qxFree(p);
    return 0;
}
extern "C" int32_t FreeMemory(void* p) {
    qxFree(p);
    return 0;
}

// Channel-order number passed to the codecs: 0 for 8-bit input, 1 for JPEG-flagged input or any
// unlisted colour code, 2 for RGBX and 5 for XRGB.
int32_t qxSourceChannelSeq(const NiRecord* pNi) {
    if (pNi->InImage.BitsPerPixel == 8) return 0;
    if (pNi->InImage.ScanMode & QX_SCANMODE_JPEG) return 1;
    switch (pNi->InImage.ScanMode & 0x7F) {
    case QX_COLOR_RGBX: return 2;
    case QX_COLOR_XRGB: return 5;
    default: return 1;
    }
}

// Encodes the region of pSrc described by InImage to JPEG. With both buffers null it only clears
// the id; every other outcome is reported as msg plus *pStatus.
int32_t qxJpegEncoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJFIFSize, int32_t* pStatus) {
    QXLOG(1, "In\n");
    QXLOG(1, "In: pSrc=%p, pDes=%p, pNi=%p, pulJFIFSize=%p\n", static_cast<void*>(pSrc), static_cast<void*>(pDes),
          static_cast<void*>(pNi), static_cast<void*>(pulJFIFSize));
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    // Without pNi or pulJFIFSize nothing can be read or reported, so this returns before any field
    // is touched.
    if (!pNi || !pulJFIFSize) {
        QXLOG(1, "Error!!Bad value: pNi=%p, pulJFIFSize=%p\n", static_cast<void*>(pNi), static_cast<void*>(pulJFIFSize));
        if (pStatus) *pStatus = QX_STATUS_NULL_POINTER;
        QXLOG(1, "Out: Msg=%d, Status=%d\n", QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
        return QX_MSG_BAD_ARGUMENT;
    }
    NiRecord& ni = *pNi;
    QXLOG(3, "In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d\n", ni.InImage.ScanType, ni.InImage.ScanMode);
    QXLOG(3, "In: pNi->InImage.CurPages=%d\n", ni.InImage.CurPages);
    const int32_t bits = ni.InImage.BitsPerPixel;
    const int32_t mode = ni.InImage.ScanMode & 0x7F;
    if (!pSrc && !pDes) {
        // The encoder keeps no codec id between calls: the byte may name another job (a crop
        // slot, another thread's id), so the reset frees nothing.
        QXLOG(2, "Reset Jpeg Encoder.\n");
        ni.QXJPGImageId = 0;
    } else if (!pSrc || !pDes) {
        QXLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(pSrc), static_cast<void*>(pDes));
        msg = QX_MSG_BUFFERS;
        status = QX_STATUS_BUFFER_MISSING;
    } else if (mode <= 1) {
        QXLOG(1, "Error!!Bad value: pNi->InImage.ScanMode=%d\n", ni.InImage.ScanMode);
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_OUT_OF_RANGE;
    } else {
        *pulJFIFSize = 0;
        int32_t quality = 0;
        // 8-bit input takes the gray settings, and 24 or 32 bits the colour ones. Either must ask
        // for JPEG compression, and any other depth is unsupported.
        if (bits == 8) {
            quality = ni.OutImage.Gray.JPEGQuality;
            if (ni.OutImage.Gray.Compression != QX_COMPRESSION_JPEG) {
                QXLOG(1, "Error!!Bad value: pNi->OutImage.Gray.Compression=%d\n", ni.OutImage.Gray.Compression);
                msg = QX_MSG_BAD_ARGUMENT;
                status = QX_STATUS_OUT_OF_RANGE;
            }
        } else if (bits == 24 || bits == 32) {
            quality = ni.OutImage.Color.JPEGQuality;
            if (ni.OutImage.Color.Compression != QX_COMPRESSION_JPEG) {
                QXLOG(1, "Error!!Bad value: pNi->OutImage.Color.Compression=%d\n", ni.OutImage.Color.Compression);
                msg = QX_MSG_BAD_ARGUMENT;
                status = QX_STATUS_OUT_OF_RANGE;
            }
        } else {
            QXLOG(1, "Error!!Not supported: pNi->InImage.BitsPerPixel=%d\n", bits);
            msg = QX_MSG_UNSUPPORTED;
            status = QX_STATUS_BITS_UNSUPPORTED;
        }
        // Four-byte channel orders on three-byte pixels would read past every line.
        if (msg == QX_MSG_OK && (mode == QX_COLOR_RGBX || mode == QX_COLOR_XRGB) && bits != 32 &&
            !(ni.InImage.ScanMode & QX_SCANMODE_JPEG)) {
            QXLOG(1, "Error!!Not supported: pNi->InImage.BitsPerPixel=%d\n", bits);
            msg = QX_MSG_UNSUPPORTED;
            status = QX_STATUS_BITS_UNSUPPORTED;
        }
        // Packed line size rounded up to whole bytes: 24 bits and 100 pixels give (2400 + 7) / 8 =
        // 300.
        const int64_t lineBytes = (static_cast<int64_t>(bits) * ni.InImage.Pixel + 7) / 8;
        // A stride of 0 means packed lines; a shorter one would read past the caller's lines.
        const int64_t stride = ni.InImage.BytesPerLine == 0 ? lineBytes : ni.InImage.BytesPerLine;
        // Each check runs only while msg is still QX_MSG_OK, so the first error is kept. A stride
        // above INT32_MAX, or an empty region, is refused here too.
        if (msg == QX_MSG_OK && (stride < lineBytes || stride > INT32_MAX || ni.InImage.Line < 1 || ni.InImage.Pixel < 1)) {
            QXLOG(1, "Error!!Bad value: pNi->InImage.BytesPerLine=%d\n", ni.InImage.BytesPerLine);
            msg = QX_MSG_BAD_ARGUMENT;
            status = QX_STATUS_WRONG_VALUE;
        }
        // Byte offset of the region's first pixel: StartPixel 10, StartLine 2 and stride 300 at 24
        // bits give 30 + 600 = 630.
        const int64_t offset = (static_cast<int64_t>(bits) * ni.InImage.StartPixel + 7) / 8 + stride * ni.InImage.StartLine;
        // Only a fresh buffer or the source itself (whose size the request gives) is written.
        uint64_t capacity = 0;
        if (msg == QX_MSG_OK && *pDes) {
            if (*pDes == pSrc) {
                capacity = static_cast<uint64_t>(stride) * (static_cast<uint64_t>(ni.InImage.StartLine) + ni.InImage.Line);
            } else {
                QXLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(pSrc),
                      static_cast<void*>(*pDes));
                msg = QX_MSG_BUFFERS;
                status = QX_STATUS_BUFFER_MISSING;
            }
        }
        if (msg == QX_MSG_OK) {
            const int32_t seq = qxSourceChannelSeq(pNi);
            const bool compact = (ni.OutImage.OutMode & QX_OUTMODE_COMPACT) != 0;
            uint8_t* const src = pSrc + offset;
            // When jpgUseKit is true, the kit encoder runs first, and jpgKitFallsBack decides from
            // its msg and status whether the own encoder runs on the same input.
            bool own = !jpgUseKit();
            if (!own) {
                msg = jpgEncoderIJLCap(1, src, pDes, capacity, quality, bits, seq, ni.InImage.Pixel, ni.InImage.Line,
                                       static_cast<int32_t>(stride), ni.InImage.XRes, ni.InImage.YRes, pulJFIFSize,
                                       &status);
                own = jpgKitFallsBack("JpegEncoder", msg, status, true);
            }
            if (own)
                msg = jpgEncoder(src, pDes, compact, quality, bits, seq, ni.InImage.Pixel, ni.InImage.Line,
                                 static_cast<int32_t>(stride), ni.InImage.XRes, ni.InImage.YRes, pulJFIFSize, &status,
                                 capacity);
            if (msg >= 0) {
                // On success OutMode keeps its bits above 6, takes the input colour code in bits
                // 0-6 and gains QX_OUTMODE_JPEG. ImageWidth and ImageHeight take the input size.
                ni.OutImage.OutMode = static_cast<uint16_t>((ni.OutImage.OutMode & ~0x7Fu) | mode | QX_OUTMODE_JPEG);
                ni.OutImage.ImageWidth = ni.InImage.Pixel;
                ni.OutImage.ImageHeight = ni.InImage.Line;
                // A reported success with no bytes produced is turned into an error.
                if (*pulJFIFSize == 0) {
                    QXLOG(1, "Error!!Wrong Jpeg size: pulJFIFSize[0]=0x%d\n", 0);
                    msg = QX_MSG_ILLEGAL_ID;
                    status = QX_STATUS_ILLEGAL_ID;
                }
            }
        }
    }
    QXLOG(1, "Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d, ulJFIFSize=%u\n", ni.OutImage.ImageWidth,
          ni.OutImage.ImageHeight, *pulJFIFSize);
    if (pDes) QXLOG(1, "Out: *pDes=%p\n", static_cast<void*>(*pDes));
    if (pStatus) *pStatus = status;
    QXLOG(1, "Out: Msg=%d, Status=%d\n", msg, status);
    return msg;
}

// Decodes a JPEG into *pDes, as a strip of JPEGDecodeLines lines from JPEGDecodePosY when those
// are set. With pDes null it reads only the header; either way it writes the image description
// back into the record.
int32_t qxJpegDecoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJpegSize, int32_t* pStatus) {
    QXLOG(1, "In\n");
    QXLOG(1, "In: pSrc=%p, pDes=%p, pNi=%p, pulJpegSize=%p\n", static_cast<void*>(pSrc), static_cast<void*>(pDes),
          static_cast<void*>(pNi), static_cast<void*>(pulJpegSize));
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    int32_t bits = 0, width = 0, height = 0, bpl = 0, xres = 0, yres = 0;
    // pulJpegSize is needed only when there is source data, while a null pNi is refused either
    // way.
    if (!pNi || (pSrc && !pulJpegSize)) {
        QXLOG(1, "Error!!Bad value: pNi=%p, pulJpegSize=%p\n", static_cast<void*>(pNi), static_cast<void*>(pulJpegSize));
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_NULL_POINTER;
    } else if (!pSrc && !pDes) {
        QXLOG(2, "Reset Jpeg Decoder.\n");
        // Unlike the encoder's reset, the record's id is passed to jpgReset instead of only being
        // zeroed here.
        jpgReset(&pNi->QXJPGImageId, 0);
    } else {
        NiRecord& ni = *pNi;
        const int32_t posY = ni.Jpeg.JPEGDecodePosY, lines = ni.Jpeg.JPEGDecodeLines;
        if ((posY != 0 && lines == 0) || lines % 16 != 0) {
            QXLOG(1, "Error!!Wrong Jpeg decoding lines: Jpeg.JPEGDecodeLines=0x%d\n", lines);
            msg = QX_MSG_BAD_ARGUMENT;
            status = QX_STATUS_WRONG_VALUE;
        } else if (!pSrc || *pulJpegSize == 0) {
            QXLOG(1, "Error!!Parameters: pSrc=%p, pulJpegSize=%p\n", static_cast<void*>(pSrc), static_cast<void*>(pulJpegSize));
            msg = QX_MSG_BUFFERS;
            status = QX_STATUS_BUFFER_MISSING;
        } else if (pDes) {
            int32_t seq = 0;
            // Uses the same channel-order numbers as qxSourceChannelSeq, taken here from the
            // requested output colour code.
            switch (ni.OutImage.OutMode & 0x7F) {
            case QX_COLOR_RGB: seq = 1; break;
            case QX_COLOR_RGBX: seq = 2; break;
            case QX_COLOR_XRGB: seq = 5; break;
            default: seq = 0; break;
            }
            bool own = !jpgUseKit();
            if (!own) {
                msg = jpgDecoderIJL(&ni.QXJPGImageId, 1, pSrc, pDes, *pulJpegSize, 0, posY, lines, seq, &bits, &width,
                                    &height, &bpl, &xres, &yres, &status);
                // jpgKitFallsBack gets true as its last argument only for the strip at posY 0,
                // whereas the encoder always passes true.
                own = jpgKitFallsBack("JpegDecoder", msg, status, posY == 0);
            }
            if (own)
                msg = jpgDecoder(&ni.QXJPGImageId, pSrc, pDes, *pulJpegSize, posY, lines, seq, &bits, &width, &height,
                                 &bpl, &xres, &yres, &status);
        } else {
            // Without pDes only the JFIF header is read, and the line size is derived as packed:
            // width 100 at 24 bits gives 300.
            msg = jpgGetJFIFImageInfo(pSrc, *pulJpegSize, &bits, &width, &height, &xres, &yres, nullptr, nullptr,
                                      nullptr, &status);
            bpl = static_cast<int32_t>((static_cast<int64_t>(width) * bits + 7) / 8);
        }
        if (msg >= 0) {
            // On success the InImage and OutImage sizes are rewritten to describe the decoded
            // image, and xres and yres are cut to 16 bits.
            ni.InImage.Pixel = ni.OutImage.ImageWidth = width;
            ni.InImage.Line = ni.OutImage.ImageHeight = height;
            ni.InImage.BytesPerLine = bpl;
            ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
            ni.InImage.XRes = static_cast<uint16_t>(xres);
            ni.InImage.YRes = static_cast<uint16_t>(yres);
            // Bits 0-6 take the colour code of the result; bit 7 stays the caller's.
            int32_t code = QX_COLOR_GRAY, samples = 1;
            // 32-bit results keep the colour code the caller asked for in OutMode. 24 bits become
            // RGB, and any other depth becomes gray.
            if (bits == 24) {
                code = QX_COLOR_RGB;
                samples = 3;
            } else if (bits == 32) {
                code = ni.OutImage.OutMode & 0x7F;
                samples = 4;
            }
            ni.InImage.ScanMode = static_cast<uint8_t>((ni.InImage.ScanMode & QX_SCANMODE_JPEG) | code);
            ni.InImage.SamplePerPixel = static_cast<uint8_t>(samples);
        }
    }
    QXLOG(1, "Out: pNi->InImage.BitsPerPixel=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n", bits, width, height);
    if (pDes) QXLOG(1, "Out: *pDes=%p\n", static_cast<void*>(*pDes));
    if (pStatus) *pStatus = status;
    QXLOG(1, "Out: Msg=%d, Status=%d\n", msg, status);
    return msg;
}

extern "C" int32_t JpegEncoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJFIFSize, int32_t* pStatus) {
    // This is a shared hold: encoders, decoders and crops run side by side, but none overlaps a
    // full reset.
    std::shared_lock<std::shared_mutex> running(gResetLock);
    return qxJpegEncoder(pSrc, pDes, pNi, pulJFIFSize, pStatus);
}

extern "C" int32_t JpegDecoder(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulJpegSize, int32_t* pStatus) {
    std::shared_lock<std::shared_mutex> running(gResetLock);
    return qxJpegDecoder(pSrc, pDes, pNi, pulJpegSize, pStatus);
}

// Crops through a slot: calls with pSrc feed input, a call with pDes produces output, and both
// null release the slot.
extern "C" int32_t JpegCropEx(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, int32_t /*reserved*/,
                              uint32_t* pulDesJFIFSize, int32_t* pStatus, uint32_t ulSrcJFIFSize,
                              int32_t* plDesStripHeight) {
    std::shared_lock<std::shared_mutex> running(gResetLock);
    QXLOG(1, "In: pSrc=%p, pDes=%p, pNi=%p, pulDesJFIFSize=%p, plDesStripHeight=%p\n", static_cast<void*>(pSrc),
          static_cast<void*>(pDes), static_cast<void*>(pNi), static_cast<void*>(pulDesJFIFSize),
          static_cast<void*>(plDesStripHeight));
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    if (!pNi) {
        // No slot to act on: a reset of nothing succeeds; data without a request is refused.
        QXLOG(1, "Function resets. QXJPGImageId=%d\n", 0);
        if (pSrc || pDes) {
            msg = QX_MSG_BAD_ARGUMENT;
            status = QX_STATUS_NULL_POINTER;
        }
        if (pStatus) *pStatus = status;
        QXLOG(1, "Out: Msg=%d, Status=%d\n", msg, status);
        return msg;
    }
    NiRecord& ni = *pNi;
    QXLOG(3, "In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d\n", ni.InImage.ScanType, ni.InImage.ScanMode);
    QXLOG(3, "In: pNi->InImage.CurPages=%d\n", ni.InImage.CurPages);
    QXLOG(3, "In: pNi->OutImage.OutMode=%d\n", ni.OutImage.OutMode);
    const uint8_t doCrop = ni.DoCrop, doDeskew = ni.DoDeskew;
    // During this call the routines given pNi see DoCrop and DoDeskew as 0. Both are put back
    // before returning on every path below.
    ni.DoCrop = ni.DoDeskew = 0;
    // rear is 1 for ScanType 3, and for ScanType 2 on even pages: CurPages 4 gives 1, and CurPages
    // 3 gives 0.
    const int32_t rear = ni.InImage.ScanType == 3 || (ni.InImage.ScanType == 2 && ni.InImage.CurPages % 2 == 0);
    const bool jpegSrc = (ni.InImage.ScanMode & QX_SCANMODE_JPEG) != 0;
    const bool compact = (ni.OutImage.OutMode & QX_OUTMODE_COMPACT) != 0;
    const int32_t bits = ni.InImage.BitsPerPixel;
    // JPEG output is chosen when the depth's own settings ask for it: the gray settings for 8
    // bits, the colour settings for 24 or 32. Otherwise jpegOut and quality stay 0.
    int32_t jpegOut = 0;
    uint8_t quality = 0;
    if (bits == 8 && ni.OutImage.Gray.Compression == QX_COMPRESSION_JPEG) {
        jpegOut = 1;
        quality = ni.OutImage.Gray.JPEGQuality;
    } else if ((bits == 24 || bits == 32) && ni.OutImage.Color.Compression == QX_COMPRESSION_JPEG) {
        jpegOut = 1;
        quality = ni.OutImage.Color.JPEGQuality;
    }
    // Both outputs start at 0, so a failed or input-only call reports no data.
    if (pulDesJFIFSize) *pulDesJFIFSize = 0;
    if (plDesStripHeight) *plDesStripHeight = 0;
    // Only a slot this record holds (1..8, taken) is acted on; any other byte names none.
    const bool holdsSlot = jpgQXSlot(ni.QXJPGImageId) != nullptr;
    // Clears the slot's call count and codec state when the id names a held slot. It always zeroes
    // the id, so the next call claims a new slot.
    auto releaseSlot = [&] {
        QXLOG(1, "Function resets. QXJPGImageId=%d\n", ni.QXJPGImageId);
        if (jpgQXSlot(ni.QXJPGImageId)) {
            qxInputCallReset(ni.QXJPGImageId);
            jpgQXReset(&ni.QXJPGImageId, 0);
        }
        ni.QXJPGImageId = 0;
    };
    if (!pSrc && !pDes) {
        releaseSlot();
    } else {
        // A record without a held slot claims one here, and its call count starts from 0.
        if (!holdsSlot) {
            ni.QXJPGImageId = 0;
            msg = jpgQXAssignedImageId(&ni.QXJPGImageId, &status);
            if (msg >= 0) qxInputCallReset(ni.QXJPGImageId);
        }
        QXLOG(1, "QXJPGImageId, ptr=%p, Id=%d\n", static_cast<void*>(&ni.QXJPGImageId), ni.QXJPGImageId);
        int32_t calls = 0;
        // A RAW region starts at its offsets on every path, the one-shot one too.
        uint8_t* const src = jpegSrc || !pSrc ? pSrc
                                              : pSrc + ni.InImage.StartLine * static_cast<int64_t>(ni.InImage.BytesPerLine) +
                                                    (static_cast<int64_t>(ni.InImage.StartPixel) * bits + 7) / 8;
        // Each call with data counts one input. The first call that also carries pDes skips
        // jpgQXSetInput, and the one-shot crop below is handed src directly.
        if (msg >= 0 && pSrc) {
            calls = qxInputCallAdd(ni.QXJPGImageId);
            if (!(calls == 1 && pDes)) {
                msg = jpgQXSetInput(&ni.QXJPGImageId, rear, jpegSrc, 0, compact, jpegOut, quality, src, ulSrcJFIFSize,
                                    bits, qxSourceChannelSeq(pNi), ni.InImage.Pixel, ni.InImage.Line,
                                    ni.InImage.BytesPerLine, ni.InImage.XRes, ni.InImage.YRes, &status);
            }
        }
        if (msg >= 0 && pDes) {
            msg = jpgQXFinishInput(&ni.QXJPGImageId, rear, jpegOut, quality, &status);
            // One-shot path: a single call with both buffers crops the whole image, reports its
            // height as the strip height and frees the slot.
            if (msg >= 0 && calls == 1 && pSrc) {
                msg = jpgQXJpegCrop(0, jpegSrc && jpegOut && compact, src, ulSrcJFIFSize, nullptr, 0, 0, pDes,
                                    pulDesJFIFSize, pNi, nullptr, &status);
                if (msg >= 0) {
                    if (plDesStripHeight) *plDesStripHeight = ni.OutImage.ImageHeight;
                    releaseSlot();
                }
            } else if (msg >= 0) {
                // Otherwise output is produced through jpgQXJpegCropStrip from the input gathered
                // over earlier calls.
                msg = jpgQXJpegCropStrip(0, nullptr, 0, 0, pDes, pulDesJFIFSize, plDesStripHeight, pNi, 0, &status);
            }
        }
        // A failure, or a finished output (whole, or whole over damaged data), ends the slot's page.
        if (msg < 0 || (pDes && (status == QX_STATUS_OK || status == QX_STATUS_WRONG_VALUE))) releaseSlot();
    }
    ni.DoCrop = doCrop;
    ni.DoDeskew = doDeskew;
    if (pStatus) *pStatus = status;
    QXLOG(1, "Out: Msg=%d, Status=%d\n", msg, status);
    return msg;
}

extern "C" int32_t JpegCrop(uint8_t* pSrc, uint8_t** pDes, NiRecord* pNi, uint32_t* pulDesJFIFSize, int32_t* pStatus,
                            uint32_t ulSrcJFIFSize, int32_t* plDesStripHeight) {
    // Same as JpegCropEx with the reserved argument 0.
    return JpegCropEx(pSrc, pDes, pNi, 0, pulDesJFIFSize, pStatus, ulSrcJFIFSize, plDesStripHeight);
}
