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

// Lines written in the name of the entry point a step belongs to (`fn` in scope).
#define STEPLOG(n, fmt, ...) QXLOG_AT(n, kQxUnit, __LINE__, fn, fmt, ##__VA_ARGS__)

// A whole source image as the engine and the copies see it.
struct Source {
    bool jpeg = false;
    uint8_t* pixels = nullptr;  // the caller's bytes: RAW lines or a JFIF
    uint32_t jfifSize = 0;
    int32_t bits = 0, seq = 0, width = 0, height = 0, xres = 0, yres = 0;
    int64_t stride = 0;
};

// The output asked for: JPEG (with its quality byte) or RAW lines of `format`.
struct Output {
    bool jpeg = false;
    uint8_t quality = 0;
    Format format{};
};

// What an engine writes back besides its status.
struct EngineResults {
    uint32_t jfifSize = 0;
    int32_t stripHeight = 0, width = 0, height = 0, bytesPerLine = 0;
};

// The crop request, filled in one place: a whole image (`image`) or the next strip of `slot`.
// The dispatch never crops: lDoCrop stays 0.
JPGCropRequest cropRequest(const Source* image, JPGCropInfo* slot, const Output& out, uint8_t** pDes,
                           EngineResults* res, int32_t* status) {
    JPGCropRequest rq;
    if (image) {
        rq.lDoInputJpeg = image->jpeg;
        rq.pSrc = image->pixels;
        rq.ulJpegSizeSrc = image->jfifSize;
        rq.lBitsPerPixel = image->bits;
        rq.lChannelSeq = image->seq;
        rq.lSrcWidth = image->width;
        rq.lSrcHeight = image->height;
        rq.lSrcBytesPerLine = static_cast<int32_t>(image->stride);
        rq.lXResolution = image->xres;
        rq.lYResolution = image->yres;
    } else {
        rq.lDoInputJpeg = slot->bIsJpeg;
        rq.pJPGCrop = slot;
        rq.lMaxStripLines = out.jpeg ? 65520 : 0;
        rq.plDesStripHeight = &res->stripHeight;
    }
    rq.lDoOutputJpeg = out.jpeg;
    rq.lQuality = out.quality;
    rq.lDesRGBChannelSeq = out.format.seq;
    rq.pDes = pDes;
    rq.pulJpegSizeDes = &res->jfifSize;
    rq.plDesWidth = &res->width;
    rq.plDesHeight = &res->height;
    rq.plDesBytesPerLine = &res->bytesPerLine;
    rq.pStatus = status;
    return rq;
}

// The engine, chosen in one place: the kit's while its flag is set, the own one otherwise or
// after a kit exception at the start of the output (`atStart`). *allocated tells whether
// *rq.pDes is a buffer made for this call.
void runCropEngine(const JPGCropRequest& rq, const char* fn, bool atStart, uint8_t* entryDes, bool* allocated,
                   Result* r) {
    const bool strip = rq.pJPGCrop != nullptr;
    bool own = !jpgUseKit();
    if (!own) {
        r->msg = strip ? JPGIJLJpegCropStrip(rq) : JPGIJLJpegCrop(rq);
        own = jpgKitFallsBack(fn, r->msg, r->status, atStart);
    }
    if (own) r->msg = strip ? JPGRZJpegCropStrip(rq) : JPGRZJpegCrop(rq);
    if (r->failed()) {
        STEPLOG(1, "Error!! Out=%d, Status=%d\n", r->msg, r->status);
    } else {
        *allocated = entryDes == nullptr && *rq.pDes != nullptr;
    }
}

// jpgQXJpegCrop, step by step.
class ImageCrop {
public:
    ImageCrop(int32_t direct, uint8_t* pSrc, uint32_t srcSize, uint8_t** pDes, uint32_t* pulDesJFIFSize, NiRecord* pNi)
        : direct_(direct), pDes_(pDes), pulDesJFIFSize_(pulDesJFIFSize), pNi_(pNi),
          entryDes_(pDes ? *pDes : nullptr) {
        src_.pixels = pSrc;
        src_.jfifSize = srcSize;
    }
    ~ImageCrop() {
        qxFree(srcMem_);
        qxFree(tmp_);
    }
    ImageCrop(const ImageCrop&) = delete;
    ImageCrop& operator=(const ImageCrop&) = delete;

