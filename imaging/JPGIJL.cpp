#include "JPGIJL.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "JPGChannelOrder.h"
#include "JPGCommon.h"
#include "JPGIJLKit.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGIJL";

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kEncodeSpare = 4001024;
// Largest buffer the adapter allocates or writes: sizes from outside data stay far from overflow.
constexpr int64_t kMaxBuffer = int64_t(1) << 31;

// Decoder state kept per image id between strips.
struct KitSlot {
    IjlDecoder* decoder;
    uint8_t* copy;  // the adapter's copy of the JFIF
    IjlImageInfo info;
    int32_t nextLine;  // strips follow each other without gap or repeat
    bool damaged;      // damage met: every later strip of the image says so too
};
KitSlot gSlots[kJpgMaxImageId + 1];

void freeSlot(int32_t id) {
    KitSlot& s = gSlots[id];
    ijlKitDecodeClose(s.decoder);
    GlobalFreeMemory(s.copy);
    memset(&s, 0, sizeof(s));
}

// Frees both codecs' state of the id and zeroes the byte.
void releaseId(uint8_t* pbyImageId) {
    jpgResetJpegIJL(*pbyImageId);
    jpgReset(pbyImageId, 0);
}

int32_t fail(int32_t msg, int32_t status, int32_t* pStatus) {
    if (pStatus) *pStatus = status;
    return msg;
}

// Kit subsampling from the quality byte's sampling code (bits 4-6).
int32_t kitSubsampling(int32_t lQuality) {
    switch ((lQuality >> 4) & 7) {
    case 0:
    case 2: return 2;
    case 3: return 1;
    default: return 0;
    }
}

// The pixel layout the kit reads for a RAW format; false when the format is refused.
bool encodeLayout(int32_t bits, int32_t seq, IjlPixels* layout, int32_t* channels) {
    if (bits == 8) {
        *layout = IjlPixels::Grey;
        *channels = 1;
        return true;
    }
    const int32_t n = bits / 8;
    if (seq == 1) {
        *layout = n == 3 ? IjlPixels::Rgb : IjlPixels::Rgbx;
        *channels = n;
        return true;
    }
    int32_t pos[4];
    if (seq < 2 || seq > 5 || jpgChannelPositions(n, seq, pos) < 1) return false;
    *channels = 3;  // the layout a repack would give
    if (pos[0] == 0 && pos[1] == 1 && pos[2] == 2) *layout = n == 3 ? IjlPixels::Rgb : IjlPixels::Rgbx;
    else if (pos[0] == 2 && pos[1] == 1 && pos[2] == 0) *layout = n == 3 ? IjlPixels::Bgr : IjlPixels::Bgrx;
    else if (n == 4 && pos[0] == 1 && pos[1] == 2 && pos[2] == 3) *layout = IjlPixels::Xrgb;
    else return false;
    return true;
}

// Moves packed R,G,B pixels (as the kit wrote them) to the sequence's positions in pixels of
// `pitch` bytes, from the last pixel back so that pixels can widen in place.
void reorderLines(uint8_t* buffer, int64_t bytesPerLine, int32_t width, int32_t lines, const int32_t pos[4],
                  int32_t pitch) {
    for (int32_t y = lines - 1; y >= 0; --y) {
        uint8_t* line = buffer + y * bytesPerLine;
        for (int32_t x = width - 1; x >= 0; --x) {
            const uint8_t r = line[3 * x], g = line[3 * x + 1], b = line[3 * x + 2];
            uint8_t* p = line + static_cast<int64_t>(x) * pitch;
            p[pos[0]] = r;
            p[pos[1]] = g;
            p[pos[2]] = b;
        }
    }
}

constexpr int32_t kRepairBlock = 32;
// Lines decoded and repaired together: a multiple of both repair bands (8 and 16 rows).
constexpr int32_t kDecodeChunk = 32;

