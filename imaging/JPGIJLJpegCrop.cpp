/*
 * Crops an image to a detected content box and writes the box out as RAW lines or as one JFIF. The
 * source is either a RAW buffer or a JFIF, which is decoded in 128-line bands under a kit decoder
 * id. The whole-image entry runs detect over every band, reopens the decoder, then streams the box
 * band by band through writeLines into an Output. That Output either copies or reorders pixels, or
 * encodes each band with the kit and joins the strips into one file. The strip entry works over a
 * crop slot's chain of nodes: it fixes the box in the slot on the first call, emits one strip per
 * call and advances nNowPosOfImage. Each pass must call openOutput, then writeLines for each band
 * in order, then closeOutput, and finally closeJpeg and releaseOutput.
 */
#include "JPGIJLJpegCrop.h"

#include <cstring>

#include "JPGChannelOrder.h"
#include "JPGCommon.h"
#include "JPGContentSearch.h"
#include "JPGIJLKit.h"
#include "JPGJFIF.h"
#include "JPGJpeg.h"
#include "JPGQXJpegCrop.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGIJL";

constexpr int64_t kMiB = 1 << 20;
// Extra bytes allocated past the counted capacity of JFIF buffers and compressed source copies;
// capacity and lBufferSize never include them.
constexpr int64_t kSpare = 4001024;
// Upper bound for allocate and for the RAW copy and strip allocations: 2 GiB.
constexpr int64_t kMaxBuffer = int64_t(1) << 31;
// Band height used for decoding, content search and per-strip encoding alike.
constexpr int32_t kStrip = 128;
// Capacity of a caller RAW buffer whose size was not stated: openOutput then skips its size check
// and relies on height x bytesPerLine.
constexpr uint64_t kNoLimit = UINT64_MAX;

// A Msg/Status pair on its way out of an engine.
struct Result {
    // ok() looks only at msg, so a successful result may still carry a warning status such as
    // QX_STATUS_WRONG_VALUE.
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    bool ok() const { return msg == QX_MSG_OK; }
    Result& set(int32_t m, int32_t s) {
        msg = m;
        status = s;
        return *this;
    }
};

// Sizes below 1 or above kMaxBuffer yield null without calling the allocator, and callers report
// that as NO_MEMORY; a block that is obtained comes back zero-filled.
void* allocate(int64_t size, void* (*allocator)(size_t)) {
    if (size < 1 || size > kMaxBuffer) return nullptr;
    void* p = allocator(static_cast<size_t>(size));
    if (p) memset(p, 0, static_cast<size_t>(size));
    return p;
}

// Frees the kit decoder state and the id of a JPEG source.
void releaseDecoder(uint8_t* id) {
    // Id 0 means no decoder is open, so there is nothing to reset.
    if (!*id) return;
    jpgResetJpegIJL(*id);
    jpgReset(id, 0);
}

// How source pixels (n bytes, source sequence) become output pixels.
struct PixelPlan {
    // n is bytes per source pixel and N bytes per output pixel; src and out hold the byte
    // positions of the three colour channels found by jpgChannelPositions.
    int32_t n, N;
    int32_t src[4], out[4];
    bool copyLines;      // RAW output in the source's own format
    IjlPixels kitLayout;  // JPEG output: what the kit reads straight from the source lines
};

// Example: n 4 with JPEG output gives N 3 and lays the output out as sequence 1; RAW output to
// sequence 2, 4 or 5 gives N 4; grey always stays 1.
Result planPixels(int32_t n, int32_t srcSeq, bool jpegOut, int32_t outSeq, PixelPlan* plan) {
    Result r;
    plan->n = n;
    plan->N = n == 1 ? 1 : jpegOut ? 3 : (outSeq == 2 || outSeq == 4 || outSeq == 5) ? 4 : n;
    const int32_t effectiveOut = jpegOut ? 1 : outSeq;
    // The output positions are computed only when the source positions succeeded; any rc below 1
    // is converted to a Msg/Status pair.
    int32_t rc = jpgChannelPositions(n, n == 1 ? 0 : srcSeq, plan->src);
    if (rc >= 1) rc = jpgChannelPositions(plan->N, plan->N == 1 ? 0 : effectiveOut, plan->out);
    if (rc < 1) {
        r.msg = jpgConvertResult(rc, &r.status);
        QXLOG(1, "Error!!Jpeg failed: Out=%d, Status=%d\n", r.msg, r.status);
        return r;
    }
    // Whole lines can be copied when the source is grey, or when the pixel size and all three
    // channel positions match; writeLines then uses memcpy instead of the per-pixel loop.
    plan->copyLines = n == 1 || (plan->N == n && plan->src[0] == plan->out[0] && plan->src[1] == plan->out[1] &&
                                 plan->src[2] == plan->out[2]);
    const int32_t* p = plan->src;
    // The kit reads source lines directly: order 0,1,2 gives Rgb or Rgbx and 2,1,0 gives Bgr or
    // Bgrx, by pixel size; any other order falls to Xrgb.
    if (n == 1) plan->kitLayout = IjlPixels::Grey;
    else if (p[0] == 0 && p[1] == 1 && p[2] == 2) plan->kitLayout = n == 3 ? IjlPixels::Rgb : IjlPixels::Rgbx;
    else if (p[0] == 2 && p[1] == 1 && p[2] == 0) plan->kitLayout = n == 3 ? IjlPixels::Bgr : IjlPixels::Bgrx;
    else plan->kitLayout = IjlPixels::Xrgb;
    return r;
}

// JPEG output settings from the quality byte.
struct JpegOut {
    int32_t quality, subsampling, joinSampling;
};
// Bits 4 to 6 of lQuality select the subsampling and the low nibble sets the quality as 25 + 5q, a
// range of 25 to 100. Example: 0x2C gives code 2, so subsampling 2 and joinSampling 16, and
// quality 25 + 5 x 12 = 85.
JpegOut jpegOutOf(int32_t lQuality) {
    JpegOut j;
    const int32_t code = (lQuality >> 4) & 7;
    j.subsampling = (code == 0 || code == 2) ? 2 : code == 3 ? 1 : 0;
    j.quality = 25 + 5 * (lQuality & 15);
    j.joinSampling = j.subsampling == 2 ? 16 : j.subsampling == 1 ? 48 : 0;
    return j;
}