    int32_t Run(int32_t* pStatus);

private:
    static constexpr const char* fn = "jpgQXJpegCrop";

    void checkAndReadSource();
    void readJpegSource();
    void chooseOutput();
    void checkOutputBuffer();
    void handOnUnchanged();
    void convertOrEngine();
    void decodeSource();
    void convertWhole();
    void encodeJpeg(uint8_t* lines);
    void runEngine();
    void finish();
    int32_t wayOut(int32_t* pStatus);

    const int32_t direct_;
    uint8_t** const pDes_;
    uint32_t* const pulDesJFIFSize_;
    NiRecord* const pNi_;
    uint8_t* const entryDes_;
    Result r_;
    Source src_;
    int32_t mode_ = 0;  // the caller's colour code
    Output out_;
    bool unchanged_ = false, inPlace_ = false;
    int64_t outLine_ = 0;
    uint32_t jfifSize_ = 0;
    bool allocated_ = false, lowMemory_ = false;
    bool damaged_ = false;         // the JPEG source was decoded over damaged data
    uint8_t* srcMem_ = nullptr;    // a decoded JPEG source
    uint8_t* tmp_ = nullptr;       // RAW lines for JPEG output
    const uint8_t* lines_ = nullptr;  // the RAW lines the whole-image path converts
};

int32_t ImageCrop::Run(int32_t* pStatus) {
    if (!pNi_) {
        STEPLOG(1, "Error!!Bad value: pNi=%p\n", static_cast<void*>(pNi_));
        if (pStatus) *pStatus = QX_STATUS_NULL_POINTER;
        return QX_MSG_BAD_ARGUMENT;
    }
    STEPLOG(3, "In: byId=%d\n", pNi_->QXJPGImageId);
    checkAndReadSource();
    if (src_.bits == 8) src_.seq = 0;
    if (!r_.failed()) chooseOutput();
    checkOutputBuffer();
    if (!r_.failed() && unchanged_) {
        handOnUnchanged();
    } else if (!r_.failed()) {
        convertOrEngine();
    }
    finish();
    return wayOut(pStatus);
}

// Checks, then the source's form: the caller's description of RAW lines, or a JFIF's header.
void ImageCrop::checkAndReadSource() {
    const NiRecord& ni = *pNi_;
    src_.jpeg = (ni.InImage.ScanMode & QX_SCANMODE_JPEG) != 0;
    src_.bits = ni.InImage.BitsPerPixel;
    src_.width = ni.InImage.Pixel;
    src_.height = ni.InImage.Line;
    src_.xres = ni.InImage.XRes;
    src_.yres = ni.InImage.YRes;
    src_.stride = ni.InImage.BytesPerLine;
    mode_ = ni.InImage.ScanMode & 0x7F;
    src_.seq = mode_ == QX_COLOR_RGBX ? 2 : mode_ == QX_COLOR_XRGB ? 5 : 1;
    const int32_t bits = src_.bits;
    if (ni.QXJPGImageId > kQxMaxCropSlot) {
        STEPLOG(1, "Error!!Illegal image Id: byId=%d\n", ni.QXJPGImageId);
        r_.set(QX_MSG_ILLEGAL_ID, QX_STATUS_ILLEGAL_ID);
    } else if (!src_.pixels || !pDes_) {
        STEPLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(src_.pixels),
                static_cast<void*>(pDes_));
        r_.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    } else if (src_.jpeg) {
        readJpegSource();
    } else if (mode_ == QX_COLOR_LINEART || (bits != 8 && bits != 24 && bits != 32) ||
               ((mode_ == QX_COLOR_RGBX || mode_ == QX_COLOR_XRGB) && bits != 32)) {
        // Four-byte channel orders need four-byte pixels.
        STEPLOG(1, "Error!!Unsupport: ScanMode=%d\n", ni.InImage.ScanMode);
        r_.set(QX_MSG_UNSUPPORTED, QX_STATUS_BITS_UNSUPPORTED);
    } else if (src_.width < 1 || src_.height < 1 || src_.stride < (static_cast<int64_t>(bits) * src_.width + 7) / 8) {
        STEPLOG(1, "Error!!Illegal input parameters.\n");
        r_.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    }
}