// Whether any of the n pixels (`pitch` bytes apart, 3 or 4) has all three channels at most 10:
// only such a pixel is ever changed.
bool anyDarkPixel(const uint8_t* bytes, int32_t n, int32_t pitch) {
    int32_t x = 0;
#ifdef __SSE2__
    // Sixteen pixels at a time, a bit per byte, set where the byte is dark (where its minimum
    // with 10 is itself): a pixel is dark where the bits of its three channels all are.
    const __m128i limit = _mm_set1_epi8(10);
    const auto dark = [&](const uint8_t* p) -> uint64_t {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
    };
    const uint64_t starts = pitch == 3 ? 0x249249249249ull : 0x1111111111111111ull;  // each pixel's first byte
    for (; x + 16 <= n; x += 16) {
        const uint8_t* p = bytes + int64_t(x) * pitch;
        uint64_t m = dark(p) | dark(p + 16) << 16 | dark(p + 32) << 32;
        if (pitch == 4) m |= dark(p + 48) << 48;
        if (m & (m >> 1) & (m >> 2) & starts) return true;
    }
#endif
    for (; x < n; ++x) {
        const uint8_t* p = bytes + int64_t(x) * pitch;
        if (p[0] <= 10 && p[1] <= 10 && p[2] <= 10) return true;
    }
    return false;
}

// A near-black pixel snaps to, or is averaged with, the pixel of the band's reference row.
void repairPixel(uint8_t* p, const uint8_t* r) {
    if (p[0] > 10 || p[1] > 10 || p[2] > 10) return;
    int d[3];
    for (int c = 0; c < 3; ++c) d[c] = p[c] > r[c] ? p[c] - r[c] : r[c] - p[c];
    if (d[0] <= 2 && d[1] <= 2 && d[2] <= 2) {
        p[0] = r[0];
        p[1] = r[1];
        p[2] = r[2];
    } else if (d[0] <= 4 && d[1] <= 4 && d[2] <= 4) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] + r[c] + 1) >> 1);
    }
}

}  // namespace

int32_t jpgConvertIJLResult(int32_t kitResult, int32_t* pStatus) {
    int32_t msg, status;
    switch (kitResult) {
    case 0:
    case 1:
    case 2: msg = QX_MSG_OK; status = QX_STATUS_OK; break;
    case -1: msg = QX_MSG_KIT_EXCEPTION; status = QX_STATUS_ILLEGAL_ID; break;
    case -3:
    case -4:
    case -12: msg = QX_MSG_UNSUPPORTED; status = QX_STATUS_BITS_UNSUPPORTED; break;
    case -5: msg = QX_MSG_SEQUENCE; status = QX_STATUS_KIT_MEMORY; break;
    case -28: msg = QX_MSG_NO_MEMORY; status = QX_STATUS_KIT_BUFFER_SMALL; break;
    case -6:
    case -7:
    case -8:
    case -11:
    case -13:
    case -14:
    case -21:
    case -22:
    case -29: msg = QX_MSG_BAD_ARGUMENT; status = QX_STATUS_WRONG_VALUE; break;
    default: msg = QX_MSG_SEQUENCE; status = QX_STATUS_ILLEGAL_ID; break;
    }
    if (pStatus) *pStatus = status;
    return msg;
}

int32_t jpgResetJpegIJL(int32_t nImageId) {
    QXLOG(3, "In\n");
    QXLOG(3, "In: nImageId=%d\n", nImageId);
    int32_t msg = QX_MSG_OK;
    if (nImageId == -1) {
        for (int32_t id = 0; id <= kJpgMaxImageId; ++id) freeSlot(id);
    } else if (nImageId >= 0 && nImageId <= kJpgMaxImageId) {
        freeSlot(nImageId);
    } else {
        // An id outside the table names no state: nothing is touched.
        msg = QX_MSG_SEQUENCE;
        QXLOG(1, "Error!!Failure.\n");
    }
    QXLOG(3, "MSGOut: %d\n", msg);
    return msg;
}