// Lines of a JFIF decoded band by band under an image id; lines above the asked ones are dropped.
struct JpegLines {
    // buffer holds the image lines [first, first + count); decoded counts the lines the decoder
    // has produced so far, and id 0 means no decoder.
    uint8_t id = 0;
    uint8_t* buffer = nullptr;
    int64_t bytesPerLine = 0;
    int32_t first = 0, count = 0, decoded = 0;
    int32_t bits = 0, width = 0, height = 0, xres = 0, yres = 0;
    bool damaged = false;  // a band was decoded over damaged data (kept across re-openings)
};

// Releases any earlier decoder, then asks the decoder for parameters only (pImage null), which
// also opens the id for the strip calls that follow. damaged is left untouched.
Result openJpeg(JpegLines* j, const uint8_t* data, uint32_t size) {
    Result r;
    releaseDecoder(&j->id);
    j->first = j->count = j->decoded = 0;
    int32_t bpl = 0;
    r.msg = jpgDecoderIJL(&j->id, 1, data, nullptr, size, 0, 0, 0, 1, &j->bits, &j->width, &j->height, &bpl,
                          &j->xres, &j->yres, &r.status);
    if (!r.ok()) {
        QXLOG(1, "Error!!IJL failed: out=%d, status=%d\n", r.msg, r.status);
        return r;
    }
    // Example: 1000 pixels at 24 bits gives 3000 bytes per line and a buffer of 322 x 3000 =
    // 966000 bytes. The buffer is reused when reopening at the same line width.
    const int64_t lineBytes = static_cast<int64_t>(j->width) * (j->bits / 8);
    if (!j->buffer || lineBytes != j->bytesPerLine) {
        GlobalFreeMemory(j->buffer);
        j->bytesPerLine = lineBytes;
        // A strip of 128 lines behind up to 127 waiting ones, with room to spare.
        j->buffer = static_cast<uint8_t*>(allocate(lineBytes * 322, jpgAllocateRetry));
        if (!j->buffer) {
            QXLOG(1, "Error!!Memory allocated failed, size=%u\n", static_cast<unsigned>(lineBytes * 322));
            r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        }
    }
    return r;
}

// Discards buffered lines above y by sliding the rest to the start of the buffer, with the shift
// capped at count. When nothing remains, first moves to y but never past decoded, so the next band
// lands at first + count == decoded. Example: first 0, count 128, decoded 128, y 200 gives count 0
// and first 128.
void dropAbove(JpegLines* j, int32_t y) {
    if (y <= j->first) return;
    const int32_t shift = y - j->first < j->count ? y - j->first : j->count;
    if (shift < j->count)
        memmove(j->buffer, j->buffer + shift * j->bytesPerLine, static_cast<size_t>((j->count - shift) * j->bytesPerLine));
    j->first += shift;
    j->count -= shift;
    if (j->count == 0) j->first = y < j->decoded ? y : j->decoded;
}

// Lines [y, y + k) of the image (k <= 128, y never going back).
Result jpegLines(JpegLines* j, int32_t y, int32_t k, const uint8_t** lines) {
    Result r;
    dropAbove(j, y);
    // Decodes 128-line strips at line decoded, placed after the held lines, until y + k is
    // covered. Running out of image first means the lines asked for lie past its end.
    while (j->first + j->count < y + k) {
        if (j->decoded >= j->height) return r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        uint8_t* out = j->buffer + j->count * j->bytesPerLine;
        r.msg = jpgDecoderIJL(&j->id, 1, nullptr, &out, 0, static_cast<int32_t>(j->bytesPerLine), j->decoded, kStrip, 1,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r.status);
        if (!r.ok()) {
            QXLOG(1, "Error!!IJL failed: out=%d, status=%d\n", r.msg, r.status);
            return r;
        }
        // An OK result carrying WRONG_VALUE marks a strip decoded over damaged data.
        if (r.status == QX_STATUS_WRONG_VALUE) j->damaged = true;
        // The last strip may be short: with height 300 the third strip yields 44 lines.
        const int32_t got = j->height - j->decoded < kStrip ? j->height - j->decoded : kStrip;
        j->decoded += got;
        j->count += got;
        dropAbove(j, y);
    }
    *lines = j->buffer + (y - j->first) * j->bytesPerLine;
    return r;
}

void closeJpeg(JpegLines* j) {
    releaseDecoder(&j->id);
    GlobalFreeMemory(j->buffer);
    j->buffer = nullptr;
}

// The output of one call: RAW lines, or one JFIF joined from kit-encoded strips of <= 128 lines.
struct Output {
    bool jpeg = false;
    uint8_t* data = nullptr;   // the output buffer
    // A caller JPEG buffer's capacity is capped at INT32_MAX, because the joiner keeps it in an
    // int32.
    uint64_t capacity = 0;     // bytes the output may use (kNoLimit: the caller's geometry contract)
    bool engineOwned = false;  // allocated here: grows, and is freed on failure
    int64_t bytesPerLine = 0;
    int32_t width = 0, height = 0;
    JpegOut settings{};
    int32_t xres = 0, yres = 0;
    // JFIF joiner state: pJFIF, lBufferSize and lJFIFSize track the output file as strips are
    // appended.
    JPGJFIF join{};
    // Scratch space for one kit-encoded band; the kit may replace it with a bigger one.
    uint8_t* strip = nullptr;
    uint64_t stripCapacity = 0;
    uint8_t** des = nullptr;  // the caller's output pointer, moved along when the output grows
};

