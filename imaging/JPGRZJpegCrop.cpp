#include "JPGRZJpegCrop.h"

#include <algorithm>
#include <cstring>

#include "JPGCommon.h"
#include "JPGContentSearch.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "JPGQXJpegCrop.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGJpeg";
// Lines decoded per decoder call and handed on per transfer step; the JFIF window holds two such
// batches plus one MCU height.
constexpr int32_t kBatch = 128;
// Extra bytes added beyond the JFIF size when readOut allocates the output itself.
constexpr uint64_t kOutputSlack = 4000000;

using Result = JpgResult;

// Source lines in order: RAW lines where they lie, or a JFIF decoded 128 lines at a time into a
// window that keeps the lines still waiting.
struct LineSource {
    // Non-null selects RAW mode: lines are read in place and the decoder fields stay unused.
    const uint8_t* raw = nullptr;
    int64_t stride = 0;
    int32_t height = 0;
    // Decoder handle, reset by close; 0 when nothing is open.
    int32_t id = 0;
    uint8_t* window = nullptr;
    // The window holds image lines first .. first + count - 1, and decoded is the next line the
    // decoder will produce, so first + count == decoded holds throughout.
    int32_t first = 0, count = 0, decoded = 0;
    // Decode depth and channel order passed to the decoder, chosen by openJpegSource.
    int32_t bits = 0, seq = 0;

    ~LineSource() { close(); }
    // Frees the window and decoder but leaves raw, stride, height, bits and seq as they were.
    void close() {
        qxFree(window);
        QXJPGResetJpeg(&id);
        window = nullptr;
        id = first = count = decoded = 0;
    }
    void drop(int32_t y) {
        const int32_t d = std::min(count, std::max(0, y - first));
        if (d > 0) {
            memmove(window, window + d * stride, static_cast<size_t>((count - d) * stride));
            count -= d;
            first += d;
        }
        if (count == 0) first = decoded;
    }
    // Lines y .. y + n - 1, one after another `stride` bytes apart; null after a codec failure.
    const uint8_t* lines(int32_t y, int32_t n, Result* r) {
        // RAW lines are all present, so any y works; a JFIF source only moves forward, since lines
        // above the last y are gone and a y below first would point before the window.
        if (raw) return raw + y * stride;
        drop(y);
        // Decodes until line y + n - 1 is held, stopping at the image height.
        while (decoded < y + n && decoded < height) {
            // Example: height 300 and decoded 256 give a last batch of 44 lines.
            const int32_t k = std::min(kBatch, height - decoded);
            // New lines go right after the kept ones, at window + count * stride.
            if (!r->codec(QXJPGJpegDecoderStrip(&id, window + count * stride, bits, seq, decoded, k,
                                                static_cast<int32_t>(stride))))
                return nullptr;
            count += k;
            decoded += k;
            // When y lies ahead of everything decoded, a batch that lies wholly above y is thrown
            // away here, so skipping forward needs no extra room.
            drop(y);
        }
        return window + (y - first) * stride;
    }
};

// Loads a JFIF as a line source; its bits and size come back through the pointers.
bool openJpegSource(LineSource* s, const uint8_t* jfif, uint32_t size, int32_t* bits, int32_t* width, int32_t* height,
                    int32_t* xres, int32_t* yres, Result* r) {
    // Height of one MCU row as reported by the codec; it is added to the window size.
    int32_t mcuH = 0;
    if (!r->codec(QXJPGWriteJFIF(&s->id, jfif, size, 0, bits, width, height, xres, yres, nullptr, nullptr, nullptr,
                                 nullptr, &mcuH))) {
        QXLOG(1, "Error!!Jpeg failed: ImageId=%d, Out=%d, Status=%d\n", s->id, r->msg, r->status);
        return false;
    }
    if (*bits != 8 && *bits != 24 && *bits != 32) {
        QXLOG(1, "Error!!Not supported mode: nBitsPerPixel=%d\n", *bits);
        r->set(QX_MSG_UNSUPPORTED, QX_STATUS_BITS_UNSUPPORTED);
        return false;
    }
    // 32-bit JFIFs are decoded to 24 bits; gray decodes with order 0 and colour with order 1.
    s->bits = *bits == 8 ? 8 : 24;
    s->seq = *bits == 8 ? 0 : 1;
    s->height = *height;
    s->stride = static_cast<int64_t>(*width) * (s->bits / 8);
    // Example: width 1000 at 24 bits with mcuH 16 gives stride 3000 and 3000 * (256 + 16) = 816000
    // bytes.
    const uint64_t bytes = static_cast<uint64_t>(s->stride) * (2 * kBatch + mcuH);
    // A width outside 1..65535 or a height below 1 skips the allocation and is reported the same
    // way as an allocation that fails.
    s->window = *width >= 1 && *width <= 65535 && *height >= 1 ? static_cast<uint8_t*>(jpgAllocateRetry(bytes)) : nullptr;
    if (!s->window) {
        QXLOG(1, "Error!!Memory allocated failed, size=%llu\n", static_cast<unsigned long long>(bytes));
        r->set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        return false;
    }
    return true;
}