int32_t jpgCompensateIJLOutput(int32_t nSampling, const uint8_t* pSrc, uint8_t* pDes, int32_t lBitsPerPixel,
                               int32_t lWidth, int32_t lHeight, int32_t lSrcBytesPerLine,
                               int32_t lDesBytesPerLine, int32_t* plStatus) {
    QXLOG(3, "In\n");
    QXLOG(4, "In: nSampling=%d, lBitsPerPixel=%d, lWidth=%d, lHeight=%d\n", nSampling, lBitsPerPixel, lWidth,
          lHeight);
    QXLOG(4, "In: lSrcBytesPerLine=%d, lDesBytesPerLine=%d\n", lSrcBytesPerLine, lDesBytesPerLine);
    if (!plStatus) {
        QXLOG(3, "MSGOut: %d\n", QX_MSG_BAD_ARGUMENT);
        return QX_MSG_BAD_ARGUMENT;
    }
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    if (lHeight <= 0) {
    } else if (!pSrc || !pDes) {
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_NULL_POINTER;
    } else if (lBitsPerPixel != 1 && lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
        msg = QX_MSG_UNSUPPORTED;
        status = QX_STATUS_MODE_UNSUPPORTED;
        QXLOG(1, "Error!!Unsupported.\n");
    } else if (lWidth < 1 || lSrcBytesPerLine < 1 || lDesBytesPerLine < 1) {
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_WRONG_VALUE;
        QXLOG(1, "Error!!Bad value.\n");
    } else if (lBitsPerPixel >= 24) {
        const int32_t pitch = lBitsPerPixel / 8;
        const int32_t band = nSampling == 1 ? 16 : 8;
        const int32_t refRow = nSampling == 1 ? 5 : 2;
        const int32_t first = nSampling == 1 ? 6 : 3, last = nSampling == 1 ? 9 : 4;
        if (pSrc != pDes) {
            for (int32_t y = 0; y < lHeight; ++y)
                memmove(pDes + static_cast<int64_t>(y) * lDesBytesPerLine,
                        pSrc + static_cast<int64_t>(y) * lSrcBytesPerLine, static_cast<size_t>(lWidth) * pitch);
        }
        for (int32_t y = 0; y < lHeight; ++y) {
            const int32_t inBand = y % band;
            if (inBand < first || inBand > last) continue;
            // Repaired rows are never references: rows are taken top to bottom, the reference lies above.
            const uint8_t* ref = pDes + static_cast<int64_t>(y - inBand + refRow) * lDesBytesPerLine;
            uint8_t* row = pDes + static_cast<int64_t>(y) * lDesBytesPerLine;
            for (int32_t x0 = 0; x0 < lWidth; x0 += kRepairBlock) {
                const int32_t x1 = x0 + kRepairBlock < lWidth ? x0 + kRepairBlock : lWidth;
                // Most blocks hold no dark pixel at all: one quick pass skips them.
                if (!anyDarkPixel(row + static_cast<int64_t>(x0) * pitch, x1 - x0, pitch)) continue;
                for (int32_t x = x0; x < x1; ++x)
                    repairPixel(row + static_cast<int64_t>(x) * pitch, ref + static_cast<int64_t>(x) * pitch);
            }
        }
    }
    *plStatus = status;
    QXLOG(3, "Out: *plStatus=%d\n", status);
    QXLOG(3, "MSGOut: %d\n", msg);
    return msg;
}

int32_t jpgEncoderIJL(int32_t nThreads, uint8_t* pImage, uint8_t** pJFIF, int32_t lQuality, int32_t lBitsPerPixel,
                      int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                      int32_t lXResolution, int32_t lYResolution, uint32_t* ulJFIFSize, int32_t* pStatus) {
    return jpgEncoderIJLCap(nThreads, pImage, pJFIF, kIjlCapacityUnknown, lQuality, lBitsPerPixel, lChannelSeq,
                            lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution, ulJFIFSize, pStatus);
}