// RAW output: a caller buffer must hold height x bytesPerLine unless its capacity is kNoLimit;
// otherwise one extra line is allocated. Example: width 100, N 3, height 50 needs 15000 bytes and
// allocates 51 x 300 = 15300.
Result openOutput(Output* o, uint8_t** pDes, uint64_t capacity, const PixelPlan& plan, int32_t width, int32_t height,
                  int32_t lQuality, int32_t xres, int32_t yres, bool jpeg) {
    Result r;
    o->des = pDes;
    o->jpeg = jpeg;
    o->width = width;
    o->height = height;
    o->bytesPerLine = static_cast<int64_t>(width) * plan.N;
    o->xres = xres;
    o->yres = yres;
    if (!jpeg) {
        const int64_t need = static_cast<int64_t>(height) * o->bytesPerLine;
        if (*pDes) {
            if (capacity != kNoLimit && static_cast<uint64_t>(need) > capacity) {
                QXLOG(1, "Error!!Output of %lld bytes exceeds its buffer.\n", static_cast<long long>(need));
                return r.set(QX_MSG_NO_MEMORY, QX_STATUS_KIT_BUFFER_SMALL);
            }
            o->data = *pDes;
            o->capacity = capacity;
            return r;
        }
        const int64_t size = (static_cast<int64_t>(height) + 1) * o->bytesPerLine;
        o->data = static_cast<uint8_t*>(allocate(size, jpgAllocateRetryExt));
        if (!o->data) {
            QXLOG(1, "Error!!MSGOut: %d, Allocate size: %u\n", QX_MSG_NO_MEMORY, static_cast<unsigned>(size));
            return r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        }
        o->engineOwned = true;
        o->capacity = static_cast<uint64_t>(size);
        *pDes = o->data;
        return r;
    }
    // JPEG output: the quality byte is decoded once here, and every strip is encoded with these
    // settings.
    o->settings = jpegOutOf(lQuality);
    if (*pDes) {
        // A caller JPEG buffer needs a stated capacity, because the size of the file is not known
        // until it is written.
        if (capacity == kNoLimit || capacity == kIjlCapacityUnknown) {
            // Never assumed large: a JFIF's size is not known before it is written.
            QXLOG(1, "Error!!Output buffer of unknown size.\n");
            return r.set(QX_MSG_NO_MEMORY, QX_STATUS_KIT_BUFFER_SMALL);
        }
        o->data = *pDes;
        o->capacity = capacity > INT32_MAX ? INT32_MAX : capacity;
    } else {
        // Initial size estimate, clamped to 4 to 8 MiB. Example: quality 85 gives 85 / 30 + 6 = 8;
        // width 1000, N 3 and height 1000 give 3000000 + 1 MiB = 4048576. The allocation adds
        // kSpare, but the capacity records only e.
        int64_t e = (o->settings.quality / 30 + 6) * static_cast<int64_t>(width) * plan.N / 8 * height + kMiB;
        if (e < 4 * kMiB) e = 4 * kMiB;
        if (e > 8 * kMiB) e = 8 * kMiB;
        o->data = static_cast<uint8_t*>(allocate(e + kSpare, jpgAllocateRetryExt));
        if (!o->data) {
            QXLOG(1, "Error!!MSGOut: %d, Allocate size: %u\n", QX_MSG_NO_MEMORY, static_cast<unsigned>(e + kSpare));
            return r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        }
        o->engineOwned = true;
        o->capacity = static_cast<uint64_t>(e);
        *pDes = o->data;
    }
    // Example: bytesPerLine 3000 gives 3032 x 128 = 388096, which is raised to 1 MiB and then 1024
    // is added, for 1049600 bytes.
    int64_t strip = (o->bytesPerLine + 32) * kStrip;
    if (strip < kMiB) strip = kMiB;
    strip += 1024;
    o->strip = static_cast<uint8_t*>(allocate(strip, jpgAllocateRetry));
    if (!o->strip) {
        QXLOG(1, "Error!!MSGOut: %d, Allocate size: %u\n", QX_MSG_NO_MEMORY, static_cast<unsigned>(strip));
        return r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
    }
    o->stripCapacity = static_cast<uint64_t>(strip);
    // The joiner writes straight into the output: 8 bits for grey, 24 otherwise, and strips of
    // min(height, 128) lines. The restart interval is -1 when there is more than one strip and 0
    // otherwise.
    o->join.pJFIF = o->data;
    o->join.lBufferSize = static_cast<int32_t>(o->capacity);
    o->join.lWidth = width;
    o->join.lBitsPerPixel = plan.N == 1 ? 8 : 24;
    o->join.lHeight = height;
    o->join.lStripLines = height < kStrip ? height : kStrip;
    o->join.lXResolution = xres;
    o->join.lYResolution = yres;
    o->join.lSampling = plan.N == 1 ? 0 : o->settings.joinSampling;
    o->join.lRestartInterval = height > kStrip ? -1 : 0;
    return r;
}

// Makes room in an engine-owned JFIF for `need` more bytes (at least 4 MiB free).
Result growOutput(Output* o, int64_t need) {
    Result r;
    // Before anything is written, 1024 bytes count as used.
    const int64_t used = o->join.lJFIFSize == 0 ? 1024 : o->join.lJFIFSize;
    const int64_t free = o->join.lBufferSize - used;
    // A caller-owned buffer is never grown; an overflow then surfaces as joiner code -6 in
    // writeLines.
    if (!o->engineOwned || (free >= 4 * kMiB && free >= need + 2)) return r;
    // Grows in 4 MiB steps. Example: buffer 4 MiB, written 3 MiB, need 2 MiB leaves 1 MiB free;
    // one step of 4 MiB suffices, so the new buffer is 8 MiB + kSpare and lBufferSize becomes 8
    // MiB.
    int64_t add = 4 * kMiB;
    while (free + add < need + 2) add += 4 * kMiB;
    const int64_t size = o->join.lBufferSize + add + kSpare;
    // The new size must still fit the joiner's int32 lBufferSize.
    uint8_t* bigger = static_cast<uint8_t*>(size > INT32_MAX ? nullptr : allocate(size, jpgAllocateRetryExt));
    if (!bigger) {
        QXLOG(1, "Error!!MSGOut: %d, Allocate size: %u\n", QX_MSG_NO_MEMORY, static_cast<unsigned>(size));
        return r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
    }
    // Only the bytes written so far are kept; the caller's pointer is moved to the new block.
    memcpy(bigger, o->data, static_cast<size_t>(o->join.lJFIFSize));
    FreeMemory(o->data);
    o->data = o->join.pJFIF = bigger;
    *o->des = bigger;
    o->join.lBufferSize += static_cast<int32_t>(add);
    return r;
}