// Gray stays 1 byte; desSeq 2, 4 or 5 gives 4; desSeq 0 keeps the source size, and so do 1 and 3
// for the strip engine; anything else gives 3. Example: a 4-byte source with desSeq 1 gives 3 in
// the single call and 4 in the strip call.
int32_t outputBytesPerPixel(int32_t srcBpp, int32_t desSeq, bool stripEngine) {
    if (srcBpp == 1) return 1;
    if (desSeq == 2 || desSeq == 4 || desSeq == 5) return 4;
    if (desSeq == 0 || (stripEngine && (desSeq == 1 || desSeq == 3))) return srcBpp;
    return 3;
}

// Splits lQuality: bits 4..6 pick a code that must be 0..3 and indexes kSampling, and the low four
// bits give a level of 25..100 in steps of 5. Example: 0x2A gives code 2, the third entry, and
// level 10 * 5 + 25 = 75; 0x4A fails with code 4.
bool ownSamplingOf(int32_t quality, int32_t* sampling, int32_t* level) {
    static const int32_t kSampling[4] = {32, 0, 16, 48};
    const int32_t code = (quality >> 4) & 7;
    if (code > 3) return false;
    *sampling = kSampling[code];
    *level = (quality & 15) * 5 + 25;
    return true;
}

// The format of the output lines and the byte positions of both sides.
struct Layout {
    int32_t srcBpp, srcSeq, desBpp, desSeq;
    // Byte offsets of the colour channels within a pixel, filled by jpgGetRGBChannelSequence;
    // jpgReorderLines uses the first three.
    int32_t srcPos[4], desPos[4];
};
bool makeLayout(int32_t srcBpp, int32_t srcSeq, int32_t desSeq, bool stripEngine, Layout* l, Result* r) {
    l->srcBpp = srcBpp;
    l->srcSeq = srcSeq;
    // Gray output always uses order 0, and a requested order of 0 keeps the source's order.
    l->desSeq = srcBpp == 1 ? 0 : desSeq == 0 ? srcSeq : desSeq;
    // The byte count follows the requested desSeq, not the resolved one, so a request of 0 keeps
    // the source's size.
    l->desBpp = outputBytesPerPixel(srcBpp, desSeq, stripEngine);
    // Any order outside 0..5 is refused, and so is order 5 on a 3-byte pixel on either side.
    if (srcSeq < 0 || srcSeq > 5 || desSeq < 0 || desSeq > 5 || (srcBpp == 3 && srcSeq == 5) ||
        (l->desBpp == 3 && l->desSeq == 5)) {
        r->set(QX_MSG_UNSUPPORTED, QX_STATUS_OUT_OF_RANGE);
        return false;
    }
    // A result below 1 means the pair has no known channel positions.
    if (jpgGetRGBChannelSequence(srcBpp, srcSeq, l->srcPos) < 1 ||
        jpgGetRGBChannelSequence(l->desBpp, l->desSeq, l->desPos) < 1) {
        r->set(QX_MSG_UNSUPPORTED, QX_STATUS_OUT_OF_RANGE);
        QXLOG(1, "Error!!Jpeg failed: Out=%d, Status=%d\n", r->msg, r->status);
        return false;
    }
    return true;
}

// Hands lines start .. end - 1 of the source to the output: RAW lines at `out`, or strips to the
// encoder under encId.
bool transfer(LineSource* src, int32_t start, int32_t end, int32_t left, int32_t width, const Layout& l,
              int32_t* encId, uint8_t* out, int64_t outStride, uint32_t* jfifSize, Result* r) {
    // Batches of up to 128 lines, taken in ascending y so that a JFIF source is read strictly
    // forward.
    for (int32_t y = start; y < end;) {
        const int32_t n = std::min(kBatch, end - y);
        const uint8_t* lines = src->lines(y, n, r);
        if (!lines) return false;
        // Moves to the box's left edge; the source stride still steps whole source lines.
        lines += static_cast<int64_t>(left) * l.srcBpp;
        if (encId) {
            // The encoder receives lines in the source's layout, numbered from start, and updates
            // *jfifSize.
            if (!r->codec(QXJPGWriteStrip(encId, lines, y - start, n, static_cast<int32_t>(src->stride), jfifSize))) {
                QXLOG(1, "Error!!Jpeg failed: ImageId=%d, Out=%d, Status=%d\n", *encId, r->msg, r->status);
                return false;
            }
        } else {
            // RAW output lands at line y - start of out, converted to the output layout.
            jpgReorderLines(lines, src->stride, l.srcBpp, l.srcPos, out + (y - start) * outStride, outStride, l.desBpp,
                            l.desPos, width, n);
        }
        y += n;
    }
    return true;
}