// A JFIF source: its header describes it, and the request is rewritten to say so.
void ImageCrop::readJpegSource() {
    if (src_.jfifSize == 0) {
        STEPLOG(1, "Error!!Bad value: ulSrcJFIFSize=%u\n", src_.jfifSize);
        r_.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        return;
    }
    r_.msg = jpgGetJFIFImageInfo(src_.pixels, src_.jfifSize, &src_.bits, &src_.width, &src_.height, &src_.xres,
                                 &src_.yres, nullptr, nullptr, nullptr, &r_.status);
    if (r_.failed()) {
        STEPLOG(1, "Error!! Out=%d, Status=%d\n", r_.msg, r_.status);
        return;
    }
    NiRecord& ni = *pNi_;
    const int32_t bits = src_.bits;
    ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
    ni.InImage.ScanMode = static_cast<uint8_t>(QX_SCANMODE_JPEG | (bits == 8 ? QX_COLOR_GRAY : QX_COLOR_RGB));
    ni.InImage.Pixel = src_.width;
    ni.InImage.Line = src_.height;
    ni.InImage.XRes = static_cast<uint16_t>(src_.xres);
    ni.InImage.YRes = static_cast<uint16_t>(src_.yres);
    ni.InImage.StartPixel = ni.InImage.StartLine = 0;
    ni.InImage.SamplePerPixel = static_cast<uint8_t>(bits == 8 ? 1 : bits / 8);
    src_.stride = (static_cast<int64_t>(bits) * src_.width + 7) / 8;
    src_.seq = 1;
}

// JPEG output (gray or R,G,B lines fed to the encoder) or RAW lines in the form the colour code asks.
void ImageCrop::chooseOutput() {
    const int32_t bits = src_.bits;
    out_.jpeg = wantsJpeg(pNi_, bits, &out_.quality);
    out_.format = out_.jpeg ? (bits == 8 ? Format{8, 0, QX_COLOR_GRAY} : Format{24, 1, QX_COLOR_RGB})
                            : outputFormat(bits, src_.seq, pNi_->OutImage.OutMode & 0x7F);
    if (out_.jpeg && !pulDesJFIFSize_) {
        STEPLOG(1, "Error!!Bad pointer: pulDesJFIFSize=%p\n", static_cast<void*>(pulDesJFIFSize_));
        r_.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
    }
}

// The route, and whether the caller's output buffer may take it.
void ImageCrop::checkOutputBuffer() {
    unchanged_ = (!src_.jpeg && !out_.jpeg) || (src_.jpeg && out_.jpeg && direct_);
    inPlace_ = pDes_ && *pDes_ == src_.pixels;
    // A buffer of the caller's is written only where its size follows from the request: RAW lines,
    // or the source itself.
    if (!r_.failed() && pDes_ && *pDes_ && !inPlace_ && out_.jpeg) {
        STEPLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(src_.pixels),
                static_cast<void*>(*pDes_));
        r_.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    }
    outLine_ = (static_cast<int64_t>(out_.format.bits) * src_.width + 7) / 8;
    // In place only where the output fits the source: no conversion, no widening.
    if (!r_.failed() && inPlace_ && (!unchanged_ || (!src_.jpeg && outLine_ > src_.stride))) {
        STEPLOG(1, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", static_cast<void*>(src_.pixels),
                static_cast<void*>(*pDes_));
        r_.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    }
}