// Writes `lines` source lines (first at `src`, starting at column `left`) as output lines from `outLine` on.
Result writeLines(Output* o, const PixelPlan& plan, const uint8_t* src, int64_t srcBpl, int32_t left, int32_t lines,
                  int32_t outLine) {
    Result r;
    // left is a pixel column, so it is scaled by source bytes per pixel to get the first byte.
    const uint8_t* first = src + static_cast<int64_t>(left) * plan.n;
    if (!o->jpeg) {
        for (int32_t i = 0; i < lines; ++i) {
            const uint8_t* in = first + i * srcBpl;
            uint8_t* out = o->data + static_cast<int64_t>(outLine + i) * o->bytesPerLine;
            if (plan.copyLines) {
                memcpy(out, in, static_cast<size_t>(o->bytesPerLine));
                continue;
            }
            // Only the three colour bytes are written; the fourth byte of a 4-byte output pixel
            // keeps whatever the buffer held before.
            for (int32_t x = 0; x < o->width; ++x, in += plan.n, out += plan.N) {
                out[plan.out[0]] = in[plan.src[0]];
                out[plan.out[1]] = in[plan.src[1]];
                out[plan.out[2]] = in[plan.src[2]];
            }
        }
        return r;
    }
    IjlEncodeJob job;
    memset(&job, 0, sizeof(job));
    // The kit encodes this band straight from the source lines, using their own pitch and the
    // kitLayout chosen by planPixels.
    job.pixels = first;
    job.width = o->width;
    job.height = lines;
    job.bytesPerLine = srcBpl;
    job.layout = plan.kitLayout;
    job.quality = o->settings.quality;
    job.subsampling = plan.N == 1 ? 0 : o->settings.subsampling;
    // The JFIF density fields are 16 bits wide, so the resolutions are masked.
    job.xDensity = o->xres & 0xFFFF;
    job.yDensity = o->yres & 0xFFFF;
    job.out = o->strip;
    job.outCapacity = o->stripCapacity;
    job.grow = true;
    job.allocate = jpgAllocateRetry;
    const int32_t kit = ijlKitEncode(&job);
    // Taken even on failure, so releaseOutput frees whichever strip buffer is current.
    o->strip = job.out;  // the strip buffer may have grown
    o->stripCapacity = job.outCapacity;
    if (kit != kIjlOk) {
        r.msg = jpgConvertIJLResult(kit, &r.status);
        QXLOG(1, "Error!!IJL failed: out=%d, status=%d, IJLMsg=%d\n", r.msg, r.status, kit);
        return r;
    }
    // Growth happens before appending, so that an engine-owned buffer has room for the whole
    // encoded strip.
    r = growOutput(o, static_cast<int64_t>(job.outSize));
    if (!r.ok()) return r;
    // Flag 0 appends one strip to the joined file.
    const int32_t rc = jpgJFIFWrite(&o->join, o->strip, static_cast<int32_t>(job.outSize), 0);
    if (rc < 1) {
        QXLOG(1, "Error!!Failed: nMsg=%d\n", rc);
        // A buffer the engine may not grow is simply too small.
        if (rc == -6 && !o->engineOwned) return r.set(QX_MSG_NO_MEMORY, QX_STATUS_KIT_BUFFER_SMALL);
        return r.set(QX_MSG_SEQUENCE, QX_STATUS_ILLEGAL_ID);
    }
    return r;
}

// Completes a JPEG output; *size receives the file's length.
Result closeOutput(Output* o, uint32_t* size) {
    Result r;
    *size = 0;
    if (!o->jpeg) return r;
    // Flag 1 finishes the file; lJFIFSize then holds its full length, and jpgJFIFFree releases the
    // joiner's own state.
    const int32_t rc = jpgJFIFWrite(&o->join, nullptr, 0, 1);
    if (rc < 1) {
        QXLOG(1, "Error!!Failed: nMsg=%d\n", rc);
        return r.set(QX_MSG_SEQUENCE, QX_STATUS_ILLEGAL_ID);
    }
    *size = static_cast<uint32_t>(o->join.lJFIFSize);
    jpgJFIFFree(&o->join);
    return r;
}

// Frees what the call owns; on failure also an output the engine allocated.
void releaseOutput(Output* o, uint8_t** pDes, bool failed) {
    // On success an engine-owned output stays with the caller through *pDes.
    GlobalFreeMemory(o->strip);
    o->strip = nullptr;
    if (failed && o->engineOwned) {
        FreeMemory(o->data);
        if (pDes) *pDes = nullptr;
    }
}

// The content box by the search procedure, over lines handed out band by band from the top.
template <typename Reader>
Result detect(int32_t width, int32_t height, int32_t xres, int32_t yres, const PixelPlan& plan, int32_t srcSeq,
              int64_t srcBpl, Reader read, int32_t* top, int32_t* left, int32_t* right, int32_t* bottom) {
    // Bands are read strictly from the top down, which the jpegLines and seekNode readers need
    // because they never go back.
    Result r;
    JPGContentSearch search;
    r.msg = jpgContentSearchBegin(&search, width, height, xres, yres, &r.status);
    if (!r.ok()) return r;
    for (int32_t y = 0; y < height && r.ok(); y += kStrip) {
        const int32_t k = height - y < kStrip ? height - y : kStrip;
        const uint8_t* lines = nullptr;
        r = read(y, k, &lines);
        if (r.ok())
            r.msg = jpgContentSearchAddStrip(&search, lines, plan.n, srcSeq, static_cast<int32_t>(srcBpl), y, k,
                                             &r.status);
    }
    // The search state is freed here on failure; on success jpgContentSearchEnd delivers the box.
    if (!r.ok()) {
        jpgContentSearchFree(&search);
        return r;
    }
    r.msg = jpgContentSearchEnd(&search, top, left, right, bottom, &r.status);
    return r;
}

// The thread count is logged as 1 because both entries ignore nThreads and run in a single thread.
void logArgs(int32_t lDoCrop, int32_t lDoInputJpeg, int32_t lDoOutputJpeg, int32_t lQuality, int32_t lDesRGBChannelSeq) {
    QXLOG(3, "In: lNumThreads=%d\n", 1);
    QXLOG(3, "In: lDoCrop=%d\n", lDoCrop);
    QXLOG(3, "In: lDoInputJpeg=%d\n", lDoInputJpeg);
    QXLOG(3, "In: lDoOutputJpeg=%d\n", lDoOutputJpeg);
    QXLOG(3, "In: lQuality=%d\n", lQuality);
    QXLOG(3, "In: lDesRGBChannelSeq=%d\n", lDesRGBChannelSeq);
}

}  // namespace

// Forwards with the capacity unknown: a caller's JPEG output buffer is then refused unless it is
// pSrc itself.
int32_t JPGIJLJpegCrop(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                       uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                       int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                       int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes, uint32_t* pulJpegSizeDes,
                       int32_t lDesRGBChannelSeq, int32_t* plDesWidth, int32_t* plDesHeight,
                       int32_t* plDesBytesPerLine, int32_t* pStatus) {
    return JPGIJLJpegCropCap(nThreads, lDoCrop, lDoInputJpeg, pSrc, ulJpegSizeSrc, lBitsPerPixel, lChannelSeq,
                             lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution, lYResolution, lDoOutputJpeg,
                             lQuality, pDes, kIjlCapacityUnknown, pulJpegSizeDes, lDesRGBChannelSeq, plDesWidth,
                             plDesHeight, plDesBytesPerLine, pStatus);
}

