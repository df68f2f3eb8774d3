// The strip store: the strips of one page kept in a crop slot between input and output calls.
// JPEG strips are merged into one JFIF per node (EOI -> RST, DRI inserted, SOF0 height patched);
// RAW strips are kept as lines, or collected in a line buffer and compressed as it fills.
#include <algorithm>
#include <cstring>
#include <string>

#include "Interface.h"
#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGQXJpegCrop.h"
#include "quorvix.h"

namespace {
constexpr char kQxUnit[] = "JPGQXJpegCrop";
// Extra bytes each node buffer gets beyond nMemorySize; capacity checks never count them, so small
// writes past the tracked capacity stay inside the allocation.
constexpr int32_t kNodeSlack = 1024;
// Largest line count of a node and of a line buffer: a multiple of 16 (4095 × 16) that still fits
// the 16-bit SOF0 height field patched by storeJpeg.
constexpr int32_t kMaxNodeLines = 65520;
// Byte cap for a node's tracked size, leaving room so the size plus slack and small additions stay
// within int32.
constexpr int64_t kMaxNodeBytes = INT32_MAX - 4 * kNodeSlack;
// SOF0 and SOS of an input strip must lie within this many leading bytes.
constexpr uint32_t kHeaderWindow = 2048;

// Big-endian 16-bit values, as JPEG segment lengths and fields are stored.
uint32_t be16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
void putBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The segments that decide how the entropy data decodes (tables, frame without its height, scan
// header), so that strips from another encoder or another setting never share a node.
std::string decodingHeader(const uint8_t* data, const JpgStripLayout& l) {
    // DRI and APPn segments are left out of the key, so a node whose DRI was inserted or patched
    // still compares equal to a new strip from the same encoder setting.
    std::string key;
    int64_t pos = 2;
    // Walks segment by segment from just after SOI up to the first entropy byte, trusting the
    // lengths that jpgQXScanStrip already checked.
    while (pos + 4 <= l.sosEnd) {
        const uint8_t m = data[pos + 1];
        const int64_t end = pos + 2 + be16(data + pos + 2);
        if (m == 0xC0 || m == 0xC4 || m == 0xDB || m == 0xDA) {
            std::string seg(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(end - pos));
            // Offsets 5 and 6 of the SOF0 segment hold the image height, so strips of different
            // heights give the same key.
            if (m == 0xC0) seg[5] = seg[6] = 0;
            key += seg;
        }
        pos = end;
    }
    return key;
}

// Counts only lines already stored in nodes; lines waiting in the line buffer are not included.
int64_t totalLines(const JPGCropInfo* slot) { return slot->nImageHeight; }

// The pixel form and size of what a slot holds.
void describeSlot(JPGCropInfo* slot, int32_t bits, int32_t seq, int32_t width, int32_t widthStep, int32_t xres,
                  int32_t yres) {
    // Bytes per pixel: 8 bits give 1, 24 give 3, 32 give 4.
    slot->nChannels = bits / 8;
    slot->nDepth = 8;
    slot->nChannelSeq = seq;
    slot->nResolutionX = xres;
    slot->nResolutionY = yres;
    slot->nImageWidth = width;
    slot->nImageWidthStep = widthStep;
}

// Walks pNext to the tail; null when the slot holds no node.
JpgImage* lastNode(JPGCropInfo* slot) {
    JpgImage* n = slot->pFirst;
    while (n && n->pNext) n = n->pNext;
    return n;
}

using Outcome = JpgResult;

void freeNodes(JpgImage* node) {
    while (node) {
        JpgImage* next = node->pNext;
        qxFree(node->pMemory);
        qxFree(node);
        node = next;
    }
}

// The request that JpegEncoder compresses RAW lines of the line buffer or of a node with.
NiRecord encodeRequest(int32_t bits, int32_t seq, int32_t width, int32_t lines, int32_t bytesPerLine, int32_t xres,
                       int32_t yres, int32_t lIsJpegOut, uint8_t quality) {
    NiRecord ni{};
    ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
    // When lIsJpegOut is 0 the requested quality is ignored and 30 is used.
    const uint8_t q = lIsJpegOut ? quality : 30;
    int32_t code = QX_COLOR_GRAY;
    if (bits == 8) {
        ni.InImage.SamplePerPixel = 1;
        ni.OutImage.Gray.Compression = QX_COMPRESSION_JPEG;
        ni.OutImage.Gray.JPEGQuality = q;
    } else {
        // Channel sequences 2 and 5 are four-sample layouts; any other color sequence is read as
        // three-sample RGB, and 8 bits is one-sample gray.
        code = seq == 2 ? QX_COLOR_RGBX : seq == 5 ? QX_COLOR_XRGB : QX_COLOR_RGB;
        ni.InImage.SamplePerPixel = static_cast<uint8_t>(seq == 2 || seq == 5 ? 4 : 3);
        ni.OutImage.Color.Compression = QX_COMPRESSION_JPEG;
        ni.OutImage.Color.JPEGQuality = q;
    }
    ni.InImage.ScanMode = static_cast<uint8_t>(code);
    ni.OutImage.OutMode = static_cast<uint16_t>(code);
    ni.InImage.Pixel = width;
    ni.InImage.Line = lines;
    ni.InImage.BytesPerLine = bytesPerLine;
    ni.InImage.XRes = static_cast<uint16_t>(xres);
    ni.InImage.YRes = static_cast<uint16_t>(yres);
    return ni;
}

// Compresses `lines` RAW lines and stores the JFIF in the slot as a JPEG strip.
Outcome compressAndStore(uint8_t* pbyId, int32_t rear, int32_t compact, int32_t jpegOut, uint8_t quality,
                         const uint8_t* lines, int32_t count, int32_t bits, int32_t seq, int32_t width, int32_t bpl,
                         int32_t xres, int32_t yres, bool finishing) {
    Outcome o;
    NiRecord ni = encodeRequest(bits, seq, width, count, bpl, xres, yres, jpegOut, quality);
    uint8_t* jfif = nullptr;
    uint32_t size = 0;
    // The encoder returns a JFIF buffer that is freed at the end whatever the outcome.
    o.msg = qxJpegEncoder(const_cast<uint8_t*>(lines), &jfif, &ni, &size, &o.status);
    if (o.failed() || size == 0) {
        QXLOG(1, "Error!!Jpeg encoder failed: Out=%d, Status=%d\n", o.msg, o.status);
        // A zero-length result that the encoder reported as success becomes an illegal-id failure,
        // so an empty strip is never stored.
        if (!o.failed()) o.set(QX_MSG_ILLEGAL_ID, QX_STATUS_ILLEGAL_ID);
    } else {
        // The JFIF goes back through jpgQXSetInput as a JPEG strip, so it is scanned and merged by
        // storeJpeg like any other. When finishing, compact mode is forced to 1, which sets
        // bJpegOut if this strip starts the slot.
        o.msg = jpgQXSetInput(pbyId, rear, 1, jpegOut != 0, finishing ? 1 : compact, jpegOut, quality, jfif, size,
                              ni.InImage.BitsPerPixel, bits == 8 ? 0 : 1, ni.OutImage.ImageWidth,
                              ni.OutImage.ImageHeight, bpl, xres, yres, &o.status);
        if (o.failed()) QXLOG(1, "Error!!Input failed: Out=%d, Status=%d\n", o.msg, o.status);
    }
    FreeMemory(jfif);
    return o;
}

// Copies RAW lines into the slot's line buffer, compressing it each time it is full.
Outcome fillLineBuffer(uint8_t* pbyId, JPGCropInfo* slot, int32_t rear, int32_t compact, int32_t jpegOut,
                       uint8_t quality, const uint8_t* src, int32_t bits, int32_t seq, int32_t width, int32_t height,
                       int32_t widthStep, int32_t xres, int32_t yres) {
    Outcome o;
    // Packed pixel bytes per line, for example 24 bits × 2000 pixels = 6000; padding beyond this
    // in widthStep is not copied.
    const int64_t lineBytes = (static_cast<int64_t>(bits) * width + 7) / 8;
    int32_t done = 0;
    // Whole buffers' worth of lines straight from the caller's strip: the same strips, no copy.
    if (!slot->pLineBuffer || slot->nBufferedLines == 0) {
        const int32_t capacity = jpgQXLineBufferCapacity(width);
        // The first input of an empty slot records its form here, because later code reads the
        // slot's resolution and form.
        if (!slot->pLineBuffer && !slot->pFirst) describeSlot(slot, bits, seq, width, widthStep, xres, yres);
        // Width 2000 gives a capacity of 2096: a 5000-line strip compresses two chunks (4192
        // lines) straight from the source, and the remaining 808 lines fall through to the buffer.
        for (; height - done >= capacity; done += capacity) {
            o = compressAndStore(pbyId, rear, compact, jpegOut, quality, src + static_cast<int64_t>(done) * widthStep,
                                 capacity, bits, seq, width, widthStep, xres, yres, false);
            if (o.failed()) return o;
        }
        // The whole strip was consumed. The form is recorded so the mismatch check in
        // jpgQXSetInput can test later strips. An existing empty buffer keeps its own line length,
        // because its lines are laid out at that step.
        if (done == height) {
            slot->nBufferChannels = bits / 8;
            slot->nBufferChannelSeq = seq;
            slot->nBufferWidth = width;
            if (!slot->pLineBuffer) slot->nBufferWidthStep = widthStep;
            return o;
        }
    }
    if (!slot->pLineBuffer) {
        const int32_t capacity = jpgQXLineBufferCapacity(width);
        // Capacity plus 16 lines at the caller's line length; a size above kMaxNodeBytes is
        // reported as an allocation failure without trying.
        const uint64_t bytes = static_cast<uint64_t>(capacity + 16) * static_cast<uint64_t>(widthStep);
        slot->pLineBuffer = bytes <= static_cast<uint64_t>(kMaxNodeBytes) ? static_cast<uint8_t*>(qxAlloc(bytes)) : nullptr;
        if (!slot->pLineBuffer) {
            QXLOG(1, "Low memory. Size = %llu.\n", static_cast<unsigned long long>(bytes));
            o.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
            return o;
        }
        QXLOG(4, "AllocateMemory. pPtr=%p, Size=%llu.\n", static_cast<void*>(slot->pLineBuffer),
              static_cast<unsigned long long>(bytes));
        slot->nBufferCapacity = capacity;
        slot->nBufferedLines = 0;
        slot->nBufferChannels = bits / 8;
        slot->nBufferChannelSeq = seq;
        slot->nBufferWidth = width;
        slot->nBufferWidthStep = widthStep;
    }
    // Every later strip's lines are copied at the buffer's own line length, not at the caller's.
    const int32_t L = slot->nBufferWidthStep;
    while (done < height) {
        // Takes as many lines as the strip has left or the buffer has room for, whichever is
        // smaller.
        const int32_t take = std::min(height - done, slot->nBufferCapacity - slot->nBufferedLines);
        for (int32_t k = 0; k < take; ++k)
            memcpy(slot->pLineBuffer + static_cast<int64_t>(slot->nBufferedLines + k) * L,
                   src + static_cast<int64_t>(done + k) * widthStep, static_cast<size_t>(lineBytes));
        slot->nBufferedLines += take;
        done += take;
        if (slot->nBufferedLines == slot->nBufferCapacity) {
            const int32_t count = slot->nBufferedLines;
            slot->nBufferedLines = 0;
            o = compressAndStore(pbyId, rear, compact, jpegOut, quality, slot->pLineBuffer, count,
                                 slot->nBufferChannels * 8, slot->nBufferChannelSeq, slot->nBufferWidth, L,
                                 slot->nResolutionX, slot->nResolutionY, false);
            if (o.failed()) return o;
        }
    }
    return o;
}

// Converts the RAW nodes of a slot into JPEG strips (the last short chunk into the line buffer),
// keeping the slot and its id.
Outcome recompact(uint8_t* pbyId, JPGCropInfo* slot, int32_t rear, int32_t compact, int32_t jpegOut, uint8_t quality) {
    Outcome o;
    // A copy of the slot fields is taken before clearing them, because the form and line length of
    // the RAW nodes are read from it below.
    JPGCropInfo old = *slot;
    JpgImage* nodes = slot->pFirst;
    // The list is detached and the slot's JPEG flags cleared, so the first compressed strip enters
    // jpgQXSetInput as the first strip of an empty slot and starts a fresh JPEG node.
    slot->pFirst = nullptr;
    slot->nImageHeight = 0;
    slot->nImageStripNum = 0;
    slot->bIsJpeg = slot->bJpegOut = 0;
    const int32_t capacity = jpgQXLineBufferCapacity(old.nImageWidth);
    const int32_t bits = old.nChannels * 8;
    for (JpgImage* node = nodes; node && !o.failed();) {
        // A node without memory or lines, or a slot line length below 1, stops the conversion with
        // a sequence error.
        if (!node->pMemory || node->nLines < 1 || old.nImageWidthStep < 1) {
            QXLOG(1, "Error!!Illegal input parameters.\n");
            o.set(QX_MSG_SEQUENCE, QX_STATUS_EMPTY_STRIP);
            break;
        }
        for (int32_t y = 0; y < node->nLines && !o.failed(); y += capacity) {
            const int32_t count = std::min(capacity, node->nLines - y);
            const uint8_t* lines = node->pMemory + static_cast<int64_t>(y) * old.nImageWidthStep;
            // Only the short tail of the last node goes to the line buffer, so the next RAW strips
            // continue filling it. With capacity 2096, a last node of 3000 lines compresses 2096
            // lines and buffers 904; short chunks of earlier nodes are compressed as they are.
            if (!node->pNext && count < capacity)
                o = fillLineBuffer(pbyId, slot, rear, compact, jpegOut, quality, lines, bits, old.nChannelSeq,
                                   old.nImageWidth, count, old.nImageWidthStep, old.nResolutionX, old.nResolutionY);
            else
                o = compressAndStore(pbyId, rear, compact, jpegOut, quality, lines, count, bits, old.nChannelSeq,
                                     old.nImageWidth, old.nImageWidthStep, old.nResolutionX, old.nResolutionY, false);
        }
        JpgImage* next = node->pNext;
        qxFree(node->pMemory);
        qxFree(node);
        node = next;
        // The detached list can no longer be reached from the slot, so the nodes not yet converted
        // are freed here on failure.
        if (o.failed()) freeNodes(next);
    }
    // nBufferWidth is still 0 when no chunk went through the buffer, for example 4192 lines at
    // capacity 2096.
    if (!o.failed() && !slot->nBufferWidth) {
        // Every chunk became JPEG: later RAW lines must still have the old form.
        slot->nBufferChannels = old.nChannels;
        slot->nBufferChannelSeq = old.nChannelSeq;
        slot->nBufferWidth = old.nImageWidth;
        slot->nBufferWidthStep = old.nImageWidthStep;
    }
    return o;
}

// Stores one JFIF strip into the slot's last node or a new one.
Outcome storeJpeg(JPGCropInfo* slot, uint8_t id, const uint8_t* src, uint32_t size, const JpgStripLayout& l,
                  int32_t height, int32_t mcuCount, int32_t segments) {
    Outcome o;
    QXLOG(3, "Check if need to create a new image...\n");
    JpgImage* last = lastNode(slot);
    // A strip keeps its own restart intervals when it already has several segments or when its MCU
    // count does not fit the 16-bit DRI interval.
    const bool ownIntervals = segments > 1 || mcuCount < 1 || mcuCount > 65535;
    if (last && !last->bClosed) {
        // A strip taller than the node's average strip, or one that would push the node past 65520
        // lines, cannot join it.
        if ((last->nStrips > 0 && height > last->nLines / last->nStrips) ||
            static_cast<int64_t>(last->nLines) + height > kMaxNodeLines)
            last->bClosed = 1;
        else if (decodingHeader(last->pMemory, [&] {
                     // The node's header is scanned again with a window 6 bytes wider, to allow
                     // for the DRI segment that may have been inserted when the node was created.
                     JpgStripLayout nl{};
                     jpgQXScanStrip(last->pMemory, static_cast<uint64_t>(last->nImageSize), kHeaderWindow + 6, &nl);
                     return nl;
                 }()) != decodingHeader(src, l))
            last->bClosed = 1;
    }
    const bool fresh = !last || last->bClosed || ownIntervals;
    // When a new node starts, the previous tail is closed so no later strip is appended to it.
    if (last && fresh) last->bClosed = 1;
    const int64_t entropy = l.entropyEnd - l.sosEnd;
    JpgImage* node = last;
    if (fresh) {
        // The 64 spare bytes cover the 6-byte DRI that may be inserted and the appended EOI; the
        // size is capped at kMaxNodeBytes.
        node = jpgQXCreateImage(id, static_cast<int32_t>(std::min<int64_t>(size + 64, kMaxNodeBytes)));
    } else if (!jpgQXDoJpegResize(node, static_cast<int32_t>(entropy + 2))) {
        node = nullptr;
    }
    if (!node) {
        QXLOG(1, "Low memory. Size = %u.\n", size + 64);
        o.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        return o;
    }
    uint8_t* m = node->pMemory;
    if (fresh) {
        int64_t at = 0;
        // The source has no DRI, so one is inserted just before the SOS header. SOF0 comes before
        // SOS, so the saved height offset does not move.
        if (l.driPos < 0) {
            memcpy(m, src, static_cast<size_t>(l.sosStart));
            at = l.sosStart;
            if (!ownIntervals) {
                // Marker FFDD, length 4, then the interval as a big-endian 16-bit value.
                const uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<uint8_t>(mcuCount >> 8),
                                        static_cast<uint8_t>(mcuCount)};
                memcpy(m + at, dri, sizeof dri);
                at += sizeof dri;
            }
            memcpy(m + at, src + l.sosStart, static_cast<size_t>(l.sosEnd - l.sosStart));
            at += l.sosEnd - l.sosStart;
        } else {
            // The source already has a DRI: everything through the SOS header is copied unchanged
            // and only the interval field is overwritten.
            memcpy(m, src, static_cast<size_t>(l.sosEnd));
            at = l.sosEnd;
            // Every strip of a node is one restart interval of the first strip's MCUs.
            if (!ownIntervals) putBe16(m + l.driPos, static_cast<uint32_t>(mcuCount));
        }
        node->nImageSize = static_cast<int32_t>(at);
        // The SOF0 height offset is kept so each appended strip can patch the node's total line
        // count.
        node->nHeightPos = static_cast<int32_t>(l.heightPos);
        slot->nImageStripNum += 1;
    } else {
        // The D9 of the node's last EOI becomes a restart marker cycling through D0 to D7: joining
        // the second strip writes D0, the third D1, and the tenth D0 again.
        m[node->nImageSize - 1] = static_cast<uint8_t>(0xD0 + ((node->nStrips - 1) % 8));
    }
    memcpy(m + node->nImageSize, src + l.sosEnd, static_cast<size_t>(entropy));
    node->nImageSize += static_cast<int32_t>(entropy);
    m[node->nImageSize++] = 0xFF;
    m[node->nImageSize++] = 0xD9;
    // The first strip's height becomes the node's strip height, which later strips are compared
    // with.
    if (node->nLines == 0) node->nStripLines = height;
    node->nLines += height;
    // The SOF0 height is set to the node's running total, for example 4192 after two 2096-line
    // strips.
    putBe16(m + node->nHeightPos, static_cast<uint32_t>(node->nLines));
    node->nStrips += 1;
    // A strip that is not whole MCU rows, brings restart intervals of its own or is shorter than
    // the node's strips ends the node.
    if (ownIntervals || height % l.mcuHeight != 0 || height < node->nStripLines) node->bClosed = 1;
    // The slot height counts every stored line, across all nodes.
    slot->nImageHeight += height;
    return o;
}

Outcome storeRaw(JPGCropInfo* slot, uint8_t id, const uint8_t* src, int32_t bits, int32_t width, int32_t height,
                 int32_t widthStep) {
    Outcome o;
    // Node lines are laid out at the slot's line length, not the caller's, so every line of the
    // node has the same stride.
    const int64_t need = static_cast<int64_t>(slot->nImageWidthStep) * height;
    JpgImage* last = lastNode(slot);
    // The tail closes when the strip is taller than its average strip, or when adding it would
    // exceed the line cap or the byte cap.
    if (last && !last->bClosed &&
        ((last->nStrips > 0 && height > last->nLines / last->nStrips) ||
         static_cast<int64_t>(last->nLines) + height > kMaxNodeLines || last->nImageSize + need > kMaxNodeBytes))
        last->bClosed = 1;
    const bool fresh = !last || last->bClosed;
    JpgImage* node = nullptr;
    // A strip larger than kMaxNodeBytes on its own is reported as an allocation failure.
    if (need <= kMaxNodeBytes)
        node = fresh ? jpgQXCreateImage(id, static_cast<int32_t>(need))
                     : (jpgQXDoJpegResize(last, static_cast<int32_t>(need)) ? last : nullptr);
    if (!node) {
        QXLOG(1, "Low memory. Size = %lld.\n", static_cast<long long>(need));
        o.set(QX_MSG_NO_MEMORY, QX_STATUS_ALLOC_FAILED);
        return o;
    }
    if (fresh) slot->nImageStripNum += 1;
    else if (node->nStrips > 0 && height != node->nLines / node->nStrips) node->bClosed = 1;
    const int64_t lineBytes = (static_cast<int64_t>(bits) * width + 7) / 8;
    // Only the packed bytes of each source line are copied, into the next free lines of the node.
    for (int32_t k = 0; k < height; ++k)
        memcpy(node->pMemory + node->nImageSize + static_cast<int64_t>(k) * slot->nImageWidthStep,
               src + static_cast<int64_t>(k) * widthStep, static_cast<size_t>(lineBytes));
    node->nImageSize += static_cast<int32_t>(need);
    if (node->nLines == 0) node->nStripLines = height;
    node->nLines += height;
    node->nStrips += 1;
    slot->nImageHeight += height;
    return o;
}
}  // namespace