// The JFIF copied as it is, or the RAW lines copied or reordered.
void ImageCrop::handOnUnchanged() {
    uint8_t** const pDes = pDes_;
    if (src_.jpeg) {
        if (!*pDes) {
            *pDes = static_cast<uint8_t*>(jpgAllocateRetryExt(src_.jfifSize + kOutputSlack));
            if (!*pDes) {
                STEPLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(src_.jfifSize + kOutputSlack));
                r_.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            } else {
                allocated_ = true;
                STEPLOG(7, "AllocateMemory. pDes[0]=%p, Size=%llu.\n", static_cast<void*>(*pDes),
                        static_cast<unsigned long long>(src_.jfifSize + kOutputSlack));
            }
        }
        if (!r_.failed() && *pDes != src_.pixels) memcpy(*pDes, src_.pixels, src_.jfifSize);
        jfifSize_ = src_.jfifSize;
    } else {
        const uint64_t bytes = static_cast<uint64_t>(outLine_) * src_.height;
        if (!*pDes) {
            *pDes = jpgAllocateImage(bytes);
            if (!*pDes) {
                STEPLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(bytes));
                r_.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            } else {
                allocated_ = true;
                memset(*pDes, 0, bytes);
            }
        }
        if (!r_.failed())
            copyLines(src_.pixels, src_.stride, src_.bits, src_.seq, *pDes, outLine_, out_.format, src_.width,
                      src_.height);
    }
    pNi_->OutImage.ImageWidth = src_.width;
    pNi_->OutImage.ImageHeight = src_.height;
}

// Whole-image buffers below 42 inches; longer pages, or buffers that cannot be had, go to the engine.
// Only the second carries the low-memory mark: a long page's route is the ordinary one.
void ImageCrop::convertOrEngine() {
    const bool shortPage = src_.yres < 1 || static_cast<double>(src_.height) / src_.yres < 42.0;
    lines_ = src_.pixels;
    if (shortPage && src_.jpeg) decodeSource();
    if (!r_.failed() && shortPage && !lowMemory_) convertWhole();
    if (!r_.failed() && (!shortPage || lowMemory_)) runEngine();
}

// The JFIF decoded whole into a RAW buffer, with a codec image id of its own.
void ImageCrop::decodeSource() {
    const uint64_t bytes = static_cast<uint64_t>(src_.stride) * src_.height;
    srcMem_ = jpgAllocateImage(bytes);
    if (!srcMem_) {
        STEPLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(bytes));
        lowMemory_ = true;
        return;
    }
    STEPLOG(7, "AllocateMemory. pSrcMem=%p, Size=%llu.\n", static_cast<void*>(srcMem_),
            static_cast<unsigned long long>(bytes));
    NiRecord dec = *pNi_;
    dec.QXJPGImageId = 0;
    dec.Jpeg.JPEGDecodePosY = dec.Jpeg.JPEGDecodeLines = 0;
    setOutCode(&dec, src_.bits == 8 ? QX_COLOR_GRAY : QX_COLOR_RGB);
    uint32_t size = src_.jfifSize;
    r_.msg = qxJpegDecoder(src_.pixels, &srcMem_, &dec, &size, &r_.status);
    jpgReset(&dec.QXJPGImageId, 0);
    if (r_.msg == QX_MSG_NO_MEMORY) {
        STEPLOG(1, "Low memory.\n");
        r_.set(QX_MSG_OK, QX_STATUS_OK);
        lowMemory_ = true;
    } else if (r_.failed()) {
        STEPLOG(1, "Error!! Out=%d, Status=%d\n", r_.msg, r_.status);
    } else {
        damaged_ = r_.status == QX_STATUS_WRONG_VALUE;
        r_.status = QX_STATUS_OK;
        lines_ = srcMem_;
    }
}

// The RAW result in one buffer: the output itself, or a temporary one the encoder compresses.
void ImageCrop::convertWhole() {
    const uint64_t bytes = static_cast<uint64_t>(outLine_) * src_.height;
    uint8_t* target = nullptr;
    if (out_.jpeg || !*pDes_) {
        target = jpgAllocateImage(bytes);
        if (target && !out_.jpeg) {
            *pDes_ = target;
            allocated_ = true;
        }
        if (target) memset(target, 0, bytes);
    } else {
        target = *pDes_;
    }
    if (!target) {
        STEPLOG(1, "Low memory. Size=%llu\n", static_cast<unsigned long long>(bytes));
        lowMemory_ = true;
        return;
    }
    STEPLOG(7, "AllocateMemory. pDesPtr[0]=%p, Size=%llu.\n", static_cast<void*>(target),
            static_cast<unsigned long long>(bytes));
    copyLines(lines_, src_.stride, src_.bits, src_.seq, target, outLine_, out_.format, src_.width, src_.height);
    pNi_->OutImage.ImageWidth = src_.width;
    pNi_->OutImage.ImageHeight = src_.height;
    if (out_.jpeg) encodeJpeg(target);
}