int32_t JPGIJLJpegCropCap(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                          uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                          int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution,
                          int32_t lYResolution, int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes,
                          uint64_t ulDesCapacity, uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq,
                          int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus) {
    (void)nThreads;
    QXLOG(3, "In\n");
    logArgs(lDoCrop, lDoInputJpeg, lDoOutputJpeg, lQuality, lDesRGBChannelSeq);
    QXLOG(3, "In: pSrc=%p, ulJpegSizeSrc=%u\n", static_cast<void*>(pSrc), ulJpegSizeSrc);
    QXLOG(3, "In: lBitsPerPixel=%d, lChannelSeq=%d, lSrcWidth=%d, lSrcHeight=%d, lSrcBytesPerLine=%d\n",
          lBitsPerPixel, lChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine);
    QXLOG(3, "In: lXResolution=%d, lYResolution=%d\n", lXResolution, lYResolution);
    // Without pStatus no Status can be delivered, so only the Msg is returned.
    if (!pStatus) {
        QXLOG(1, "Error!!Rezvane Jpeg failed: Out=%d, Status=%d\n", QX_MSG_BAD_ARGUMENT, 0);
        return QX_MSG_BAD_ARGUMENT;
    }
    Result r;
    const bool jpegOut = lDoOutputJpeg != 0;
    bool jpegIn = lDoInputJpeg != 0;
    if (!pSrc || !pDes || !plDesWidth || !plDesHeight) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
    } else if (jpegIn && ulJpegSizeSrc == 0) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    } else if (!jpegIn && lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
        QXLOG(1, "Error!!Rezvane Jpeg unsupported: Out=%d, Status=%d\n", QX_MSG_UNSUPPORTED, QX_STATUS_MODE_UNSUPPORTED);
        *pStatus = QX_STATUS_MODE_UNSUPPORTED;
        return QX_MSG_UNSUPPORTED;
    } else if (!jpegIn && (lSrcWidth < 1 || lSrcHeight < 1 ||
                           lSrcBytesPerLine < static_cast<int64_t>(lBitsPerPixel) * lSrcWidth / 8)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    } else if ((jpegOut && !pulJpegSizeDes) || (!jpegOut && !plDesBytesPerLine)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
    }
    if (!r.ok()) {
        QXLOG(1, "Error!!Rezvane Jpeg failed: Out=%d, Status=%d\n", r.msg, r.status);
        *pStatus = r.status;
        return r.msg;
    }

    // The source the call reads, and what an in-place output may use.
    const uint8_t* src = pSrc;
    uint32_t srcJpegSize = ulJpegSizeSrc;
    uint8_t* sourceCopy = nullptr;
    bool copyIsCallers = false;  // the compressed copy comes from the kit encoder (freed with FreeMemory)
    // An unknown capacity for a RAW output becomes kNoLimit; for a JPEG output it stays unknown
    // and openOutput refuses it.
    uint64_t desCapacity = *pDes ? ulDesCapacity : 0;
    if (*pDes && desCapacity == kIjlCapacityUnknown && !jpegOut) desCapacity = kNoLimit;
    // In-place output: the capacity is the source's own size, and the source is first moved aside
    // so that writing cannot overwrite unread lines.
    if (*pDes == pSrc) {
        desCapacity = jpegIn ? ulJpegSizeSrc : static_cast<uint64_t>(lSrcHeight) * static_cast<uint64_t>(lSrcBytesPerLine);
        if (jpegIn) {
            sourceCopy = static_cast<uint8_t*>(allocate(int64_t(ulJpegSizeSrc) + kSpare, jpgAllocateRetry));
            if (!sourceCopy) {
                QXLOG(1, "Error!!Memory allocated failed, size=%u\n", static_cast<unsigned>(ulJpegSizeSrc + kSpare));
                r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            } else {
                memcpy(sourceCopy, pSrc, ulJpegSizeSrc);
                src = sourceCopy;
            }
        } else {
            // RAW in place is copied only when the image is under 32 inches tall; a missing
            // resolution counts as tall. Example: 7000 lines at 300 dpi is 23.3 inches and is
            // copied; at 200 dpi it is 35 inches and is encoded.
            const double inches = lYResolution > 0 ? double(lSrcHeight) / lYResolution : 1e9;
            if (inches < 32.0) {
                const int64_t size = static_cast<int64_t>(lSrcHeight) * lSrcBytesPerLine;
                sourceCopy = static_cast<uint8_t*>(size <= kMaxBuffer ? GlobalAllocateMemory(static_cast<uint32_t>(size)) : nullptr);
                if (sourceCopy) {
                    // Only the pixel bytes of each line are copied; the padding up to
                    // lSrcBytesPerLine is left as the allocator gave it.
                    const size_t lineBytes = static_cast<size_t>((static_cast<int64_t>(lBitsPerPixel) * lSrcWidth + 7) / 8);
                    for (int32_t y = 0; y < lSrcHeight; ++y)
                        memcpy(sourceCopy + static_cast<int64_t>(y) * lSrcBytesPerLine,
                               pSrc + static_cast<int64_t>(y) * lSrcBytesPerLine, lineBytes);
                    src = sourceCopy;
                } else {
                    QXLOG(1, "Warning!!Memory allocated failed, convert to Jpeg.\n");
                }
            }
            // Fallback: the source is compressed into a JFIF and the rest of the call treats it as
            // JPEG input. That copy is freed with FreeMemory.
            if (!sourceCopy) {
                QXLOG(3, "Convert RAW image into Jpeg format.\n");
                uint8_t* jfif = nullptr;
                uint32_t size = 0;
                // Sequence 0 is the R,G,B order of sequence 1 for the encoder.
                r.msg = jpgEncoderIJL(1, pSrc, &jfif, 0x2C, lBitsPerPixel, lChannelSeq == 0 ? 1 : lChannelSeq,
                                      lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution, lYResolution, &size,
                                      &r.status);
                if (!r.ok()) {
                    QXLOG(1, "Error!!Intel Jpeg failed: Out=%d, Status=%d\n", r.msg, r.status);
                } else {
                    sourceCopy = jfif;
                    copyIsCallers = true;
                    src = jfif;
                    srcJpegSize = size;
                    jpegIn = true;
                }
            }
        }
    }

    JpegLines jl;
    int32_t bits = lBitsPerPixel, width = lSrcWidth, height = lSrcHeight, xres = lXResolution, yres = lYResolution;
    int32_t srcSeq = lChannelSeq;
    int64_t srcBpl = lSrcBytesPerLine;
    // With JPEG input the geometry comes from the header, pixels arrive in sequence 1, and the
    // pitch is the decoder's line width.
    if (r.ok() && jpegIn) {
        r = openJpeg(&jl, src, srcJpegSize);
        bits = jl.bits;
        width = jl.width;
        height = jl.height;
        xres = jl.xres;
        yres = jl.yres;
        srcSeq = 1;
        srcBpl = jl.bytesPerLine;
    }
    PixelPlan plan{};
    if (r.ok()) r = planPixels(bits / 8, srcSeq, jpegOut, lDesRGBChannelSeq, &plan);

    // Hands out lines [y, y + k) either from the decoder or straight from the RAW source.
    auto read = [&](int32_t y, int32_t k, const uint8_t** lines) -> Result {
        if (jpegIn) return jpegLines(&jl, y, k, lines);
        *lines = src + static_cast<int64_t>(y) * srcBpl;
        return Result();
    };
    // Without cropping, the box is the whole image.
    int32_t top = 0, left = 0, right = width, bottom = height;
    if (r.ok() && lDoCrop) {
        r = detect(width, height, xres, yres, plan, srcSeq, srcBpl, read, &top, &left, &right, &bottom);
        if (!r.ok()) QXLOG(1, "Error!!Failed: nMsg=%d\n", r.msg);
        // Reopened because jpegLines never goes back, and the output pass starts again from the
        // top.
        if (r.ok() && jpegIn) r = openJpeg(&jl, src, srcJpegSize);  // the output pass decodes from the top again
    }
    QXLOG(3, "Get the output image range, T=%d, L=%d, R=%d, B=%d\n", top, left, right, bottom);

    Output out;
    const int32_t outW = right - left, outH = bottom - top;
    if (r.ok()) r = openOutput(&out, pDes, desCapacity, plan, outW, outH, lQuality, xres, yres, jpegOut);
    // Output line y - top receives source line y, shifted left by the box's left column.
    for (int32_t y = top; r.ok() && y < bottom; y += kStrip) {
        const int32_t k = bottom - y < kStrip ? bottom - y : kStrip;
        const uint8_t* lines = nullptr;
        r = read(y, k, &lines);
        if (r.ok()) r = writeLines(&out, plan, lines, srcBpl, left, k, y - top);
    }
    uint32_t jfifSize = 0;
    if (r.ok()) r = closeOutput(&out, &jfifSize);
    // Damaged input still succeeds, but with status WRONG_VALUE.
    if (r.ok() && jl.damaged) r.status = QX_STATUS_WRONG_VALUE;

    closeJpeg(&jl);
    // An engine-allocated output is freed only on failure.
    releaseOutput(&out, pDes, !r.ok());
    if (copyIsCallers) FreeMemory(sourceCopy);
    else GlobalFreeMemory(sourceCopy);
    // On failure every size output is zero and an engine-allocated pointer is cleared.
    if (!r.ok()) {
        if (out.engineOwned) *pDes = nullptr;
        jfifSize = 0;
    }
    *plDesWidth = r.ok() ? outW : 0;
    *plDesHeight = r.ok() ? outH : 0;
    if (pulJpegSizeDes) *pulJpegSizeDes = jpegOut ? jfifSize : 0;
    if (plDesBytesPerLine) *plDesBytesPerLine = r.ok() && !jpegOut ? static_cast<int32_t>(out.bytesPerLine) : 0;
    *pStatus = r.status;
    QXLOG(3, "Out: plDesWidth[0]=%d\n", *plDesWidth);
    QXLOG(3, "Out: plDesHeight[0]=%d\n", *plDesHeight);
    if (pulJpegSizeDes) QXLOG(3, "Out: pulJpegSizeDes[0]=%u\n", *pulJpegSizeDes);
    QXLOG(3, "Out: *pStatus=%d\n", r.status);
    QXLOG(3, "MSGOut: %d\n", r.msg);
    return r.msg;
}