// The content box {top, left, right, bottom} of `height` lines that band(y, k) hands out 128 at a
// time from the top (null after a failure it recorded in r).
template <typename Band>
bool searchContent(int32_t width, int32_t height, int32_t xres, int32_t yres, const Layout& l, int64_t stride,
                   Band band, int32_t box[4], Result* r) {
    JPGContentSearch search;
    // Begin's result goes in r->msg, so a failed begin skips both the loop and End, while Free
    // still runs.
    r->msg = jpgContentSearchBegin(&search, width, height, xres, yres, &r->status);
    for (int32_t y = 0; !r->failed() && y < height; y += kContentSearchStrip) {
        const int32_t k = std::min(kContentSearchStrip, height - y);
        // A null band leaves r failed, which ends the loop.
        const uint8_t* lines = band(y, k);
        if (lines)
            r->msg = jpgContentSearchAddStrip(&search, lines, l.srcBpp, l.srcSeq, static_cast<int32_t>(stride), y, k,
                                              &r->status);
    }
    if (!r->failed()) r->msg = jpgContentSearchEnd(&search, &box[0], &box[1], &box[2], &box[3], &r->status);
    jpgContentSearchFree(&search);
    return !r->failed();
}

// A node of a crop slot as a line source holding at least `lines` lines.
bool openNode(const JPGCropInfo* slot, JpgImage* node, int32_t lines, LineSource* s, Result* r) {
    // A RAW node is read in place with the slot's width step and counts as holding its own nLines.
    if (!slot->bIsJpeg) {
        s->raw = node->pMemory;
        s->stride = slot->nImageWidthStep;
        s->height = node->nLines;
        return true;
    }
    QXLOG(4, "[Input Image]Initialize Jpeg decoder.\n");
    int32_t bits = 0, w = 0, h = 0, xr = 0, yr = 0;
    if (!openJpegSource(s, node->pMemory, static_cast<uint32_t>(node->nImageSize), &bits, &w, &h, &xr, &yr, r))
        return false;
    // The decoded node must match the slot width and hold at least the lines needed; otherwise it
    // is a sequence error, and the opened window stays until close.
    if (w == slot->nImageWidth && h >= lines) return true;
    r->set(QX_MSG_SEQUENCE, QX_STATUS_EMPTY_STRIP);
    return false;
}

// The content box of a crop slot, its lines gathered 128 at a time across the nodes.
bool searchSlot(const JPGCropInfo* slot, const Layout& l, int32_t box[4], Result* r) {
    // Band lines are packed without padding, so bpl is also the stride passed to the search.
    const int64_t bpl = static_cast<int64_t>(slot->nImageWidth) * l.srcBpp;
    uint8_t* band = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<uint64_t>(bpl) * kContentSearchStrip));
    if (!band) {
        r->set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        return false;
    }
    LineSource source;
    JpgImage* node = nullptr;
    // node is the node being read and nodeStart its first image line; next is the node after it.
    JpgImage* next = slot->pFirst;
    int32_t nodeStart = 0;
    auto gather = [&](int32_t y, int32_t k) -> const uint8_t* {
        for (int32_t done = 0; done < k;) {
            // Skips forward to the node holding line y + done; nodes are visited once, in chain
            // order.
            while (!node || nodeStart + node->nLines <= y + done) {
                if (node) nodeStart += node->nLines;
                node = next;
                // A chain that ends, or an empty node met before the image height is reached, is a
                // bad argument.
                if (!node || !node->pMemory) {
                    r->set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
                    return nullptr;
                }
                next = node->pNext;
                // Only one node is open at a time, and each is decoded from its top.
                source.close();
                if (!openNode(slot, node, node->nLines, &source, r)) return nullptr;
            }
            // Takes what remains of the strip or of the node, whichever is less.
            const int32_t m = std::min(k - done, nodeStart + node->nLines - (y + done));
            const uint8_t* from = source.lines(y + done - nodeStart, m, r);
            if (!from) return nullptr;
            for (int32_t i = 0; i < m; ++i)
                memcpy(band + (done + i) * bpl, from + i * source.stride, static_cast<size_t>(bpl));
            done += m;
        }
        return band;
    };
    const bool ok = searchContent(slot->nImageWidth, slot->nImageHeight, slot->nResolutionX, slot->nResolutionY, l,
                                  bpl, gather, box, r);
    // The band is freed whether or not the search succeeded.
    qxFree(band);
    return ok;
}