int32_t jpgQXLineBufferCapacity(int32_t width) {
    // Number of 8-pixel block columns, at least 1.
    const int32_t blocks = std::max(1, (width + 7) / 8);
    // Lines whose 8×8 blocks across total at most 65535. Width 2000 gives 250 blocks and 8 × 262 =
    // 2096 lines; width 100 gives 40328, cut to 40320; width 8 is capped at 65520; a very wide
    // page drops to the minimum of 16.
    const int32_t c = 8 * (65535 / blocks);
    // Whole 16-line MCU rows, so strips join without a seam; a JPEG strip stays a valid height.
    return std::max(16, std::min(c, kMaxNodeLines) / 16 * 16);
}

bool jpgQXScanStrip(const uint8_t* data, uint64_t size, uint64_t window, JpgStripLayout* l) {
    *l = JpgStripLayout{-1, -1, -1, -1, static_cast<int64_t>(size), 8};
    const int64_t limit = static_cast<int64_t>(std::min(size, window));
    // Fewer than 4 bytes, or no SOI at the start, fails at once.
    if (limit < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    int64_t pos = 2;
    while (pos + 4 <= limit) {
        // Anything but a marker where a segment should start fails; a run of FF fill bytes is
        // skipped one byte at a time.
        if (data[pos] != 0xFF) return false;
        const uint8_t m = data[pos + 1];
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        const int64_t end = pos + 2 + be16(data + pos + 2);
        // A segment that runs past the window, or whose length is below 2, fails the scan.
        if (end > limit || end < pos + 4) return false;
        if (m == 0xC0 && end - pos >= 10) {
            // The height sits after the marker, the length and the precision byte; the component
            // count is at +9, and each 3-byte component spec has its sampling byte at +11+3k,
            // whose low nibble is the vertical factor.
            l->heightPos = pos + 5;
            const int32_t comps = data[pos + 9];
            int32_t vmax = 1;
            for (int32_t k = 0; k < comps && pos + 11 + 3 * k < end; ++k)
                vmax = std::max<int32_t>(vmax, data[pos + 11 + 3 * k] & 15);
            // A single component gives an MCU height of 8; otherwise it is 8 times the largest
            // vertical factor, so a luma factor of 2 gives 16.
            l->mcuHeight = comps == 1 ? 8 : 8 * vmax;
        } else if (m == 0xDD && end - pos >= 6) {
            // The DRI interval field follows the marker and the length.
            l->driPos = pos + 4;
        } else if (m == 0xDA) {
            l->sosStart = pos;
            // The scan stops at the first SOS, so segments after it are never read.
            l->sosEnd = end;
            break;
        }
        pos = end;
    }
    // Both SOF0 and SOS are required; a DRI is optional.
    if (l->heightPos < 0 || l->sosStart < 0) return false;
    // The entropy data ends at the last EOI; restart markers inside it are part of it.
    for (int64_t i = static_cast<int64_t>(size) - 2; i >= l->sosEnd; --i)
        if (data[i] == 0xFF && data[i + 1] == 0xD9) {
            // Without any EOI after the SOS header, the entropy data runs to the end of the
            // buffer.
            l->entropyEnd = i;
            break;
        }
    return true;
}

JpgImage* jpgQXCreateImage(uint8_t byJPGImageId, int32_t nImageSize) {
    QXLOG(6, "In: byJPGImageId=%d, nImageSize=%d, pImage=%p\n", byJPGImageId, nImageSize, nullptr);
    JPGCropInfo* slot = jpgQXSlot(byJPGImageId);
    // The node can only be created for a busy slot and a size of at least 1.
    if (!slot || nImageSize < 1) return nullptr;
    JpgImage* node = static_cast<JpgImage*>(qxAlloc(sizeof(JpgImage)));
    if (!node) {
        QXLOG(1, "Jpeg low memory. Size = %zu.\n", sizeof(JpgImage));
        return nullptr;
    }
    // The node starts zeroed: no lines, no strips, not closed, no next node.
    memset(node, 0, sizeof *node);
    node->pMemory = static_cast<uint8_t*>(qxAlloc(static_cast<size_t>(nImageSize) + kNodeSlack));
    if (!node->pMemory) {
        qxFree(node);
        QXLOG(1, "Low memory. Size = %d.\n", nImageSize + kNodeSlack);
        return nullptr;
    }
    QXLOG(7, "AllocateMemory. pPtr->pMemory=%p, Size=%d.\n", static_cast<void*>(node->pMemory), nImageSize + kNodeSlack);
    // The tracked capacity excludes kNodeSlack.
    node->nMemorySize = nImageSize;
    JpgImage* last = lastNode(slot);
    (last ? last->pNext : slot->pFirst) = node;
    QXLOG(6, "Out pPtr=%p.\n", static_cast<void*>(node));
    return node;
}

bool jpgQXDoJpegResize(JpgImage* pImage, int32_t nAddSize) {
    QXLOG(6, "In: pImage=%p, nAddSize=%d\n", static_cast<void*>(pImage), nAddSize);
    if (!pImage || nAddSize < 0) {
        QXLOG(6, "Wrong parameters or input.\n");
        return false;
    }
    // A used size above the capacity means the node is inconsistent, so nothing is changed.
    if (pImage->nImageSize > pImage->nMemorySize) {
        QXLOG(1, "Wrong size. nImageSize=%d, nMemorySize=%d\n", pImage->nImageSize, pImage->nMemorySize);
        return false;
    }
    if (pImage->nMemorySize - pImage->nImageSize >= nAddSize && nAddSize > 0) return true;
    const int64_t need = static_cast<int64_t>(pImage->nImageSize) + nAddSize;
    // Geometric growth keeps appending linear in the node's size.
    const int64_t grown = std::min<int64_t>(std::max<int64_t>(need, pImage->nMemorySize + pImage->nMemorySize / 2),
                                            kMaxNodeBytes);
    // If even the exact need exceeds the cap, the call returns false and the node is unchanged.
    if (need > grown) return false;
    uint8_t* memory = static_cast<uint8_t*>(qxAlloc(static_cast<size_t>(grown) + kNodeSlack));
    // On allocation failure the node keeps its old buffer and contents.
    if (!memory) {
        QXLOG(1, "Memory allocated failed, use the original buffer.\n");
        return false;
    }
    // Only the used bytes are carried over to the new buffer.
    memcpy(memory, pImage->pMemory, static_cast<size_t>(pImage->nImageSize));
    qxFree(pImage->pMemory);
    pImage->pMemory = memory;
    pImage->nMemorySize = static_cast<int32_t>(grown);
    QXLOG(7, "Allocate Memory. pImage->pMemory=%p, Size=%lld.\n", static_cast<void*>(memory),
          static_cast<long long>(grown + kNodeSlack));
    QXLOG(6, "Out=%d.\n", 1);
    return true;
}

int32_t jpgQXSetInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpeg, int32_t lDoDirectJpegOut,
                      int32_t lIsCompactMode, int32_t lIsJpegOut, uint8_t byJpegQuality, const uint8_t* pSrc,
                      uint32_t ulSrcJFIFSize, int32_t lBitsPerPixel, int32_t channelSeq, int32_t lWidth,
                      int32_t lHeight, int32_t lWidthStep, int32_t lResolutionX, int32_t lResolutionY,
                      int32_t* pStatus) {
    QXLOG(3, "In: pbyId=%p, lIsRearSide=%d, lIsJpeg=%d\n", static_cast<void*>(pbyId), lIsRearSide, lIsJpeg);
    QXLOG(3, "In: lDoDirectJpegOut=%d, lIsCompactMode=%d\n", lDoDirectJpegOut, lIsCompactMode);
    QXLOG(3, "In: lIsJpegOut=%d, byJpegQuality=%d\n", lIsJpegOut, byJpegQuality);
    QXLOG(3, "In: pSrc=%p, ulSrcJFIFSize=%u\n", static_cast<const void*>(pSrc), ulSrcJFIFSize);
    QXLOG(3, "In: lBitsPerPixel=%d, lWidth=%d, lHeight=%d, lWidthStep=%d\n", lBitsPerPixel, lWidth, lHeight, lWidthStep);
    QXLOG(3, "In: lResolutionX=%d, lResolutionY=%d\n", lResolutionX, lResolutionY);
    Outcome o;
    // Only an id of a busy slot gives a record; otherwise the call returns without touching any
    // slot.
    JPGCropInfo* slot = pbyId ? jpgQXSlot(*pbyId) : nullptr;
    if (!slot) {
        // No slot of this caller's: nothing is touched.
        if (!pbyId) QXLOG(1, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void*>(pbyId));
        else QXLOG(1, "Error!!Illegal image Id: byId=%d\n", *pbyId);
        if (pStatus) *pStatus = QX_STATUS_ILLEGAL_ID;
        return QX_MSG_ILLEGAL_ID;
    }
    const uint8_t id = *pbyId;
    JpgStripLayout layout{};
    int32_t mcuCount = 0, segments = 0, interval = 0;
    if (!pSrc) {
        QXLOG(1, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%u\n", static_cast<const void*>(pSrc), ulSrcJFIFSize);
        o.set(QX_MSG_BUFFERS, QX_STATUS_BUFFER_MISSING);
    } else if (lIsJpeg) {
        // A JFIF under 256 bytes is rejected before it is parsed.
        if (ulSrcJFIFSize < 256) {
            QXLOG(1, "Error!!Illegal input buffer: pSrc=%p, ulSrcJFIFSize=%u\n", static_cast<const void*>(pSrc),
                  ulSrcJFIFSize);
            o.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        } else {
            // Bits per pixel, size and resolution read from the JFIF replace the values the caller
            // passed.
            o.msg = jpgGetJFIFImageInfo(pSrc, ulSrcJFIFSize, &lBitsPerPixel, &lWidth, &lHeight, &lResolutionX,
                                        &lResolutionY, &mcuCount, &segments, &interval, &o.status);
            if (o.failed()) QXLOG(1, "Error!! Out=%d, Status=%d\n", o.msg, o.status);
            // For JPEG input the line length is the packed one, for example 24 bits × 2000 = 6000.
            lWidthStep = static_cast<int32_t>(static_cast<int64_t>(lBitsPerPixel) * lWidth / 8);
            channelSeq = lBitsPerPixel == 8 ? 0 : 1;
            if (o.failed()) {
            } else if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
                QXLOG(1, "Error!!Bad value: BitsPerPixel=%d\n", lBitsPerPixel);
                o.set(QX_MSG_UNSUPPORTED, QX_STATUS_BITS_UNSUPPORTED);
            } else if (lWidth < 1 || lHeight < 1 || lResolutionX < 0 || lResolutionY < 0) {
                // A resolution of 0 is a file that states none (APP0 units 0, or no APP0).
                QXLOG(1, "Error!!Illegal input parameters.\n");
                o.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
            } else {
                QXLOG(3, "Detect tag of JFIF\n");
                if (!jpgQXScanStrip(pSrc, ulSrcJFIFSize, kHeaderWindow, &layout)) {
                    QXLOG(1, "Error!!Unsupport Jpeg image format.\n");
                    o.set(QX_MSG_UNSUPPORTED, QX_STATUS_WRONG_VALUE);
                } else if (slot->pFirst && (!slot->bIsJpeg || lWidth != slot->nImageWidth ||
                                            lBitsPerPixel / 8 != slot->nChannels)) {
                    // Strips of another form cannot share the slot's output.
                    QXLOG(1, "Error!!Illegal input parameters.\n");
                    o.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
                }
            }
        }
    } else if ((lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) ||
               ((channelSeq == 2 || channelSeq == 5) && lBitsPerPixel != 32)) {
        // Four-byte channel orders need four-byte pixels.
        QXLOG(1, "Error!!Bad value: BitsPerPixel=0x%d\n", lBitsPerPixel);
        o.set(QX_MSG_UNSUPPORTED, QX_STATUS_BITS_UNSUPPORTED);
    } else if (lWidth < 1 || lHeight < 1 || lResolutionX < 1 || lResolutionY < 1 ||
               static_cast<int64_t>(lWidthStep) < static_cast<int64_t>(lBitsPerPixel) * lWidth / 8 ||
               static_cast<uint32_t>(channelSeq) > 5) {
        QXLOG(1, "Error!!Illegal input parameters.\n");
        o.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
    } else {
        // A later RAW strip must have the form of the lines already kept: its lines are copied
        // at the kept line length.
        bool mismatch = false;
        // The recorded buffer form is checked when there is one. Otherwise the slot's own form is
        // checked, and a JPEG slot compares only the width and whether the strip is gray or color.
        if (slot->nBufferWidth)
            mismatch = lWidth != slot->nBufferWidth || lBitsPerPixel / 8 != slot->nBufferChannels ||
                       channelSeq != slot->nBufferChannelSeq;
        else if (slot->pFirst)
            mismatch = lWidth != slot->nImageWidth || (lBitsPerPixel == 8) != (slot->nChannels == 1) ||
                       (!slot->bIsJpeg && (lBitsPerPixel / 8 != slot->nChannels || channelSeq != slot->nChannelSeq));
        if (mismatch) {
            QXLOG(1, "Error!!Illegal input parameters.\n");
            o.set(QX_MSG_BAD_ARGUMENT, QX_STATUS_WRONG_VALUE);
        }
    }
    bool done = false;
    if (!o.failed() && !lIsJpeg) {
        // RAW route: once lines are buffered or compressed, every RAW strip follows them.
        const bool toBuffer = slot->bIsJpeg || slot->pLineBuffer;
        // Lines over vertical resolution reaching 32: with a resolution of 300, 9000 stored lines
        // plus a 600-line strip give 9600 / 300 = 32, which takes the buffered route.
        const bool longPage = (static_cast<double>(totalLines(slot)) + lHeight) / lResolutionY >= 32.0;
        // RAW nodes already stored are converted first, so all of the slot's lines end up as JPEG
        // strips in order.
        if (!toBuffer && (lIsCompactMode || longPage) && slot->pFirst)
            o = recompact(pbyId, slot, lIsRearSide, lIsCompactMode, lIsJpegOut, byJpegQuality);
        if (!o.failed() && (toBuffer || lIsCompactMode || longPage)) {
            o = fillLineBuffer(pbyId, slot, lIsRearSide, lIsCompactMode, lIsJpegOut, byJpegQuality, pSrc, lBitsPerPixel,
                               channelSeq, lWidth, lHeight, lWidthStep, lResolutionX, lResolutionY);
            done = true;
        }
    }
    if (!o.failed() && !done) {
        // The first stored strip defines the slot's form and clears its counters and output
        // window.
        if (!slot->pFirst) {
            slot->bIsJpeg = lIsJpeg ? 1 : 0;
            slot->bJpegOut = (lDoDirectJpegOut || (lIsCompactMode && lIsJpeg)) ? 1 : 0;
            describeSlot(slot, lBitsPerPixel, channelSeq, lWidth, lWidthStep, lResolutionX, lResolutionY);
            slot->nImageHeight = slot->nImageStripNum = 0;
            slot->nTop = slot->nLeft = slot->nRight = slot->nBottom = 0;
            slot->nOutWidth = slot->nOutHeight = slot->nOutWidthStep = slot->nNowPosOfImage = 0;
        }
        o = lIsJpeg ? storeJpeg(slot, id, pSrc, ulSrcJFIFSize, layout, lHeight, mcuCount, segments)
                    : storeRaw(slot, id, pSrc, lBitsPerPixel, lWidth, lHeight, lWidthStep);
    }
    if (o.failed()) {
        QXLOG(1, "Reset JpegCrop: IsRearSide=%d, msg=%d, lStatus=%d\n", lIsRearSide, o.msg, o.status);
        // Any failure frees the whole slot and zeroes the caller's id byte, so a new id must be
        // taken before input continues.
        jpgQXReset(pbyId, 0);
    }
    QXLOG(3, "Out: msg=%d, lStatus=%d\n", o.msg, o.status);
    if (pStatus) *pStatus = o.status;
    return o.msg;
}