namespace {

// Lines of a crop slot's nodes, handed out from the top (a band may span nodes).
struct SlotReader {
    // Holds the current node, a decoder for JPEG nodes, and a scratch band for bands that span
    // nodes.
    SlotReader(JPGCropInfo* s, bool j, int64_t bpl) : slot(s), jpeg(j), bytesPerLine(bpl) {}
    JPGCropInfo* slot;
    bool jpeg;
    int64_t bytesPerLine;  // of the lines handed out
    JpgImage* node = nullptr;
    int32_t nodeStart = 0;
    JpegLines jl;
    uint8_t* band = nullptr;
};

// Each JPEG node is its own JFIF; openJpeg releases the previous node's decoder, so at most one
// decoder is open at a time.
Result enterNode(SlotReader* s, JpgImage* node, int32_t start) {
    s->node = node;
    s->nodeStart = start;
    if (!s->jpeg) return Result();
    QXLOG(9, "[Input Image]Initialize Jpeg decoder.\n");
    return openJpeg(&s->jl, node->pMemory, static_cast<uint32_t>(node->nImageSize));
}

// Lines [y, y + m) of the node that holds y, m not past the node's end (at most 128).
Result nodeLines(SlotReader* s, int32_t y, int32_t m, const uint8_t** lines) {
    // y counts lines across the whole slot and is converted to a line within the node.
    if (s->jpeg) return jpegLines(&s->jl, y - s->nodeStart, m, lines);
    *lines = s->node->pMemory + static_cast<int64_t>(y - s->nodeStart) * s->slot->nImageWidthStep;
    return Result();
}

// Finds the node holding line y (never going back).
Result seekNode(SlotReader* s, int32_t y) {
    Result r;
    if (!s->node) r = enterNode(s, s->slot->pFirst, 0);
    while (r.ok() && s->node && y >= s->nodeStart + s->node->nLines) {
        JpgImage* next = s->node->pNext;
        const int32_t start = s->nodeStart + s->node->nLines;
        // A missing next node or missing memory means y lies past the data, which is reported as
        // WRONG_VALUE.
        if (!next || !next->pMemory) return r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        r = enterNode(s, next, start);
    }
    QXLOG(9, "[Output Range]Jump to pJpgImage=%p\n", static_cast<void*>(s->node));
    return r;
}

// A band copied together from the nodes that hold it.
Result bandLines(SlotReader* s, int32_t y, int32_t k, const uint8_t** lines) {
    Result r;
    if (!s->band) {
        s->band = static_cast<uint8_t*>(allocate(s->bytesPerLine * kStrip, jpgAllocateRetry));
        if (!s->band) return r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
    }
    for (int32_t done = 0; done < k && r.ok();) {
        r = seekNode(s, y + done);
        if (!r.ok()) break;
        int32_t m = s->nodeStart + s->node->nLines - (y + done);
        if (m > k - done) m = k - done;
        const uint8_t* from = nullptr;
        r = nodeLines(s, y + done, m, &from);
        if (!r.ok()) break;
        // The source pitch is the decoder's line width for JPEG nodes and nImageWidthStep for RAW
        // nodes.
        const int64_t pitch = s->jpeg ? s->jl.bytesPerLine : s->slot->nImageWidthStep;
        for (int32_t i = 0; i < m; ++i)
            memcpy(s->band + (done + i) * s->bytesPerLine, from + i * pitch, static_cast<size_t>(s->bytesPerLine));
        done += m;
    }
    *lines = s->band;
    return r;
}

void closeReader(SlotReader* s) {
    closeJpeg(&s->jl);
    GlobalFreeMemory(s->band);
    s->band = nullptr;
}

// A RAW output buffer for a strip: shortened by 4096-line steps while memory is short.
Result allocateRawStrip(Output* o, uint8_t** pDes, int32_t start, int32_t* end) {
    Result r;
    for (;;) {
        const int64_t size = (static_cast<int64_t>(*end - start) + 16) * o->bytesPerLine;
        o->data = static_cast<uint8_t*>(size <= kMaxBuffer ? AllocateMemory(static_cast<uint32_t>(size)) : nullptr);
        const int32_t shorter = (*end - 4096) / 16 * 16;
        if (o->data || shorter - start <= 2048) break;
        *end = shorter;
    }
    const int64_t size = (static_cast<int64_t>(*end - start) + 16) * o->bytesPerLine;
    if (!o->data) o->data = static_cast<uint8_t*>(allocate(size, jpgAllocateRetryExt));
    if (!o->data) {
        QXLOG(1, "Error!!Memory allocated failed, size=%u\n", static_cast<unsigned>(size));
        return r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
    }
    memset(o->data, 0, static_cast<size_t>(size));
    o->engineOwned = true;
    o->capacity = static_cast<uint64_t>(size);
    *pDes = o->data;
    return r;
}

}  // namespace