// Copies the finished JFIF of encId to *pDes (allocated when null, else within its capacity).
bool readOut(int32_t* encId, uint32_t size, uint8_t** pDes, uint64_t capacity, bool* allocated, Result* r) {
    // With no buffer given, one of size + 4000000 bytes is made and marked so that a later failure
    // frees it.
    if (!*pDes) {
        *pDes = static_cast<uint8_t*>(jpgAllocateRetryExt(size + kOutputSlack));
        if (!*pDes) {
            r->set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            return false;
        }
        *allocated = true;
        capacity = size + kOutputSlack;
    }
    if (capacity < size) {
        QXLOG(1, "Error!!Output buffer too small: %u\n", size);
        r->set(QX_MSG_NO_MEMORY, QX_STATUS_KIT_BUFFER_SMALL);
        return false;
    }
    // Copies size bytes of the finished JFIF from the encoder.
    return r->codec(QXJPGReadJFIF(encId, *pDes, size));
}

void logFailure(const Result& r) { QXLOG(1, "Error!!Own Jpeg failed: Out=%d, Status=%d\n", r.msg, r.status); }
}  // namespace

// Copies lines of width pixels from src to des, placing each pixel's three colour bytes at the
// output positions.
void jpgReorderLines(const uint8_t* src, int64_t srcStride, int32_t srcBpp, const int32_t srcPos[4], uint8_t* des,
                     int64_t desStride, int32_t desBpp, const int32_t desPos[4], int32_t width, int32_t lines) {
    // A plain copy suffices for gray output, or when pixel size and order match; memmove allows
    // the two buffers to overlap.
    const bool same = desBpp == 1 || (srcBpp == desBpp && srcPos[0] == desPos[0] && srcPos[1] == desPos[1] &&
                                      srcPos[2] == desPos[2]);
    for (int32_t y = 0; y < lines; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = des + y * desStride;
        if (same) {
            // Skipped when the conversion is done in place.
            if (s != d) memmove(d, s, static_cast<size_t>(width) * desBpp);
            continue;
        }
        const int32_t s0 = srcPos[0], s1 = srcPos[1], s2 = srcPos[2];
        const int32_t d0 = desPos[0], d1 = desPos[1], d2 = desPos[2];
        // Only the three colour bytes are written, so a fourth output byte keeps whatever the
        // buffer held, which is zero when this code allocated it.
        for (int32_t x = 0; x < width; ++x, s += srcBpp, d += desBpp) {
            // All three bytes are read before any write, so a pixel is converted correctly in
            // place when source and output share a buffer and a pixel size.
            const uint8_t r = s[s0], g = s[s1], b = s[s2];
            d[d0] = r;
            d[d1] = g;
            d[d2] = b;
        }
    }
}