int32_t jpgQXFinishInput(uint8_t* pbyId, int32_t lIsRearSide, int32_t lIsJpegOut, uint8_t byJpegQuality,
                         int32_t* pStatus) {
    QXLOG(3, "In: pbyId=%p, lIsRearSide=%d\n", static_cast<void*>(pbyId), lIsRearSide);
    QXLOG(3, "In: lIsJpegOut=%d, byJpegQuality=%d\n", lIsJpegOut, byJpegQuality);
    JPGCropInfo* slot = pbyId ? jpgQXSlot(*pbyId) : nullptr;
    if (!slot) {
        if (!pbyId) QXLOG(1, "Error!!Illegal image Id: pbyId=%p\n", static_cast<void*>(pbyId));
        else QXLOG(1, "Error!!Illegal image Id: byId=%d\n", *pbyId);
        if (pStatus) *pStatus = QX_STATUS_ILLEGAL_ID;
        return QX_MSG_ILLEGAL_ID;
    }
    Outcome o;
    // Lines left waiting in the buffer become one last, possibly short, JPEG strip.
    if (slot->pLineBuffer && slot->nBufferedLines > 0) {
        const int32_t count = slot->nBufferedLines;
        slot->nBufferedLines = 0;
        // Compact mode 1 and finishing are passed, so this strip is stored as JPEG like the
        // earlier buffered ones.
        o = compressAndStore(pbyId, lIsRearSide, 1, lIsJpegOut, byJpegQuality, slot->pLineBuffer, count,
                             slot->nBufferChannels * 8, slot->nBufferChannelSeq, slot->nBufferWidth,
                             slot->nBufferWidthStep, slot->nResolutionX, slot->nResolutionY, true);
    }
    if (o.failed()) {
        QXLOG(1, "Reset JpegCrop: IsRearSide=%d, msg=%d, lStatus=%d\n", lIsRearSide, o.msg, o.status);
        jpgQXReset(pbyId, 0);
    } else {
        // The buffer is freed only after a successful flush; the recorded buffer form fields are
        // kept.
        qxFree(slot->pLineBuffer);
        slot->pLineBuffer = nullptr;
        slot->nBufferedLines = slot->nBufferCapacity = 0;
    }
    QXLOG(3, "Out: msg=%d, lStatus=%d\n", o.msg, o.status);
    if (pStatus) *pStatus = o.status;
    return o.msg;
}