// Forwards with the capacity unknown, as JPGIJLJpegCrop does.
int32_t JPGIJLJpegCropStrip(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                            int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                            uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesStripHeight,
                            int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine,
                            int32_t* pStatus) {
    return JPGIJLJpegCropStripCap(nThreads, lDoCrop, lDoInputJpeg, pJPGCrop, lDoOutputJpeg, lMaxStripLines, lQuality,
                                  pDes, kIjlCapacityUnknown, pulJpegSizeDes, lDesRGBChannelSeq, plDesStripHeight,
                                  plDesWidth, plDesHeight, plDesBytesPerLine, pStatus);
}

int32_t JPGIJLJpegCropStripCap(int32_t nThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                               int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                               uint64_t ulDesCapacity, uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq,
                               int32_t* plDesStripHeight, int32_t* plDesWidth, int32_t* plDesHeight,
                               int32_t* plDesBytesPerLine, int32_t* pStatus) {
    (void)nThreads;
    QXLOG(3, "In\n");
    logArgs(lDoCrop, lDoInputJpeg, lDoOutputJpeg, lQuality, lDesRGBChannelSeq);
    QXLOG(3, "In: pJPGCrop=%p, lMaxStripLines=%d\n", static_cast<void*>(pJPGCrop), lMaxStripLines);
    const bool jpegOut = lDoOutputJpeg != 0, jpegIn = lDoInputJpeg != 0;
    // JPEG output strips are 1 to 65520 lines, with 65520 as the default; a RAW limit below 1
    // means the rest of the current node.
    int32_t maxStrip = lMaxStripLines;
    if (jpegOut) {
        if (maxStrip < 1 || maxStrip > 65520) maxStrip = 65520;
    } else {
        if (maxStrip > 65520) maxStrip = 65520;
        if (maxStrip < 1) maxStrip = 0;  // the rest of the node
    }
    Result r;
    JPGCropInfo* slot = pJPGCrop;
    if (!slot || !pStatus) {
        QXLOG(1, "Error!!Intel IJL failed: Out=%d, Status=%d\n", QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
        if (pStatus) *pStatus = QX_STATUS_NULL_POINTER;
        return QX_MSG_BAD_ARGUMENT;
    }
    // JPEG nodes decode to 1 or 3 bytes per pixel in sequence 1, so their pitch is width x n,
    // matching the decoder's line width.
    const int32_t bits = slot->nChannels * slot->nDepth;
    const int32_t n = jpegIn ? (slot->nChannels == 1 ? 1 : 3) : slot->nChannels;
    const int32_t srcSeq = jpegIn ? 1 : slot->nChannelSeq;
    const int64_t srcBpl = jpegIn ? static_cast<int64_t>(slot->nImageWidth) * n : slot->nImageWidthStep;
    if (!slot->pFirst || !pDes || !plDesStripHeight || !plDesWidth || !plDesHeight || !slot->pFirst->pMemory) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
    } else if (!jpegIn && bits != 8 && bits != 24 && bits != 32) {
        QXLOG(1, "Error!!Intel IJL unsupported: Out=%d, Status=%d\n", QX_MSG_UNSUPPORTED, QX_STATUS_MODE_UNSUPPORTED);
        r.set(QX_MSG_UNSUPPORTED, QX_STATUS_MODE_UNSUPPORTED);
    } else if (slot->nImageWidth < 1 || slot->nImageHeight < 1 ||
               (!jpegIn && srcBpl < static_cast<int64_t>(slot->nImageWidth) * n)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    } else if ((jpegOut && !pulJpegSizeDes) || (!jpegOut && !plDesBytesPerLine)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
    }
    PixelPlan plan{};
    if (r.ok()) r = planPixels(n, srcSeq, jpegOut, lDesRGBChannelSeq, &plan);
    if (!r.ok()) {
        QXLOG(1, "Error!!Intel IJL failed: Out=%d, Status=%d\n", r.msg, r.status);
        *pStatus = r.status;
        return r.msg;
    }

    // An entry position below 1 marks the first call: the box and output geometry are set in the
    // slot, and later calls reuse them.
    const int32_t entry = slot->nNowPosOfImage;
    SlotReader reader(slot, jpegIn, srcBpl);
    if (entry < 1) {
        slot->nTop = 0;
        slot->nLeft = 0;
        slot->nRight = slot->nImageWidth;
        slot->nBottom = slot->nImageHeight;
        if (lDoCrop) {
            QXLOG(3, "Do cropping...\n");
            int32_t t = 0, l = 0, rt = 0, b = 0;
            auto read = [&](int32_t y, int32_t k, const uint8_t** lines) { return bandLines(&reader, y, k, lines); };
            r = detect(slot->nImageWidth, slot->nImageHeight, slot->nResolutionX, slot->nResolutionY, plan, srcSeq,
                       srcBpl, read, &t, &l, &rt, &b);
            closeReader(&reader);
            // The reader is rebuilt so that the output pass starts again from pFirst.
            reader = SlotReader(slot, jpegIn, srcBpl);
            if (r.ok()) {
                slot->nTop = t;
                slot->nLeft = l;
                slot->nRight = rt;
                slot->nBottom = b;
            } else {
                QXLOG(1, "Error!!Failed: nMsg=%d\n", r.msg);
            }
        }
        slot->nOutWidth = slot->nRight - slot->nLeft;
        slot->nOutHeight = slot->nBottom - slot->nTop;
        slot->nOutWidthStep = slot->nOutWidth * plan.N;
    }
    QXLOG(3, "Get the output image range, T=%d, L=%d, R=%d, B=%d\n", slot->nTop, slot->nLeft, slot->nRight,
          slot->nBottom);

    Output out;
    int32_t lines = 0;
    uint32_t jfifSize = 0;
    bool done = false;
    // Once past the bottom the call writes nothing and reports 0 lines.
    if (r.ok() && slot->nNowPosOfImage >= slot->nBottom) {
        slot->nNowPosOfImage = slot->nImageHeight;
        done = true;
    }
    // On the first call output starts at nTop.
    const int32_t pos = slot->nNowPosOfImage > slot->nTop ? slot->nNowPosOfImage : slot->nTop;
    if (r.ok() && !done) {
        r = seekNode(&reader, pos);
        QXLOG(9, "[Output Range]Final nPosY=%d\n", pos - reader.nodeStart);
    }
    if (r.ok() && !done) {
        // A strip never spans nodes. Example: node 0 to 3000, pos 200, maxStrip 1000 and bottom
        // 2500 give end 1200.
        int32_t end = reader.nodeStart + reader.node->nLines;
        if (maxStrip > 0 && pos + maxStrip < end) end = pos + maxStrip;
        if (slot->nBottom < end) end = slot->nBottom;
        if (end <= pos) {
            slot->nNowPosOfImage = slot->nImageHeight;
            done = true;
        } else if (jpegOut || *pDes) {
            if (jpegOut) QXLOG(4, "[Output Image]Initialize Jpeg encoder.\n");
            else QXLOG(4, "[Output Image]Initialize output buffer.\n");
            r = openOutput(&out, pDes, ulDesCapacity, plan, slot->nOutWidth, end - pos, lQuality,
                           slot->nResolutionX, slot->nResolutionY, jpegOut);
        } else {
            QXLOG(4, "[Output Image]Initialize output buffer.\n");
            out.width = slot->nOutWidth;
            out.bytesPerLine = static_cast<int64_t>(slot->nOutWidth) * plan.N;
            r = allocateRawStrip(&out, pDes, pos, &end);
            if (r.ok() && jpgGetLogLevel() >= 9) QXLOG(9, "Check if pDes buffer was valid.\n");
        }
        lines = end - pos;
    }
    if (r.ok() && !done) {
        QXLOG(4, "Send output image...\n");
        // Every band stays within the node found by seekNode, because end never passes that node's
        // end.
        for (int32_t y = pos; r.ok() && y < pos + lines; y += kStrip) {
            const int32_t k = pos + lines - y < kStrip ? pos + lines - y : kStrip;
            QXLOG(9, "Read input strip image, nPosY=%d, nStripLines=%d\n", y, k);
            const uint8_t* from = nullptr;
            r = nodeLines(&reader, y, k, &from);
            const int64_t pitch = jpegIn ? reader.jl.bytesPerLine : slot->nImageWidthStep;
            if (r.ok()) r = writeLines(&out, plan, from, pitch, slot->nLeft, k, y - pos);
        }
        if (jpegOut) QXLOG(4, "Save output with Jpeg image. Send output image...\n");
        else QXLOG(4, "Save output image with RAW. Send output image...\n");
        if (r.ok()) r = closeOutput(&out, &jfifSize);
    }
    // Read before closeReader, which frees the decoder state it belongs to.
    const bool damaged = reader.jl.damaged;
    closeReader(&reader);
    releaseOutput(&out, pDes, !r.ok());

    // More lines below give QX_STATUS_MORE_STRIPS; at the bottom the position jumps to the image
    // height, and damage seen in any strip gives WRONG_VALUE.
    if (r.ok() && !done) {
        if (damaged) slot->bDamaged = 1;
        slot->nNowPosOfImage = pos + lines;
        if (slot->nNowPosOfImage < slot->nBottom) {
            r.status = QX_STATUS_MORE_STRIPS;
        } else {
            slot->nNowPosOfImage = slot->nImageHeight;
            if (slot->bDamaged) r.status = QX_STATUS_WRONG_VALUE;
        }
        QXLOG(4, "Send output image finished...\n");
    } else if (!r.ok()) {
        // On failure the position returns to its entry value, so the same strip can be asked for
        // again.
        slot->nNowPosOfImage = entry;
        lines = 0;
        jfifSize = 0;
    }
    *plDesStripHeight = lines;
    *plDesWidth = slot->nOutWidth;
    *plDesHeight = slot->nOutHeight;
    if (pulJpegSizeDes) *pulJpegSizeDes = jpegOut ? jfifSize : 0;
    if (plDesBytesPerLine) *plDesBytesPerLine = jpegOut ? 0 : slot->nOutWidthStep;
    *pStatus = r.status;
    QXLOG(3, "Out: plDesStripHeight[0]=%d\n", lines);
    QXLOG(3, "Out: *pStatus=%d\n", r.status);
    QXLOG(3, "MSGOut: %d\n", r.msg);
    return r.msg;
}