int32_t JPGRZJpegCropCap(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                         uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                         int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                         int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes, uint64_t ulDesCapacity,
                         uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesWidth,
                         int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus) {
    QXLOG(3, "In: lNumThreads=%d\n", lNumThreads);
    QXLOG(3, "In: lDoCrop=%d\n", lDoCrop);
    QXLOG(3, "In: lDoInputJpeg=%d\n", lDoInputJpeg);
    QXLOG(3, "In: pSrc=%p\n", static_cast<void*>(pSrc));
    QXLOG(3, "In: ulJpegSizeSrc=%u\n", ulJpegSizeSrc);
    QXLOG(3, "In: lDoOutputJpeg=%d\n", lDoOutputJpeg);
    QXLOG(3, "In: lQuality=%d\n", lQuality);
    QXLOG(3, "In: lDesRGBChannelSeq=%d\n", lDesRGBChannelSeq);
    Result r;
    // Null pointers report a bad argument; the status is written only if pStatus itself was given.
    r.msg = QX_MSG_BAD_ARGUMENT;
    if (!pStatus || !pSrc || !pDes || !pulJpegSizeDes || !plDesWidth || !plDesHeight || !plDesBytesPerLine) {
        r.status = QX_STATUS_NULL_POINTER;
        logFailure(r);
        if (pStatus) *pStatus = r.status;
        return r.msg;
    }
    r.msg = QX_MSG_OK;
    *pulJpegSizeDes = 0;
    *plDesWidth = *plDesHeight = *plDesBytesPerLine = 0;
    uint8_t* copy = nullptr;  // the source, when the output replaces it
    // Restored on every failure, so the caller's pointer is never left at a freed or partial
    // buffer.
    uint8_t* const entryDes = *pDes;
    bool allocated = false;
    int32_t width = lSrcWidth, height = lSrcHeight, sampling = 0, level = 0;
    // The checks run in order, and the first that fails sets r; every later step tests r.failed().
    if (lDoInputJpeg && ulJpegSizeSrc == 0) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        logFailure(r);
    } else if (!lDoInputJpeg && lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
        r.set(QX_MSG_UNSUPPORTED, QX_STATUS_MODE_UNSUPPORTED);
        QXLOG(1, "Error!!Own Jpeg unsupported: Out=%d, Status=%d\n", r.msg, r.status);
    } else if (!lDoInputJpeg && (lSrcWidth < 1 || lSrcHeight < 1 || lYResolution < 1 ||
                                 static_cast<int64_t>(lSrcBytesPerLine) < static_cast<int64_t>(lSrcWidth) * lBitsPerPixel / 8)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        logFailure(r);
    } else if (lDoOutputJpeg && !ownSamplingOf(lQuality, &sampling, &level)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        logFailure(r);
    }
    // The output replaces the source: read from a copy (a long RAW page is compressed instead).
    if (!r.failed() && *pDes == pSrc) {
        // When the capacity is unknown, the output may fill only what the source occupied.
        if (ulDesCapacity == kRzCapacityUnknown)
            ulDesCapacity = lDoInputJpeg ? ulJpegSizeSrc : static_cast<uint64_t>(lSrcBytesPerLine) * lSrcHeight;
        if (lDoInputJpeg) {
            copy = static_cast<uint8_t*>(jpgAllocateRetry(ulJpegSizeSrc));
            if (!copy) {
                QXLOG(1, "Error!!Memory allocated failed, size=%u\n", ulJpegSizeSrc);
                r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            } else {
                memcpy(copy, pSrc, ulJpegSizeSrc);
                pSrc = copy;
            }
        } else {
            const uint64_t bytes = static_cast<uint64_t>(lSrcBytesPerLine) * lSrcHeight;
            // Only a page shorter than 32 times its vertical resolution is copied as RAW; a taller
            // one, or a copy that cannot be made, is compressed into a JFIF that becomes the
            // source. Example: 7000 lines at 200 gives 35, so that page is compressed.
            if (static_cast<double>(lSrcHeight) / lYResolution < 32.0)
                copy = static_cast<uint8_t*>(GlobalAllocateMemory(bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0));
            if (copy) {
                memcpy(copy, pSrc, bytes);
                pSrc = copy;
            } else {
                QXLOG(3, "Convert RAW image into Jpeg format.\n");
                uint32_t size = 0;
                // The encoder allocates copy, which is freed at the end like the RAW copy; from
                // here on the page is handled as JFIF input.
                r.msg = jpgEncoder(pSrc, &copy, 1, 44, lBitsPerPixel, lChannelSeq, lSrcWidth, lSrcHeight,
                                   lSrcBytesPerLine, lXResolution, lYResolution, &size, &r.status);
                if (r.failed()) logFailure(r);
                pSrc = copy;
                ulJpegSizeSrc = size;
                lDoInputJpeg = 1;
            }
        }
    }
    LineSource source;
    int32_t srcBpp = lBitsPerPixel / 8, srcSeq = lChannelSeq;
    // A JFIF source supplies its own size and resolutions, overwriting width, height and the
    // caller's resolutions, and its decoded depth sets srcBpp.
    if (!r.failed() && lDoInputJpeg) {
        int32_t bits = 0;
        if (openJpegSource(&source, pSrc, ulJpegSizeSrc, &bits, &width, &height, &lXResolution, &lYResolution, &r)) {
            srcBpp = source.bits / 8;
            srcSeq = source.seq;
        }
    } else if (!r.failed()) {
        source.raw = pSrc;
        source.stride = lSrcBytesPerLine;
        source.height = lSrcHeight;
    }
    Layout l{};
    // The single call uses the non-strip byte counts, so a 4-byte source with order 1 or 3 comes
    // out as 3 bytes.
    if (!r.failed()) makeLayout(srcBpp, srcSeq, lDesRGBChannelSeq, false, &l, &r);
    // The output range: the content box, or the whole image.
    int32_t box[4] = {0, 0, width, height};
    if (!r.failed() && lDoCrop) {
        // The search reads through the same forward-only window that the output pass uses.
        auto band = [&](int32_t y, int32_t k) { return source.lines(y, k, &r); };
        if (searchContent(width, height, lXResolution, lYResolution, l, source.stride, band, box, &r) && lDoInputJpeg) {
            // The output pass decodes from the top again.
            int32_t bits = 0, w = 0, h = 0, xr = 0, yr = 0;
            // A RAW source needs no reopening because its lines are addressed directly.
            source.close();
            openJpegSource(&source, pSrc, ulJpegSizeSrc, &bits, &w, &h, &xr, &yr, &r);
        }
    }
    const int32_t top = box[0], left = box[1];
    QXLOG(3, "Get the output image range, T=%d, L=%d, R=%d, B=%d\n", box[0], box[1], box[2], box[3]);
    // Example: box {10, 20, 820, 1010} gives width 800 and height 1000.
    width = box[2] - box[1];
    height = box[3] - box[0];
    int32_t encId = 0;
    uint32_t jfifSize = 0;
    const int64_t outStride = static_cast<int64_t>(width) * l.desBpp;
    if (!r.failed()) {
        if (lDoOutputJpeg) {
            // The encoder takes the lines in the source's own layout.
            r.codec(QXJPGJpegEncoder(&encId, 1, sampling, level, srcBpp * 8, srcSeq, width, height, lXResolution,
                                     lYResolution));
        } else if (!*pDes) {
            // A buffer made here is zeroed and is released if any later step fails.
            const uint64_t bytes = static_cast<uint64_t>(outStride) * height;
            *pDes = jpgAllocateImage(bytes);
            if (!*pDes) {
                r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            } else {
                allocated = true;
                memset(*pDes, 0, bytes);
            }
        } else if (ulDesCapacity != kRzCapacityUnknown && ulDesCapacity < static_cast<uint64_t>(outStride) * height) {
            r.set(QX_MSG_NO_MEMORY, QX_STATUS_KIT_BUFFER_SMALL);
        }
    }
    // readOut runs only after every line has reached the encoder.
    if (!r.failed() && transfer(&source, top, top + height, left, width, l, lDoOutputJpeg ? &encId : nullptr, *pDes, outStride,
                                &jfifSize, &r) &&
        lDoOutputJpeg)
        readOut(&encId, jfifSize, pDes, ulDesCapacity, &allocated, &r);
    // Called on every path, including when no encoder was started.
    QXJPGResetJpeg(&encId);
    qxFree(copy);
    if (r.failed()) {
        // Only a buffer made by this call is freed; the caller gets back the pointer it passed in.
        if (allocated) FreeMemory(*pDes);
        *pDes = entryDes;
    } else {
        *plDesWidth = width;
        *plDesHeight = height;
        *plDesBytesPerLine = lDoOutputJpeg ? 0 : static_cast<int32_t>(outStride);
        *pulJpegSizeDes = lDoOutputJpeg ? jfifSize : 0;
    }
    QXLOG(3, "Out: plDesWidth[0]=%d\n", *plDesWidth);
    QXLOG(3, "Out: plDesHeight[0]=%d\n", *plDesHeight);
    QXLOG(3, "Out: pulJpegSizeDes[0]=%u\n", *pulJpegSizeDes);
    *pStatus = r.status;
    QXLOG(3, "Out: *pStatus=%d\n", r.status);
    QXLOG(3, "MSGOut: %d\n", r.msg);
    return r.msg;
}