int32_t jpgEncoderIJLCap(int32_t nThreads, uint8_t* pImage, uint8_t** pJFIF, uint64_t ulJFIFCapacity,
                         int32_t lQuality, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                         int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                         uint32_t* ulJFIFSize, int32_t* pStatus) {
    (void)nThreads;
    QXLOG(2, "In\n");
    QXLOG(2, "In: nThreads=%d\n", 1);
    QXLOG(2, "In: pImage=%p, pJFIF=%p\n", static_cast<void*>(pImage), static_cast<void*>(pJFIF));
    QXLOG(2, "In: lQuality=%d\n", lQuality);
    QXLOG(2, "In: lBitsPerPixel=%d, lChannelSeq=%d\n", lBitsPerPixel, lChannelSeq);
    QXLOG(2, "In: lWidth=%d, lHeight=%d, lBytesPerLine=%d\n", lWidth, lHeight, lBytesPerLine);
    QXLOG(2, "In: lXResolution=%d, lYResolution=%d\n", lXResolution, lYResolution);

    const int32_t subsampling = kitSubsampling(lQuality);
    const int32_t quality = 20 + (80 * (lQuality & 15)) / 15;
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    uint64_t size = 0;
    IjlEncodeJob job;
    memset(&job, 0, sizeof(job));
    bool ownBuffer = false;
    IjlPixels layout = IjlPixels::Grey;
    int32_t channels = 1;

    if (!ulJFIFSize || !pStatus || !pImage || !pJFIF) {
        QXLOG(1, "Error!!Bad value.\n");
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_NULL_POINTER;
    } else if (lWidth < 1 || lHeight < 1 ||
               static_cast<int64_t>(lBytesPerLine) < (static_cast<int64_t>(lBitsPerPixel) * lWidth) >> 3 ||
               quality < 1 || quality > 100) {
        QXLOG(1, "Error!!Bad value.\n");
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_WRONG_VALUE;
    } else if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
        QXLOG(1, "Error!!Unsupported bits per pixel=%d\n", lBitsPerPixel);
        msg = QX_MSG_UNSUPPORTED;
        status = QX_STATUS_OUT_OF_RANGE;
    } else if (!encodeLayout(lBitsPerPixel, lChannelSeq, &layout, &channels)) {
        QXLOG(1, "Error!!Wrong channel sequence=%d\n", lChannelSeq);
        msg = QX_MSG_BAD_ARGUMENT;
        status = QX_STATUS_WRONG_VALUE;
    }

    if (msg == QX_MSG_OK) {
        // The file replaces the pixels when it would be written where the kit still reads them:
        // the image's own buffer, or one of stated size that holds the pixels further in (a region
        // of a larger page). Written directly, the file's first bytes would overwrite lines not
        // yet read.
        const uintptr_t out = reinterpret_cast<uintptr_t>(*pJFIF), in = reinterpret_cast<uintptr_t>(pImage);
        const uint64_t pixelBytes = static_cast<uint64_t>(lHeight - 1) * static_cast<uint64_t>(lBytesPerLine) +
                                    ((static_cast<uint64_t>(lBitsPerPixel) * static_cast<uint64_t>(lWidth) + 7) >> 3);
        const bool inPlace = *pJFIF == pImage || (out && ulJFIFCapacity != kIjlCapacityUnknown &&
                                                  out < in + pixelBytes && in < out + ulJFIFCapacity);
        // What the file may take of that buffer: its stated size, else the image's lines.
        const uint64_t inPlaceRoom = ulJFIFCapacity != kIjlCapacityUnknown
                                         ? ulJFIFCapacity
                                         : static_cast<uint64_t>(lHeight) * static_cast<uint64_t>(lBytesPerLine);
        job.pixels = pImage;
        job.width = lWidth;
        job.height = lHeight;
        job.bytesPerLine = lBytesPerLine;
        job.layout = layout;
        job.quality = quality;
        job.subsampling = lBitsPerPixel == 8 ? 0 : subsampling;
        job.xDensity = lXResolution & 0xFFFF;
        job.yDensity = lYResolution & 0xFFFF;
        if (!*pJFIF || inPlace) {
            // The adapter's buffer: sized so that one pass normally suffices, and grown when not.
            int64_t e = ((((quality / 30 + 6) * (static_cast<int64_t>(lWidth) + 15) * channels) >> 3) *
                         (static_cast<int64_t>(lHeight) + 63)) + kMiB;
            if (e < 4 * kMiB) e = 4 * kMiB;
            if (e > 8 * kMiB) e = 8 * kMiB;
            const size_t alloc = static_cast<size_t>(e + kEncodeSpare);
            job.allocate = *pJFIF ? jpgAllocateRetry : jpgAllocateRetryExt;
            job.out = static_cast<uint8_t*>(job.allocate(alloc));
            job.outCapacity = alloc;
            job.grow = true;
            ownBuffer = true;
            if (!job.out) {
                QXLOG(1, "Error!!MSGOut: %d, Allocate size: %u\n", QX_MSG_NO_MEMORY, static_cast<unsigned>(alloc));
                msg = QX_MSG_NO_MEMORY;
                status = QX_STATUS_ALLOC_FAILED;
            }
        } else if (ulJFIFCapacity == kIjlCapacityUnknown) {
            // Never assumed large: a buffer of unknown size cannot be written safely.
            QXLOG(1, "Error!!Output buffer of unknown size.\n");
            msg = QX_MSG_NO_MEMORY;
            status = QX_STATUS_KIT_BUFFER_SMALL;
        } else {
            job.out = *pJFIF;
            job.outCapacity = ulJFIFCapacity;
        }
        if (msg == QX_MSG_OK) {
            const int32_t kit = ijlKitEncode(&job);
            if (kit != kIjlOk) {
                msg = jpgConvertIJLResult(kit, &status);
                QXLOG(1, "Error!!IJL failed: out=%d, status=%d, IJLMsg=%d\n", msg, status, kit);
            } else if (job.outSize < 1 || job.outSize > UINT32_MAX) {
                msg = QX_MSG_ILLEGAL_ID;
                status = QX_STATUS_WRONG_VALUE;
                QXLOG(1, "Error!!Wrong JFIF size=%d\n", static_cast<int32_t>(job.outSize));
            } else if (inPlace) {
                if (job.outSize > inPlaceRoom) {
                    // The file would run past the image it replaces: the image stays untouched.
                    QXLOG(1, "Error!!JFIF size=%u exceeds the image buffer.\n", static_cast<unsigned>(job.outSize));
                    msg = QX_MSG_NO_MEMORY;
                    status = QX_STATUS_KIT_BUFFER_SMALL;
                } else {
                    memcpy(*pJFIF, job.out, static_cast<size_t>(job.outSize));
                    size = job.outSize;
                }
            } else {
                size = job.outSize;
                if (ownBuffer) {
                    *pJFIF = job.out;
                    ownBuffer = false;  // handed over
                }
            }
        }
    }
    if (ownBuffer) qxFree(job.out);
    if (msg != QX_MSG_OK) size = 0;
    if (ulJFIFSize) {
        *ulJFIFSize = static_cast<uint32_t>(size);
        QXLOG(2, "Out: *ulJFIFSize=%ld\n", static_cast<long>(size));
    }
    if (pStatus) {
        *pStatus = status;
        QXLOG(2, "Out: *pStatus=%d\n", status);
    }
    QXLOG(2, "MSGOut: %d\n", msg);
    return msg;
}