// The temporary RAW image compressed into *pDes, described by a copy of the request.
void ImageCrop::encodeJpeg(uint8_t* lines) {
    tmp_ = lines;
    const int32_t bits = out_.format.bits;
    NiRecord enc = *pNi_;
    enc.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
    enc.InImage.SamplePerPixel = static_cast<uint8_t>(bits / 8);
    enc.InImage.StartPixel = enc.InImage.StartLine = 0;
    enc.InImage.Pixel = src_.width;
    enc.InImage.Line = src_.height;
    enc.InImage.ScanMode = static_cast<uint8_t>(codeOfSeq(bits / 8, out_.format.seq));
    setOutCode(&enc, out_.format.code);
    enc.InImage.BytesPerLine = static_cast<int32_t>(outLine_);
    r_.msg = qxJpegEncoder(tmp_, pDes_, &enc, &jfifSize_, &r_.status);
    if (r_.failed()) {
        STEPLOG(1, "Error!! Out=%d, Status=%d\n", r_.msg, r_.status);
    } else {
        allocated_ = entryDes_ == nullptr;
        pNi_->OutImage.OutMode = enc.OutImage.OutMode;
    }
}

// Strip by strip through a crop engine, with the source as it came.
void ImageCrop::runEngine() {
    qxFree(srcMem_);
    srcMem_ = nullptr;
    if (allocated_) {
        FreeMemory(*pDes_);
        *pDes_ = entryDes_;
        allocated_ = false;
    }
    EngineResults res;
    const JPGCropRequest rq = cropRequest(&src_, nullptr, out_, pDes_, &res, &r_.status);
    runCropEngine(rq, fn, true, entryDes_, &allocated_, &r_);
    jfifSize_ = res.jfifSize;
    if (!r_.failed()) {
        damaged_ = damaged_ || r_.status == QX_STATUS_WRONG_VALUE;
        pNi_->OutImage.ImageWidth = res.width;
        pNi_->OutImage.ImageHeight = res.height;
    }
}

// The output's form into the request; a failed call leaves *pDes as it was found.
void ImageCrop::finish() {
    NiRecord& ni = *pNi_;
    if (!r_.failed()) {
        setOutCode(&ni, out_.format.code);
        if (out_.jpeg) {
            ni.OutImage.OutMode = static_cast<uint16_t>(ni.OutImage.OutMode | QX_OUTMODE_JPEG);
            *pulDesJFIFSize_ = jfifSize_;
        } else if (ni.DoEdgeCleanup) {
            STEPLOG(4, "Call EdgeCleanup().\n");
        }
        if (lowMemory_) r_.status = QX_STATUS_LOW_MEMORY_PATH;
        // The caller must learn that the lines are not all the source's: it outweighs the path.
        if (damaged_) r_.status = QX_STATUS_WRONG_VALUE;
    } else if (pDes_) {
        if (allocated_) FreeMemory(*pDes_);
        *pDes_ = entryDes_;
    }
}

int32_t ImageCrop::wayOut(int32_t* pStatus) {
    qxFree(srcMem_);
    srcMem_ = nullptr;
    qxFree(tmp_);
    tmp_ = nullptr;
    if (pDes_) STEPLOG(3, "Out: *pDes=%p\n", static_cast<void*>(*pDes_));
    if (pulDesJFIFSize_) STEPLOG(3, "Out: *pulDesJFIFSize=%u\n", *pulDesJFIFSize_);
    STEPLOG(3, "Out: msg=%d, lStatus=%d\n", r_.msg, r_.status);
    if (pStatus) *pStatus = r_.status;
    return r_.msg;
}