int32_t JPGRZJpegCrop(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, uint8_t* pSrc,
                      uint32_t ulJpegSizeSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lSrcWidth,
                      int32_t lSrcHeight, int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                      int32_t lDoOutputJpeg, int32_t lQuality, uint8_t** pDes, uint32_t* pulJpegSizeDes,
                      int32_t lDesRGBChannelSeq, int32_t* plDesWidth, int32_t* plDesHeight,
                      int32_t* plDesBytesPerLine, int32_t* pStatus) {
    // The Cap variant with the capacity unknown, so a given RAW output buffer is not size-checked.
    return JPGRZJpegCropCap(lNumThreads, lDoCrop, lDoInputJpeg, pSrc, ulJpegSizeSrc, lBitsPerPixel, lChannelSeq,
                            lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution, lYResolution, lDoOutputJpeg,
                            lQuality, pDes, kRzCapacityUnknown, pulJpegSizeDes, lDesRGBChannelSeq, plDesWidth,
                            plDesHeight, plDesBytesPerLine, pStatus);
}

int32_t JPGRZJpegCropStripCap(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                              int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                              uint64_t ulDesCapacity, uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq,
                              int32_t* plDesStripHeight, int32_t* plDesWidth, int32_t* plDesHeight,
                              int32_t* plDesBytesPerLine, int32_t* pStatus) {
    QXLOG(3, "In: lNumThreads=%d, lDoCrop=%d, lDoInputJpeg=%d\n", lNumThreads, lDoCrop, lDoInputJpeg);
    QXLOG(3, "In: lDoOutputJpeg=%d, lMaxStripLines=%d, lQuality=%d\n", lDoOutputJpeg, lMaxStripLines, lQuality);
    Result r;
    JPGCropInfo* slot = pJPGCrop;
    // JPEG output needs pulJpegSizeDes and RAW output needs plDesBytesPerLine; the other one may
    // be null.
    if (!slot || !pStatus || !slot->pFirst || !pDes || !plDesStripHeight || !plDesWidth || !plDesHeight ||
        !slot->pFirst->pMemory || (lDoOutputJpeg && !pulJpegSizeDes) || (!lDoOutputJpeg && !plDesBytesPerLine)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
        logFailure(r);
        if (pStatus) *pStatus = r.status;
        return r.msg;
    }
    QXLOG(3, "In: pJPGCrop->nImageWidth=%d\n", slot->nImageWidth);
    QXLOG(3, "In: pJPGCrop->nImageHeight=%d\n", slot->nImageHeight);
    *plDesStripHeight = 0;
    if (pulJpegSizeDes) *pulJpegSizeDes = 0;
    // Kept so that a failed call leaves the slot where it was, and the next call starts from the
    // same line.
    const int32_t entryPos = slot->nNowPosOfImage;
    uint8_t* const entryDes = *pDes;
    bool allocated = false;
    int32_t sampling = 0, level = 0, lines = 0;
    uint32_t jfifSize = 0;
    // For JPEG output, a length below 1 or above 65520 becomes 65520; for RAW output it is capped
    // at 65520 and negatives become 0, which sets no limit.
    if (lDoOutputJpeg) lMaxStripLines = (lMaxStripLines < 1 || lMaxStripLines > 65520) ? 65520 : lMaxStripLines;
    else lMaxStripLines = lMaxStripLines > 65520 ? 65520 : std::max(0, lMaxStripLines);
    const int32_t srcBpp = slot->nChannels;
    Layout l{};
    // A position below 1 marks the first call; a position at or past nBottom means every strip has
    // been sent, so the slot is parked at its height and the call reports OK with no lines.
    if (slot->nNowPosOfImage < 1) {
        jpgQXStartOutput(slot);
    } else if (slot->nNowPosOfImage >= slot->nBottom) {
        slot->nNowPosOfImage = slot->nImageHeight;
        *pStatus = QX_STATUS_OK;
        return QX_MSG_OK;
    }
    // RAW nodes need 1, 3 or 4 channels, a positive width, and a width step of at least width *
    // channels.
    if (!slot->bIsJpeg && ((srcBpp != 1 && srcBpp != 3 && srcBpp != 4) || slot->nImageWidth < 1 ||
                           slot->nImageWidthStep < slot->nImageWidth * srcBpp)) {
        r.set(QX_MSG_UNSUPPORTED, QX_STATUS_MODE_UNSUPPORTED);
    } else if (lDoOutputJpeg && !ownSamplingOf(lQuality, &sampling, &level)) {
        r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    } else {
        // A JFIF slot uses order 0 for gray and 1 otherwise, matching what openJpegSource decodes.
        makeLayout(srcBpp, slot->bIsJpeg ? (srcBpp == 1 ? 0 : 1) : slot->nChannelSeq, lDesRGBChannelSeq, true, &l, &r);
    }
    // The content search runs only on the first call; later calls use the box stored in the slot.
    if (!r.failed() && lDoCrop && entryPos < 1) {
        QXLOG(3, "Do cropping...\n");
        int32_t box[4];
        if (searchSlot(slot, l, box, &r)) {
            slot->nTop = box[0];
            slot->nLeft = box[1];
            slot->nRight = box[2];
            slot->nBottom = box[3];
            slot->nOutWidth = box[2] - box[1];
            slot->nOutHeight = box[3] - box[0];
        }
    }
    const int64_t outStride = static_cast<int64_t>(slot->nOutWidth) * l.desBpp;
    if (!r.failed()) {
        slot->nOutWidthStep = static_cast<int32_t>(outStride);
        QXLOG(4, "Get the output image range, T=%d, L=%d, R=%d, B=%d\n", slot->nTop, slot->nLeft, slot->nRight,
              slot->nBottom);
        // The node that holds the next line, and the node's first line.
        JpgImage* node = slot->pFirst;
        int32_t p = 0;
        while (node && p + node->nLines <= std::max(slot->nNowPosOfImage, slot->nTop)) {
            QXLOG(4, "[Output Range]Jump to pJpgImage=%p\n", static_cast<void*>(node));
            p += node->nLines;
            node = node->pNext;
        }
        if (!node || !node->pMemory) {
            r.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        } else {
            // s and e count lines within this node, so a strip never crosses into the next node;
            // it also stops at nBottom and, when set, after lMaxStripLines lines. Example: nodes
            // of 1000 lines with top 50 and bottom 2500 give strips 50..999 of node 0, 0..999 of
            // node 1, then 0..499 of node 2.
            const int32_t s = std::max(slot->nNowPosOfImage, slot->nTop) - p;
            int32_t e = std::min(node->nLines, slot->nBottom - p);
            if (lMaxStripLines > 0) e = std::min(e, s + lMaxStripLines);
            QXLOG(4, "Processing range Y, nPosYNow=%d, nDesStripHeight=%d\n", p, e - s);
            LineSource source;
            // The node must hold at least e lines; a failure here skips every later step.
            openNode(slot, node, e, &source, &r);
            int32_t encId = 0;
            if (!r.failed() && lDoOutputJpeg) {
                QXLOG(4, "[Output Image]Initialize Jpeg encoder.\n");
                // Each strip is encoded as its own JFIF, e - s lines high.
                r.codec(QXJPGJpegEncoder(&encId, 1, sampling, level, srcBpp * 8, l.srcSeq, slot->nOutWidth, e - s,
                                         slot->nResolutionX, slot->nResolutionY));
            } else if (!r.failed() && !*pDes) {
                QXLOG(4, "[Output Image]Initialize output buffer.\n");
                // Less memory: a shorter strip, the rest in later calls.
                for (;;) {
                    const uint64_t bytes = static_cast<uint64_t>(e - s + 16) * static_cast<uint64_t>(outStride);
                    *pDes = bytes <= kQxMaxImageBytes ? static_cast<uint8_t*>(qxAlloc(bytes)) : nullptr;
                    // Shrinks only while the strip is longer than 6144 lines, then makes one last
                    // try with jpgAllocateImage. Example: 10000 lines fail and shrink to 5904;
                    // that fails too, and 5904 - 4096 = 1808 leaves a final try sized for 5920
                    // lines.
                    if (*pDes || e - s - 4096 <= 2048) {
                        if (!*pDes) *pDes = jpgAllocateImage(bytes);
                        if (*pDes) memset(*pDes, 0, bytes);
                        break;
                    }
                    // The new length is rounded down to a multiple of 16; the lines cut off are
                    // sent by later calls, since the position advances only by what is sent.
                    e = s + (e - s - 4096) / 16 * 16;
                }
                if (!*pDes) r.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
                else allocated = true;
            } else if (!r.failed() && ulDesCapacity != kRzCapacityUnknown &&
                       ulDesCapacity < static_cast<uint64_t>(e - s) * outStride) {
                r.set(QX_MSG_NO_MEMORY, QX_STATUS_KIT_BUFFER_SMALL);
            }
            if (!r.failed()) {
                QXLOG(4, "Send output image...\n");
                // Lines s .. e - 1 of the node go out, starting at the box's left edge.
                if (transfer(&source, s, e, slot->nLeft, slot->nOutWidth, l, lDoOutputJpeg ? &encId : nullptr, *pDes, outStride,
                             &jfifSize, &r) &&
                    lDoOutputJpeg) {
                    QXLOG(4, "Save output with Jpeg image. Send output image...\n");
                    readOut(&encId, jfifSize, pDes, ulDesCapacity, &allocated, &r);
                }
            }
            QXJPGResetJpeg(&encId);
            // Set even after a failure; the failure path below clears it.
            lines = e - s;
        }
    }
    if (r.failed()) {
        logFailure(r);
        // A failure restores the entry position and hands back the caller's buffer pointer.
        slot->nNowPosOfImage = entryPos;
        if (allocated) FreeMemory(*pDes);
        *pDes = entryDes;
        lines = 0;
        jfifSize = 0;
    } else {
        // A WRONG_VALUE status without a failure marks the slot damaged, and that mark sets the
        // final strip's status.
        if (r.status == QX_STATUS_WRONG_VALUE) slot->bDamaged = 1;
        // Advances from the strip start, so a first call starting at nTop lands at nTop + lines.
        slot->nNowPosOfImage = std::max(slot->nNowPosOfImage, slot->nTop) + lines;
        // After the last strip the position is parked at the image height, the same value the
        // early return uses; MORE_STRIPS asks for another call.
        if (slot->nNowPosOfImage >= slot->nBottom) {
            slot->nNowPosOfImage = slot->nImageHeight;
            r.status = slot->bDamaged ? QX_STATUS_WRONG_VALUE : QX_STATUS_OK;
        } else {
            r.status = QX_STATUS_MORE_STRIPS;
        }
        QXLOG(4, "Send output image finished...nNowPosOfImage=%d\n", slot->nNowPosOfImage);
        *plDesWidth = slot->nOutWidth;
        *plDesHeight = slot->nOutHeight;
    }
    *plDesStripHeight = lines;
    if (pulJpegSizeDes) *pulJpegSizeDes = lDoOutputJpeg ? jfifSize : 0;
    // Bytes per line is 0 for JPEG output and after a failure.
    if (plDesBytesPerLine) *plDesBytesPerLine = lDoOutputJpeg || r.failed() ? 0 : static_cast<int32_t>(outStride);
    QXLOG(3, "Out: plDesStripHeight[0]=%d\n", lines);
    *pStatus = r.status;
    QXLOG(3, "Out: *pStatus=%d\n", r.status);
    QXLOG(3, "MSGOut: %d\n", r.msg);
    return r.msg;
}

int32_t JPGRZJpegCropStrip(int32_t lNumThreads, int32_t lDoCrop, int32_t lDoInputJpeg, JPGCropInfo* pJPGCrop,
                           int32_t lDoOutputJpeg, int32_t lMaxStripLines, int32_t lQuality, uint8_t** pDes,
                           uint32_t* pulJpegSizeDes, int32_t lDesRGBChannelSeq, int32_t* plDesStripHeight,
                           int32_t* plDesWidth, int32_t* plDesHeight, int32_t* plDesBytesPerLine, int32_t* pStatus) {
    // The strip call with the capacity unknown.
    return JPGRZJpegCropStripCap(lNumThreads, lDoCrop, lDoInputJpeg, pJPGCrop, lDoOutputJpeg, lMaxStripLines, lQuality,
                                 pDes, kRzCapacityUnknown, pulJpegSizeDes, lDesRGBChannelSeq, plDesStripHeight,
                                 plDesWidth, plDesHeight, plDesBytesPerLine, pStatus);
}