namespace {
// One decode call: the kit's state (the id's, or the call's own), the output's geometry and
// the result so far. Steps run while the result is QX_MSG_OK.
struct DecodeCall {
    int32_t msg = QX_MSG_OK, status = QX_STATUS_OK;
    IjlDecoder* decoder = nullptr;
    uint8_t* copy = nullptr;  // the adapter's copy of the JFIF
    IjlImageInfo info{};
    bool kept = false;  // decoder and copy live in the id's slot
    int32_t slotId = 0;
    int32_t bits = 0, width = 0, height = 0, xres = 0, yres = 0;
    int64_t bpl = 0;
    uint8_t* allocated = nullptr;  // the output buffer this call allocated
    bool finished = false;         // the image's last line is decoded

    bool ok() const { return msg == QX_MSG_OK; }
    void failWith(int32_t m, int32_t s) {
        msg = m;
        status = s;
    }
};

// The strip's position and the JFIF a new image needs.
void checkStripArguments(DecodeCall& c, const uint8_t* pJFIF, int32_t lPosY, int32_t lStripLines) {
    if (lPosY < 0 || lStripLines < 0) {
        QXLOG(1, "Error!!Bad value.\n");
        c.failWith(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    } else if (lPosY == 0 && lStripLines == 0 && !pJFIF) {
        QXLOG(1, "Error!!Bad value.\n");
        c.failWith(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER);
    }
}

// A later strip (or a call without JFIF): the kit's state kept under the id.
void resumeKeptImage(DecodeCall& c, uint8_t id) {
    c.slotId = id;
    if (c.slotId == 0 || !gSlots[c.slotId].decoder) {
        QXLOG(1, "Error!!Failure.\n");
        c.failWith(QX_MSG_SEQUENCE, QX_STATUS_NULL_POINTER);
        return;
    }
    c.decoder = gSlots[c.slotId].decoder;
    c.info = gSlots[c.slotId].info;
    c.kept = true;
}

// A new image: the id's old state goes; the JFIF is read from a copy where the caller's bytes
// may not last or may be overwritten; the kit reads the header; strips keep their state under
// a fresh id.
void openNewImage(DecodeCall& c, uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** pImage, uint32_t ulJFIFSize,
                  int32_t lStripLines) {
    releaseId(pbyImageId);
    const uint8_t* data = pJFIF;
    // The output's size is not known before the header is read: any JFIF that may lie inside it
    // is decoded from a copy.
    const uintptr_t in = reinterpret_cast<uintptr_t>(pJFIF);
    const uintptr_t out = pImage ? reinterpret_cast<uintptr_t>(*pImage) : 0;
    const bool jfifInOutput = out && in + ulJFIFSize > out && in < out + static_cast<uintptr_t>(kMaxBuffer);
    if (!pImage || jfifInOutput || lStripLines != 0) {
        // From 1 MiB on in whole MiB: the next page's copy, a little larger or smaller, reuses
        // the freed block (blocks from 1 MiB are kept) instead of faulting fresh memory in.
        constexpr size_t kMiB = size_t(1) << 20;
        size_t alloc = static_cast<size_t>(ulJFIFSize) + 1024;
        if (alloc >= kMiB) alloc = (alloc + kMiB - 1) & ~(kMiB - 1);
        c.copy = static_cast<uint8_t*>(jpgAllocateRetry(alloc));
        if (!c.copy) {
            QXLOG(1, "Error!!Low memory, size=%d\n", static_cast<int32_t>(alloc));
            c.failWith(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            return;
        }
        memcpy(c.copy, pJFIF, ulJFIFSize);
        data = c.copy;
    }
    const int32_t kit = ijlKitDecodeOpen(data, ulJFIFSize, &c.decoder, &c.info);
    if (kit != kIjlOk) {
        c.msg = jpgConvertIJLResult(kit, &c.status);
        QXLOG(1, "Error!!IJL failed: out=%d, status=%d, IJLMsg=%d\n", c.msg, c.status, kit);
    } else if (c.info.channels != 1 && c.info.channels != 3) {
        QXLOG(1, "Error!!Not supported mode: pJpeg->JPGChannels=%d\n", c.info.channels);
        c.failWith(QX_MSG_SEQUENCE, QX_STATUS_ILLEGAL_ID);
    } else if (!pImage || (lStripLines > 0 && lStripLines < c.info.height)) {
        int32_t id = 0;
        if (jpgAssignImageId(&id) < 1) {
            c.msg = jpgConvertResult(-8, &c.status);
            QXLOG(1, "Error!!Failure.\n");
            return;
        }
        c.slotId = id;
        *pbyImageId = static_cast<uint8_t>(id);
        KitSlot& slot = gSlots[c.slotId];
        slot.decoder = c.decoder;
        slot.copy = c.copy;
        slot.info = c.info;
        slot.nextLine = 0;
        slot.damaged = false;
        c.kept = true;
    }
}

// Depth, size, resolution and line pitch of the output.
void describeOutput(DecodeCall& c, int32_t lBytesPerLine, int32_t lRGBChannelSeq) {
    const IjlImageInfo& info = c.info;
    c.width = info.width;
    c.height = info.height;
    c.bits = info.channels == 1 ? 8 : (lRGBChannelSeq == 2 || lRGBChannelSeq == 4 || lRGBChannelSeq == 5) ? 32 : 24;
    if (info.densityUnit == 1) {
        c.xres = info.xDensity;
        c.yres = info.yDensity;
    } else if (info.densityUnit == 2) {
        c.xres = static_cast<int32_t>(info.xDensity * 2.54 + 0.5);
        c.yres = static_cast<int32_t>(info.yDensity * 2.54 + 0.5);
    }
    const int64_t minimum = (static_cast<int64_t>(c.width) * c.bits + 7) >> 3;
    c.bpl = lBytesPerLine == 0 ? minimum : lBytesPerLine;
    if (c.bpl < minimum) {
        QXLOG(1, "Error!!Wrong bytes per line: lBytesPerLine=%d\n", lBytesPerLine);
        c.failWith(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    }
}

// The lines this call decodes from lPosY: the whole image from its top, or the next strip
// (a multiple of 16 lines but the last); 0 when refused.
int32_t callLines(DecodeCall& c, int32_t lPosY, int32_t lStripLines) {
    const bool whole = lStripLines == 0 || lStripLines >= c.height;
    const int32_t expected = c.kept ? gSlots[c.slotId].nextLine : 0;
    bool fits;
    int32_t lines;
    if (whole) {
        fits = lPosY == 0 && expected == 0;
        lines = c.height;
    } else {
        lines = lPosY + static_cast<int64_t>(lStripLines) >= c.height ? c.height - lPosY : lStripLines;
        fits = lPosY == expected && (lPosY + lines >= c.height || lStripLines % 16 == 0);
    }
    if (fits) return lines;
    QXLOG(1, "Error!!Wrong Jpeg decoding lines: lPosY=%d, lStripLines=%d\n", lPosY, lStripLines);
    c.failWith(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    return 0;
}

// A caller without a buffer gets one of (lines + 16) lines, zeroed. Packed 8- or 24-bit lines
// with no pad are written whole by a call that succeeds (one that does not write them all fails
// and frees the buffer), so only the 16 lines below them are cleared; any other form, whose pads
// or fourth bytes the decode leaves, is cleared whole.
void allocateOutput(DecodeCall& c, uint8_t** pImage, int32_t lines) {
    if (*pImage) return;
    const int64_t alloc = (static_cast<int64_t>(lines) + 16) * c.bpl;
    if (alloc <= kMaxBuffer) c.allocated = static_cast<uint8_t*>(jpgAllocateRetryExt(static_cast<size_t>(alloc)));
    if (!c.allocated) {
        QXLOG(1, "Error!!Memory allocated failed, size=%u\n", static_cast<unsigned>(alloc));
        c.failWith(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        return;
    }
    const bool writtenWhole = c.bits != 32 && c.bpl == static_cast<int64_t>(c.width) * (c.bits / 8);
    const int64_t from = writtenWhole ? static_cast<int64_t>(lines) * c.bpl : 0;
    memset(c.allocated + from, 0, static_cast<size_t>(alloc - from));
    *pImage = c.allocated;
}

// Decoded and repaired a few bands at a time, while the lines are still in the cache; the
// chunks are whole repair bands, so the bands count from the buffer's first line as one.
void decodeAndRepair(DecodeCall& c, uint8_t* buffer, int32_t lines, int32_t* warnings) {
    for (int32_t done = 0; c.ok() && done < lines; done += kDecodeChunk) {
        const int32_t n = lines - done < kDecodeChunk ? lines - done : kDecodeChunk;
        uint8_t* chunk = buffer + static_cast<int64_t>(done) * c.bpl;
        const int32_t kit = ijlKitDecodeLines(c.decoder, chunk, c.bpl, n, warnings);
        if (kit != kIjlOk) {
            c.msg = jpgConvertIJLResult(kit, &c.status);
            QXLOG(1, "Error!!IJL failed: out=%d, status=%d, IJLMsg=%d\n", c.msg, c.status, kit);
            return;
        }
        int32_t repair = 0;
        c.msg = jpgCompensateIJLOutput(c.info.subsampling, chunk, chunk, c.info.channels * 8, c.width, n,
                                       static_cast<int32_t>(c.bpl), static_cast<int32_t>(c.bpl), &repair);
        c.status = repair;
    }
}

// The decoded lines in the asked channel order; damage met (now or in an earlier strip of the
// image) is a warning status on a success.
void finishLines(DecodeCall& c, uint8_t* buffer, int32_t lines, int32_t lRGBChannelSeq, int32_t warnings) {
    if (warnings > 0) QXLOG(1, "Jpeg data interrupted: IJLMsg=%d\n", -21);
    if (c.info.channels == 3 && lRGBChannelSeq != 0 && lRGBChannelSeq != 1) {
        int32_t pos[4];
        if (jpgChannelPositions(c.bits / 8, lRGBChannelSeq, pos) < 1)
            c.failWith(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        else
            reorderLines(buffer, c.bpl, c.width, lines, pos, c.bits / 8);
    }
    // Damaged data was decoded anyway: a warning, not a failure.
    if (c.kept && warnings > 0) gSlots[c.slotId].damaged = true;
    if (c.ok() && (warnings > 0 || (c.kept && gSlots[c.slotId].damaged))) c.status = QX_STATUS_WRONG_VALUE;
}

// This call's lines into *pImage, from lPosY on.
void decodeCallLines(DecodeCall& c, uint8_t** pImage, int32_t lPosY, int32_t lStripLines, int32_t lRGBChannelSeq) {
    const int32_t lines = callLines(c, lPosY, lStripLines);
    if (c.ok()) allocateOutput(c, pImage, lines);
    if (!c.ok()) return;
    int32_t warnings = 0;
    decodeAndRepair(c, *pImage, lines, &warnings);
    if (c.ok()) finishLines(c, *pImage, lines, lRGBChannelSeq, warnings);
    if (!c.ok()) return;
    c.finished = lPosY + lines >= c.height;
    if (c.kept) gSlots[c.slotId].nextLine = lPosY + lines;
}

// What the call does not keep goes: a buffer allocated for a failed call, the id's state once
// its image is finished or failed, the call's own kit state.
void releaseCall(DecodeCall& c, uint8_t* pbyImageId, uint8_t** pImage) {
    if (!c.ok() && c.allocated) {
        FreeMemory(c.allocated);
        *pImage = nullptr;
    }
    if (c.kept && (c.finished || !c.ok())) {
        releaseId(pbyImageId);
        *pbyImageId = 0;
    } else if (!c.ok() && *pbyImageId && !c.kept) {
        releaseId(pbyImageId);
    }
    if (!c.kept) {
        ijlKitDecodeClose(c.decoder);
        GlobalFreeMemory(c.copy);
    }
}
}  // namespace

int32_t jpgDecoderIJL(uint8_t* pbyImageId, int32_t nThreads, const uint8_t* pJFIF, uint8_t** pImage,
                      uint32_t ulJFIFSize, int32_t lBytesPerLine, int32_t lPosY, int32_t lStripLines,
                      int32_t lRGBChannelSeq, int32_t* plBitsPerPixel, int32_t* plWidth, int32_t* plHeight,
                      int32_t* plBytesPerLine, int32_t* plXResolution, int32_t* plYResolution, int32_t* pStatus) {
    (void)nThreads;
    QXLOG(2, "In\n");
    QXLOG(2, "In: pbyImageId=%p, Value=%d\n", static_cast<void*>(pbyImageId), pbyImageId ? *pbyImageId : -1);
    QXLOG(2, "In: nThreads=%d\n", 1);
    QXLOG(2, "In: pJFIF=%p, pImage=%p, ulJFIFSize=%u\n", static_cast<const void*>(pJFIF),
          static_cast<void*>(pImage), ulJFIFSize);
    QXLOG(2, "In: lBytesPerLine=%d, lPosY=%d, lStripLines=%d\n", lBytesPerLine, lPosY, lStripLines);
    QXLOG(2, "In: lRGBChannelSeq=%d\n", lRGBChannelSeq);

    if (!pStatus || !pbyImageId) {
        QXLOG(1, "Error!!Bad value.\n");
        QXLOG(2, "MSGOut: %d\n", QX_MSG_BAD_ARGUMENT);
        return fail(QX_MSG_BAD_ARGUMENT, QX_STATUS_NULL_POINTER, pStatus);
    }
    if (*pbyImageId > kJpgMaxImageId) {
        // A byte above the table names no decode; refused before it indexes anything.
        QXLOG(1, "Error!!Failure.\n");
        QXLOG(2, "MSGOut: %d\n", QX_MSG_SEQUENCE);
        return fail(QX_MSG_SEQUENCE, QX_STATUS_NULL_POINTER, pStatus);
    }
    DecodeCall c;
    checkStripArguments(c, pJFIF, lPosY, lStripLines);
    if (c.ok()) {
        // A kept id's image goes on; JFIF data at the top starts a new one.
        if (lPosY != 0 || !pJFIF) resumeKeptImage(c, *pbyImageId);
        else openNewImage(c, pbyImageId, pJFIF, pImage, ulJFIFSize, lStripLines);
    }
    if (c.ok()) describeOutput(c, lBytesPerLine, lRGBChannelSeq);
    if (c.ok() && pImage) {
        if (lPosY < c.height) decodeCallLines(c, pImage, lPosY, lStripLines, lRGBChannelSeq);
        else c.finished = true;  // nothing left below lPosY
    }
    releaseCall(c, pbyImageId, pImage);

    if (plBitsPerPixel) *plBitsPerPixel = c.bits;
    if (plWidth) *plWidth = c.width;
    if (plHeight) *plHeight = c.height;
    if (plBytesPerLine) *plBytesPerLine = static_cast<int32_t>(c.bpl);
    if (plXResolution) *plXResolution = c.xres;
    if (plYResolution) *plYResolution = c.yres;
    *pStatus = c.status;
    QXLOG(2, "Out: bits=%d, width=%d, height=%d, bytesPerLine=%d, xres=%d, yres=%d\n", c.bits, c.width, c.height,
          static_cast<int32_t>(c.bpl), c.xres, c.yres);
    QXLOG(2, "Out: *pStatus=%d\n", c.status);
    QXLOG(2, "MSGOut: %d\n", c.msg);
    return c.msg;
}