// jpgQXJpegCropStrip, step by step.
class StripCrop {
public:
    StripCrop(uint8_t** pDes, uint32_t* pulDesJFIFSize, int32_t* plDesStripHeight, NiRecord* pNi)
        : pDes_(pDes), pulDesJFIFSize_(pulDesJFIFSize), plDesStripHeight_(plDesStripHeight), pNi_(pNi),
          entryDes_(pDes ? *pDes : nullptr) {}

    int32_t Run(int32_t* pStatus);

private:
    static constexpr const char* fn = "jpgQXJpegCropStrip";

    void checkArguments();
    bool isSingleImage() const;
    bool handOverSingleImage();
    void emitStrip();
    void chooseOutput();
    void runEngine();
    void handOutNode();
    bool copyNode(const JpgImage& node);
    void finish();
    int32_t wayOut(int32_t* pStatus);

    uint8_t** const pDes_;
    uint32_t* const pulDesJFIFSize_;
    int32_t* const plDesStripHeight_;
    NiRecord* const pNi_;
    uint8_t* const entryDes_;
    JPGCropInfo* slot_ = nullptr;
    Result r_;
    bool allocated_ = false;
    Output out_;
    EngineResults res_;  // the JFIF size and the strip's lines, from the engine or the node
};

int32_t StripCrop::Run(int32_t* pStatus) {
    if (!pNi_) {
        STEPLOG(1, "Error!!Bad value: pNi=%p\n", static_cast<void*>(pNi_));
        if (pStatus) *pStatus = QX_STATUS_NULL_POINTER;
        return QX_MSG_BAD_ARGUMENT;
    }
    STEPLOG(3, "byId=%d\n", pNi_->QXJPGImageId);
    slot_ = jpgQXSlot(pNi_->QXJPGImageId);
    checkArguments();
    bool done = false;
    if (!r_.failed() && isSingleImage()) done = handOverSingleImage();
    if (!r_.failed() && !done) emitStrip();
    if (r_.failed() && pDes_) {
        if (allocated_) FreeMemory(*pDes_);
        *pDes_ = entryDes_;
    }
    return wayOut(pStatus);
}

void StripCrop::checkArguments() {
    if (!slot_) {
        STEPLOG(1, "Error!!Illegal image Id: byId=%d\n", pNi_->QXJPGImageId);
        r_.set(QX_MSG_ILLEGAL_ID, QX_STATUS_ILLEGAL_ID);
    } else if (!pDes_ || !plDesStripHeight_) {
        STEPLOG(1, "Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p\n", slot_->nImageStripNum,
                static_cast<void*>(pDes_));
        r_.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    }
}

// A single image below 42 inches goes whole through the one-image path.
bool StripCrop::isSingleImage() const {
    const JPGCropInfo& slot = *slot_;
    return slot.nImageStripNum == 1 && slot.pFirst && slot.nNowPosOfImage == 0 &&
           (slot.nResolutionY < 1 || static_cast<double>(slot.nImageHeight) / slot.nResolutionY < 42.0);
}

// The slot's one node converted by jpgQXJpegCrop; false when that failed (the strip path goes on).
bool StripCrop::handOverSingleImage() {
    JPGCropInfo* const slot = slot_;
    NiRecord& ni = *pNi_;
    NiRecord copy = ni;
    const int32_t code = codeOfSeq(slot->nChannels, slot->nChannelSeq);
    copy.InImage.ScanMode = static_cast<uint8_t>(code | (slot->bIsJpeg ? QX_SCANMODE_JPEG : 0));
    describeSlotInput(&copy, *slot);
    int32_t status = 0;
    const int32_t msg = jpgQXJpegCrop(0, slot->bJpegOut, slot->pFirst->pMemory,
                                      static_cast<uint32_t>(slot->pFirst->nImageSize), nullptr, 0, 0, pDes_,
                                      pulDesJFIFSize_, &copy, nullptr, &status);
    if (msg < 0) {
        STEPLOG(3, "Don't support long page cropping on single strip.\n");
        return false;
    }
    // Bits 0-6 take the output's colour code; bit 7 stays the caller's.
    ni.InImage.ScanMode = static_cast<uint8_t>((ni.InImage.ScanMode & QX_SCANMODE_JPEG) | (copy.InImage.ScanMode & 0x7F));
    describeSlotInput(&ni, *slot);
    // The sample size as the crop read it (a JFIF's own header).
    ni.InImage.BitsPerPixel = copy.InImage.BitsPerPixel;
    ni.InImage.SamplePerPixel = copy.InImage.SamplePerPixel;
    ni.OutImage.OutMode = copy.OutImage.OutMode;
    ni.OutImage.ImageWidth = copy.OutImage.ImageWidth;
    ni.OutImage.ImageHeight = copy.OutImage.ImageHeight;
    *plDesStripHeight_ = copy.OutImage.ImageHeight;
    r_.set(msg, status);
    slot->nNowPosOfImage = slot->nImageHeight;
    return true;
}

// The next strip: through an engine where the format changes, else the next node as it is.
void StripCrop::emitStrip() {
    JPGCropInfo* const slot = slot_;
    describeSlotInput(pNi_, *slot);
    chooseOutput();
    if (!slot->pFirst) {
        STEPLOG(1, "Error!! Out=%d, Status=%d\n", QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        r_.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    } else if (out_.jpeg && !pulDesJFIFSize_) {
        STEPLOG(1, "Error!!Bad value: pulDesJFIFSize=%p\n", static_cast<void*>(pulDesJFIFSize_));
        r_.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
    } else if (out_.jpeg && *pDes_) {
        // A JFIF goes only into a buffer the library makes: the caller's has no stated size.
        STEPLOG(1, "Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p\n", slot->nImageStripNum,
                static_cast<void*>(*pDes_));
        r_.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    } else if (slot->bIsJpeg != static_cast<int32_t>(out_.jpeg) || (slot->bIsJpeg && !slot->bJpegOut)) {
        runEngine();
    } else {
        handOutNode();
    }
    if (!r_.failed()) finish();
}

// JPEG output by the slot's sample size; RAW lines of 8 bits, or of the colour code's form.
void StripCrop::chooseOutput() {
    const int32_t bytes = slot_->nChannels;
    out_.jpeg = wantsJpeg(pNi_, bytes * 8, &out_.quality);
    const int32_t outCode = pNi_->OutImage.OutMode & 0x7F;
    out_.format = bytes == 1                  ? Format{8, 0, QX_COLOR_GRAY}
                  : outCode == QX_COLOR_RGBX ? Format{32, 2, QX_COLOR_RGBX}
                  : outCode == QX_COLOR_XRGB ? Format{32, 5, QX_COLOR_XRGB}
                                             : Format{24, 1, QX_COLOR_RGB};
}

void StripCrop::runEngine() {
    const JPGCropRequest rq = cropRequest(nullptr, slot_, out_, pDes_, &res_, &r_.status);
    runCropEngine(rq, fn, slot_->nNowPosOfImage < 1, entryDes_, &allocated_, &r_);
}

// Node by node, unchanged or reordered: the node that holds the next line.
void StripCrop::handOutNode() {
    JPGCropInfo* const slot = slot_;
    JpgImage* node = slot->pFirst;
    int32_t p = 0;
    while (node && p + node->nLines <= slot->nNowPosOfImage) {
        p += node->nLines;
        node = node->pNext;
    }
    if (!node || !node->pMemory) {
        STEPLOG(1, "Error!! Out=%d, Status=%d\n", QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        r_.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        return;
    }
    if (slot->nNowPosOfImage < 1) {
        jpgQXStartOutput(slot);
    }
    if (!copyNode(*node)) return;
    res_.stripHeight = node->nLines;
    slot->nNowPosOfImage += node->nLines;
    if (slot->nNowPosOfImage >= slot->nOutHeight) {
        slot->nNowPosOfImage = slot->nOutHeight;
        r_.status = QX_STATUS_OK;
    } else {
        r_.status = QX_STATUS_MORE_STRIPS;
    }
}

// The node's JFIF copied into a buffer of its size and room beyond, or its lines copied or reordered.
bool StripCrop::copyNode(const JpgImage& node) {
    const JPGCropInfo& slot = *slot_;
    uint8_t** const pDes = pDes_;
    if (out_.jpeg) {
        const uint64_t want = static_cast<uint64_t>(node.nImageSize) + kNodeOutputSlack;
        *pDes = static_cast<uint8_t*>(jpgAllocateRetryExt(want));
        if (!*pDes) {
            STEPLOG(1, "Low memory!! Size=%llu\n", static_cast<unsigned long long>(want));
            r_.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            return false;
        }
        allocated_ = true;
        zeroWhenChecking(*pDes, want);
        memcpy(*pDes, node.pMemory, static_cast<size_t>(node.nImageSize));
        res_.jfifSize = static_cast<uint32_t>(node.nImageSize);
        return true;
    }
    const int64_t outLine = (static_cast<int64_t>(out_.format.bits) * slot.nImageWidth + 7) / 8;
    if (!*pDes) {
        const uint64_t want = static_cast<uint64_t>(node.nLines + 1) * outLine;
        *pDes = jpgAllocateImage(want);
        if (!*pDes) {
            STEPLOG(1, "Low memory!! Size=%llu\n", static_cast<unsigned long long>(want));
            r_.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            return false;
        }
        allocated_ = true;
        memset(*pDes, 0, want);
    }
    copyLines(node.pMemory, slot.nImageWidthStep, slot.nChannels * 8, slot.nChannelSeq, *pDes, outLine, out_.format,
              slot.nImageWidth, node.nLines);
    return true;
}

// The strip's form and size into the request.
void StripCrop::finish() {
    NiRecord& ni = *pNi_;
    setOutCode(&ni, out_.format.code);
    if (out_.jpeg) {
        ni.OutImage.OutMode = static_cast<uint16_t>(ni.OutImage.OutMode | QX_OUTMODE_JPEG);
        *pulDesJFIFSize_ = res_.jfifSize;
    }
    *plDesStripHeight_ = res_.stripHeight;
    ni.OutImage.ImageWidth = slot_->nOutWidth;
    ni.OutImage.ImageHeight = slot_->nOutHeight;
    if (!out_.jpeg && ni.DoEdgeCleanup && res_.stripHeight == slot_->nOutHeight) STEPLOG(4, "Call EdgeCleanup().\n");
}

int32_t StripCrop::wayOut(int32_t* pStatus) {
    if (pDes_) STEPLOG(3, "Out: *pDes=%p\n", static_cast<void*>(*pDes_));
    if (pulDesJFIFSize_) STEPLOG(3, "Out: *pulDesJFIFSize=%u\n", *pulDesJFIFSize_);
    if (plDesStripHeight_) STEPLOG(3, "Out: *plDesStripHeight=%d\n", *plDesStripHeight_);
    STEPLOG(3, "Out: msg=%d, lStatus=%d\n", r_.msg, r_.status);
    if (pStatus) *pStatus = r_.status;
    return r_.msg;
}

#undef STEPLOG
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
    return ImageCrop(lDoDirectJpegOutput, pSrc, ulSrcJFIFSize, pDes, pulDesJFIFSize, pNi).Run(pStatus);
}

int32_t jpgQXJpegCropStrip(int32_t lIsContScan, uint8_t* pSrcRequest, uint32_t ulSrcRequestJFIFSize,
                           int32_t lSrcRequestLines, uint8_t** pDes, uint32_t* pulDesJFIFSize,
                           int32_t* plDesStripHeight, NiRecord* pNi, int32_t /*reserved*/, int32_t* pStatus) {
    QXLOG(3, "In: lIsContScan=%d\n", lIsContScan);
    QXLOG(3, "In: pSrcRequest=%p, ulSrcRequestJFIFSize=%u, lSrcRequestLines=%d\n", static_cast<void*>(pSrcRequest),
          ulSrcRequestJFIFSize, lSrcRequestLines);
    QXLOG(3, "In: pDes=%p, pNi=%p, pulDesJFIFSize=%p, plDesStripHeight=%p\n", static_cast<void*>(pDes),
          static_cast<void*>(pNi), static_cast<void*>(pulDesJFIFSize), static_cast<void*>(plDesStripHeight));
    return StripCrop(pDes, pulDesJFIFSize, plDesStripHeight, pNi).Run(pStatus);
}
