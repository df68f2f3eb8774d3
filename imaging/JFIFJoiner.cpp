/*
 * Joins JPEG pieces into one buffer behind kJfifHeaderRoom reserved bytes, and on the final call
 * writes a header backwards into that room so that it ends where the data begins. jfifJoinWrite
 * checks the record, allocates or grows the buffer, and sends a first headered piece through
 * takeFirstHeaderedPiece. That function keeps most header segments and records where the SOF
 * height and DRI interval landed. Later headered pieces give only their entropy data, through
 * laterStripData. appendPiece turns the previous trailing FF D9 into a restart marker or drops it,
 * then ends the output with FF D9. finish patches those positions or builds a whole header, and
 * the JPGJFIF record carries all state between calls.
 */
#include "JFIFJoiner.h"

#include <cstring>

#include "JPGCommon.h"
#include "JPGInfoSettings.h"

namespace {
constexpr char kQxUnit[] = "JPGInfoSettings";
constexpr char kWriteName[] = "jpgJFIFWrite";
constexpr char kDriName[] = "jpgJFIFGetDRI";
constexpr int64_t kMiB = 1 << 20;
// Capacities are sized in 64 bits and held to this cap (record sizes are 32-bit); a buffer that
// needs more is refused.
constexpr int64_t kMaxCapacity = 2048 * kMiB - kMiB;
// A capacity above the cap becomes the cap, so a 3072 MiB request gives 2047 MiB; a later check
// against the real need refuses it.
int64_t capped(int64_t capacity) { return capacity > kMaxCapacity ? kMaxCapacity : capacity; }

// Library log lines in the name of the library's joiner functions; the driver's policy logs nothing.
#define JLOG(policy, fn, n, fmt, ...)                                         \
    do {                                                                      \
        if ((policy).log) QXLOG_AT(n, kQxUnit, __LINE__, fn, fmt, ##__VA_ARGS__); \
    } while (0)

// Only the low 16 bits are written, high byte first: 70000 (0x11170) writes 0x11, 0x70.
void putBE16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}
int32_t getBE16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Sampling index 0..3 (1x1, 2x1, 1x2, 2x2) of a record's code; -1 when not a code.
int32_t samplingIndex(int32_t code, const JfifJoinPolicy& policy) {
    // With samplingStep 16, code 32 gives index 2 (1x2). Code 20 is not a step multiple and code
    // 64 would be index 4, so both give -1.
    if (code < 0 || code % policy.samplingStep != 0) return -1;
    const int32_t index = code / policy.samplingStep;
    return index <= 3 ? index : -1;
}
// Indexed by samplingIndex. Each byte holds the JPEG horizontal factor in its high nibble and the
// vertical factor in its low nibble, so 0x21 is 2x1.
constexpr uint8_t kSamplingByte[4] = {0x11, 0x21, 0x12, 0x22};

// The first buffer's capacity for a first piece of `length` bytes.
int64_t firstCapacity(const JPGJFIF* r, int32_t length) {
    // An empty first call reserves a flat 6 MiB.
    if (length <= 0) return 6 * kMiB + (length > 0 ? length : 0);
    // Heights under 32 lines are sized as 2048 lines, so a small or unknown height still gets
    // room.
    const int64_t lines = r->lHeight >= 32 ? r->lHeight : 2048;
    const int64_t blocks = ((static_cast<int64_t>(r->lWidth) + 7) >> 3) * ((lines + 7) >> 3);
    // The factor grows by one per 135000 8x8 blocks. Width 4000 and height 3000 give 500*375 =
    // 187500 blocks and factor 2, so the capacity is 2*length + 2 MiB, never under 4 MiB. An
    // unknown width uses factor 8.
    const int64_t factor = r->lWidth <= 0 ? 8 : blocks / 135000 + 1;
    const int64_t capacity = factor * length + 2 * kMiB;
    return capped(capacity < 4 * kMiB ? 4 * kMiB : capacity);
}

// Length of the marker segment at p (FF code), or -1 when it does not lie inside [p, end).
int64_t segmentLength(const uint8_t* p, const uint8_t* end) {
    // The length field counts itself but not the FF code, so FF DB 00 43 gives 2 + 67 = 69 bytes.
    // A field under 2, or a segment running past end, gives -1.
    if (end - p < 4) return -1;
    const int64_t total = 2 + getBE16(p + 2);
    return total > end - p || total < 4 ? -1 : total;
}

// The end of a strip's entropy data starting at `from`: right behind an FF D9 searched in the
// piece's last 256 bytes but never in front of `from` (first or last one found), or the piece's end.
// Header tables can hold FF D9, so the search stays behind the SOS.
const uint8_t* stripEnd(const uint8_t* from, const uint8_t* end, bool last) {
    // The window shrinks to the last 256 bytes only when that lies wholly behind from, so the
    // search never reaches back into the SOS or header tables. With last false the first FF D9 in
    // the window is taken, otherwise the last; the result points past the marker, so the marker is
    // kept.
    if (end - from > 256) from = end - 256;
    const uint8_t* found = nullptr;
    for (const uint8_t* p = from; p + 1 < end; ++p)
        if (p[0] == 0xFF && p[1] == 0xD9) {
            found = p;
            if (!last) break;
        }
    return found ? found + 2 : end;
}

struct Sof {
    int32_t bits, width, height, samplingByte;
};
// seg points at the FF C0 code. Byte 4 is the sample precision, 5..6 the height, 7..8 the width, 9
// the component count and 11 the first component's sampling byte. bits is precision times
// components, so 8 x 3 gives 24; a segment too short for byte 11 counts as 1x1.
bool readSof(const uint8_t* seg, int64_t length, Sof* sof) {
    if (length < 10) return false;
    const int32_t components = seg[9];
    sof->bits = seg[4] * components;
    sof->height = getBE16(seg + 5);
    sof->width = getBE16(seg + 7);
    sof->samplingByte = components >= 1 && length >= 12 ? seg[11] : 0x11;
    return true;
}

// No capacity check is made here: jfifJoinWrite makes room for the whole piece plus two bytes
// before anything is appended.
void appendBytes(JPGJFIF* r, const uint8_t* src, int64_t n) {
    if (n <= 0) return;
    memcpy(r->pJFIF + r->lJFIFSize, src, static_cast<size_t>(n));
    r->lJFIFSize += static_cast<int32_t>(n);
}

// The first piece with a header: its segments from after the SOI, less APP0, APP1 and COM.
void takeFirstHeaderedPiece(JPGJFIF* r, const uint8_t* data, int32_t length, const JfifJoinPolicy& policy) {
    r->lHasHeader = 1;
    // The SOI is skipped because finish writes its own.
    const uint8_t* begin = data + 2;
    const uint8_t* pieceEnd = data + length;
    // Markers are looked for only in the first 1020 bytes behind the SOI, while segment lengths
    // are checked against the whole piece.
    const uint8_t* walkEnd = pieceEnd - begin > 1020 ? begin + 1020 : pieceEnd;
    const uint8_t* cursor = begin;       // bytes before it are copied or dropped
    const uint8_t* scanData = nullptr;   // behind the SOS that ended the walk
    bool sofSeen = false;
    const uint8_t* p = begin;
    while (p + 1 < walkEnd) {
        if (p[0] != 0xFF) {
            ++p;
            continue;
        }
        const uint8_t code = p[1];
        // Stuffed FF 00 and fill FF bytes are stepped over one byte at a time.
        if (code == 0x00 || code == 0xFF) {
            ++p;
            continue;
        }
        const int64_t seg = segmentLength(p, pieceEnd);
        // An SOS ends the walk only after an SOF0, unless the policy says otherwise. When its
        // length runs past the piece, the scan data is taken to start right after its two marker
        // bytes.
        if (code == 0xDA && (sofSeen || policy.walkEndsAtFirstSos)) {
            scanData = seg < 0 ? p + 2 : p + seg;
            break;
        }
        if (seg < 0) break;  // a segment running past the piece ends the walk
        // Segments go out lazily: the bytes since cursor (the previous kept segment and any stray
        // bytes) are appended now, so lJFIFSize is p's output offset below.
        appendBytes(r, cursor, p - cursor);
        cursor = p;
        // APP0, APP1 and COM are dropped by moving cursor past them; finish writes its own APP0
        // and COM.
        if (code == 0xE0 || code == 0xE1 || code == 0xFE) {
            cursor = p + seg;
        } else if (code == 0xC0) {
            Sof sof;
            if (readSof(p, seg, &sof)) {
                sofSeen = true;
                r->lBitsPerPixel = sof.bits;
                // 8 bits means greyscale with sampling 0. For 24 bits, an unknown sampling byte
                // leaves lSampling as it was.
                if (sof.bits == 8) {
                    r->lSampling = 0;
                } else if (sof.bits == 24) {
                    for (int32_t i = 0; i < 4; ++i)
                        if (kSamplingByte[i] == sof.samplingByte) r->lSampling = i * policy.samplingStep;
                }
                r->lWidth = sof.width;
                r->lStripLines = sof.height;
                // With a restart interval the record's height is left for later strips and finish
                // to settle.
                if (r->lRestartInterval == 0) r->lHeight = sof.height;
                // +5 is this SOF's height field in the output, and +4 below is the DRI's interval
                // field; finish patches both.
                r->lSOFHeightPos = r->lJFIFSize + 5;
            }
        } else if (code == 0xDD && seg >= 6) {
            r->lDRIPos = r->lJFIFSize + 4;
        }
        p += seg;
    }
    // Without a scan found the piece is kept whole.
    const uint8_t* end = scanData ? stripEnd(scanData, pieceEnd, false) : pieceEnd;
    appendBytes(r, cursor, end - cursor);
}

// A later complete strip: only its entropy-coded data, behind its SOS segment.
bool laterStripData(JPGJFIF* r, const uint8_t* data, int32_t length, const JfifJoinPolicy& policy,
                    const uint8_t** from, const uint8_t** to) {
    // Returns false when a segment runs past the piece or no SOS is found; jfifJoinWrite then
    // appends nothing of it.
    const uint8_t* end = data + length;
    const uint8_t* p = data + 2;
    while (p + 1 < end) {
        if (p[0] != 0xFF || p[1] == 0x00 || p[1] == 0xFF) {
            ++p;
            continue;
        }
        const int64_t seg = segmentLength(p, end);
        if (seg < 0) return false;
        if (p[1] == 0xC0 && policy.laterSofRaisesHeight) {
            Sof sof;
            if (readSof(p, seg, &sof)) {
                // The height is the strips already counted times the first strip's lines, plus
                // this SOF's height: two strips of 16 lines and an SOF of 8 give 40. It only
                // rises, and stops at 65535.
                const int64_t h = static_cast<int64_t>(r->lStripCount) * r->lStripLines + sof.height;
                if (h > r->lHeight) r->lHeight = static_cast<int32_t>(h > 65535 ? 65535 : h);
            }
        }
        if (p[1] == 0xDA) {
            *from = p + seg;
            *to = stripEnd(p + seg, end, true);
            return true;
        }
        p += seg;
    }
    return false;
}

// Before a piece: the trailing end marker becomes the next restart marker, or goes.
void closePrevious(JPGJFIF* r) {
    // With three strips counted and a restart interval, FF D9 becomes FF D2 ((3 - 1) & 7), cycling
    // through D0..D7. Otherwise the two bytes are removed so the pieces run on.
    uint8_t* out = r->pJFIF;
    if (r->lJFIFSize > 2 && out[r->lJFIFSize - 2] == 0xFF && out[r->lJFIFSize - 1] == 0xD9) {
        if (r->lStripCount > 0 && r->lRestartInterval != 0)
            out[r->lJFIFSize - 1] = static_cast<uint8_t>(0xD0 + ((r->lStripCount - 1) & 7));
        else
            r->lJFIFSize -= 2;
    }
}

// After a piece of `n` bytes that now ends the output: an end marker unless it ended with one.
void closePiece(JPGJFIF* r, int64_t n) {
    // A one-byte piece can complete an end marker split across two pieces.
    const uint8_t* tail = r->pJFIF + r->lJFIFSize;
    // Looking two bytes back needs both bytes to be this piece's, or to lie past the header room.
    // A lone D9 after a previous piece's FF then counts as an end marker and gets no second one.
    const bool room = n >= 2 || (n == 1 && r->lJFIFSize - 2 >= kJfifHeaderRoom);
    if (!(room && tail[-2] == 0xFF && tail[-1] == 0xD9)) {
        r->pJFIF[r->lJFIFSize++] = 0xFF;
        r->pJFIF[r->lJFIFSize++] = 0xD9;
    }
    // Pieces are counted only under a restart interval. closePrevious numbers restart markers from
    // this count, and finish needs more than one to place a DRI.
    if (r->lRestartInterval != 0) ++r->lStripCount;
}

void appendPiece(JPGJFIF* r, const uint8_t* from, const uint8_t* to) {
    // An empty range neither touches the end marker nor counts as a strip.
    if (to <= from) return;
    closePrevious(r);
    appendBytes(r, from, to - from);
    closePiece(r, to - from);
}

// Header segment writers; each returns the bytes written at p.
int32_t putApp0(uint8_t* p, const JPGJFIF* r) {
    // 18 bytes: the marker, length 16, the JFIF identifier and its fixed bytes, then the two
    // densities from the record, with no thumbnail.
    static const uint8_t head[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00, 0x01};
    memcpy(p, head, sizeof(head));
    putBE16(p + 12, r->lXResolution);
    putBE16(p + 14, r->lYResolution);
    p[16] = p[17] = 0;
    return 18;
}
int32_t putCom(uint8_t* p, const JfifJoinPolicy& policy) {
    p[0] = 0xFF;
    p[1] = 0xFE;
    // The length field counts itself and the banner text.
    putBE16(p + 2, policy.bannerLength + 2);
    memcpy(p + 4, policy.banner, static_cast<size_t>(policy.bannerLength));
    return policy.bannerLength + 4;
}
int32_t putDri(uint8_t* p, int32_t interval) {
    p[0] = 0xFF;
    p[1] = 0xDD;
    putBE16(p + 2, 4);
    putBE16(p + 4, interval);
    return 6;
}
// The natural-order table is written in the order kZigzag gives, with 8-bit precision: 69 bytes in
// all.
int32_t putDqt(uint8_t* p, int32_t id, const uint8_t* natural) {
    p[0] = 0xFF;
    p[1] = 0xDB;
    putBE16(p + 2, 67);
    p[4] = static_cast<uint8_t>(id);
    for (int k = 0; k < 64; ++k) p[5 + k] = natural[kZigzag[k]];
    return 69;
}
// classId carries the class in its high nibble and the table id in its low nibble. A table of 12
// symbols takes 21 + 12 = 33 bytes.
int32_t putDht(uint8_t* p, int32_t classId, const JPGStdHuffDefinition& t) {
    p[0] = 0xFF;
    p[1] = 0xC4;
    putBE16(p + 2, 2 + 1 + 16 + t.symbolCount);
    p[4] = static_cast<uint8_t>(classId);
    memcpy(p + 5, t.counts, 16);
    memcpy(p + 21, t.symbols, static_cast<size_t>(t.symbolCount));
    return 21 + t.symbolCount;
}

// Restart interval for the final call; false when the call must end with *rc (no header).
bool settleInterval(JPGJFIF* r, const JfifJoinPolicy& policy, int32_t* rc) {
    // Without strip lines nothing can be computed, so the interval stays as stated.
    if (r->lStripLines <= 0) return true;
    int32_t count = 0;
    const int32_t dri = jfifJoinGetDri(r->lSampling, r->lBitsPerPixel, r->lWidth, r->lStripLines, &count, policy);
    // On success a zero count leaves lRestartInterval as it was.
    if (dri == 1) {
        if (count > 0) r->lRestartInterval = count;
        return true;
    }
    // -1 asks for a computed interval; with none computed no header can be written, so the error
    // is returned.
    if (r->lRestartInterval < 0) {
        *rc = dri;
        return false;
    }
    *rc = dri;  // a stated interval is kept; the failure is still reported
    return true;
}

int32_t finish(JPGJFIF* r, const JfifJoinPolicy& policy) {
    JLOG(policy, kWriteName, 4, "Write JFIF header...\n");
    // A final call before any data has no header room to write into.
    if (r->lJFIFSize < kJfifHeaderRoom) {
        JLOG(policy, kWriteName, 1, "Error!!Wrong calling sequence.\n");
        return policy.rcSequence;
    }
    int32_t rc = 1;
    uint8_t header[kJfifHeaderRoom];
    int32_t n = 0;
    int64_t size = r->lJFIFSize;
    if (r->lHasHeader) {
        // Patch positions are used only where they lie inside the data.
        const auto inData = [&](int32_t pos) { return pos >= kJfifHeaderRoom && pos + 2 <= size; };
        if (!inData(r->lSOFHeightPos)) r->lSOFHeightPos = 0;
        if (!inData(r->lDRIPos)) r->lDRIPos = 0;
        if (r->lHeight > 0 && r->lSOFHeightPos > 0) putBE16(r->pJFIF + r->lSOFHeightPos, r->lHeight);
        bool placeDri = false;
        // A DRI matters only when more than one strip was counted under a restart interval.
        if (r->lRestartInterval != 0 && r->lStripCount > 1) {
            const int32_t storedInterval = r->lDRIPos > 0 ? getBE16(r->pJFIF + r->lDRIPos) : 0;
            // "Compute it" over a stored interval keeps the stored one (never writes -1 there).
            if (storedInterval != 0 && r->lRestartInterval < 0) r->lRestartInterval = storedInterval;
            // With no stored interval, one is computed or the call ends with the error.
            if (storedInterval == 0 && !settleInterval(r, policy, &rc)) return rc;
            // A stored DRI segment is patched in place; otherwise a new one goes into the header.
            if (r->lDRIPos > 0) {
                if (r->lRestartInterval > 0) putBE16(r->pJFIF + r->lDRIPos, r->lRestartInterval);
            } else {
                placeDri = r->lRestartInterval > 0;
            }
        }
        // This case needs only SOI, APP0, COM and perhaps DRI, because the kept tables, SOF and
        // SOS already follow in the data.
        header[n++] = 0xFF;
        header[n++] = 0xD8;
        n += putApp0(header + n, r);
        n += putCom(header + n, policy);
        if (placeDri) n += putDri(header + n, r->lRestartInterval);
    } else if (r->lBitsPerPixel == 1 && policy.jbigForOneBit) {
        // A trailing FF D9 is dropped, and the 20-byte header carries width and height big-endian
        // at bytes 4..11.
        if (size >= kJfifHeaderRoom + 2 && r->pJFIF[size - 2] == 0xFF && r->pJFIF[size - 1] == 0xD9) size -= 2;
        memset(header, 0, 20);
        header[2] = 1;
        const int32_t w = r->lWidth, h = r->lHeight;
        const uint8_t be[8] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                               uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
        memcpy(header + 4, be, 8);
        header[15] = 128;
        header[16] = 16;
        header[19] = 0x40;
        n = 20;
    } else if (r->lBitsPerPixel == 8 || r->lBitsPerPixel == 24) {
        const bool colour = r->lBitsPerPixel == 24;
        const int32_t s = colour ? samplingIndex(r->lSampling, policy) : 0;
        // A luminance table and a known sampling are required here, since no tables came with the
        // data.
        if (!r->pLumaQuantTable || s < 0) {
            JLOG(policy, kWriteName, 1, "Error!!Wrong parameters.\n");
            return policy.rcBadParameter;
        }
        if (r->lRestartInterval != 0 && !settleInterval(r, policy, &rc)) return rc;
        header[n++] = 0xFF;
        header[n++] = 0xD8;
        n += putApp0(header + n, r);
        n += putCom(header + n, policy);
        const bool chroma = colour && r->pChromaQuantTable;
        if (chroma && policy.chromaTableFirst) n += putDqt(header + n, 1, r->pChromaQuantTable);
        n += putDqt(header + n, 0, r->pLumaQuantTable);
        if (chroma && !policy.chromaTableFirst) n += putDqt(header + n, 1, r->pChromaQuantTable);
        uint8_t* sof = header + n;
        sof[0] = 0xFF;
        sof[1] = 0xC0;
        // The segment length is 8 plus 3 per component: 17 for three components, 11 for one.
        putBE16(sof + 2, colour ? 17 : 11);
        sof[4] = 8;
        putBE16(sof + 5, r->lHeight);
        putBE16(sof + 7, r->lWidth);
        if (colour) {
            // Without a chrominance table the chrominance components use table 0, never a
            // table the file does not define.
            const uint8_t ct = chroma ? 1 : 0;
            // Component 1 takes the luma sampling and table 0; components 2 and 3 are 1x1.
            const uint8_t comps[10] = {3, 1, kSamplingByte[s], 0, 2, 0x11, ct, 3, 0x11, ct};
            memcpy(sof + 9, comps, 10);
            n += 19;
        } else {
            const uint8_t comps[4] = {1, 1, 0x11, 0};
            memcpy(sof + 9, comps, 4);
            n += 13;
        }
        // Huffman tables 0 serve luminance and tables 1 chrominance; greyscale writes only tables
        // 0.
        n += putDht(header + n, 0x00, kStdDcHuff[0]);
        n += putDht(header + n, 0x10, kStdAcHuff[0]);
        if (colour) {
            n += putDht(header + n, 0x01, kStdDcHuff[1]);
            n += putDht(header + n, 0x11, kStdAcHuff[1]);
        }
        if (r->lRestartInterval > 0) n += putDri(header + n, r->lRestartInterval);
        // The colour SOS maps component 1 to tables 0/0 and components 2 and 3 to tables 1/1, over
        // the full spectral range 0..63.
        static const uint8_t sosColour[14] = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
        static const uint8_t sosGrey[10] = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0};
        memcpy(header + n, colour ? sosColour : sosGrey, colour ? 14 : 10);
        n += colour ? 14 : 10;
    } else {
        JLOG(policy, kWriteName, 1, "Error!!Wrong parameters.\n");
        return policy.rcBadParameter;
    }
    // The header is placed so that it ends at kJfifHeaderRoom, right against the data.
    uint8_t* start = r->pJFIF + kJfifHeaderRoom - n;
    memcpy(start, header, static_cast<size_t>(n));
    // Data from 1024 to 5000 with a 600-byte header gives 5000 - 1024 + 600 = 4576 bytes.
    r->lJFIFSize = static_cast<int32_t>(size - kJfifHeaderRoom + n);
    // An owned buffer keeps pBuffer for release and only moves pJFIF. In a caller's buffer the
    // result is slid back to its start.
    if (r->pBuffer)
        r->pJFIF = start;
    else
        memmove(r->pJFIF, start, static_cast<size_t>(r->lJFIFSize));
    return rc;
}

uint8_t* allocateBuffer(int64_t capacity, const JfifJoinPolicy& policy) {
    // Sizes outside 1..kMaxCapacity are refused without calling the policy's allocator, and every
    // failure is logged.
    uint8_t* buffer = capacity > 0 && capacity <= kMaxCapacity
                          ? static_cast<uint8_t*>(policy.allocate(static_cast<size_t>(capacity)))
                          : nullptr;
    if (!buffer)
        JLOG(policy, kWriteName, 1, "Error!!MSGOut: %d, Allocate size: %d\n", policy.rcNoMemory,
             static_cast<int32_t>(capacity));
    return buffer;
}

}  // namespace

int32_t jfifJoinGetDri(int32_t sampling, int32_t bits, int32_t width, int32_t stripLines, int32_t* count,
                       const JfifJoinPolicy& policy) {
    // count is zeroed first, so any refusal leaves 0.
    if (count) *count = 0;
    if (bits == 1) {
        JLOG(policy, kDriName, 1, "Error!!Wrong parameters.\n");
        return policy.rcDriOneBit;
    }
    if ((bits != 8 && bits != 24) || width < 1 || stripLines < 1 || !count ||
        (policy.driLinesMultipleOf16 && stripLines % 16 != 0)) {
        JLOG(policy, kDriName, 1, "Error!!Wrong parameters.\n");
        return policy.rcDriBad;
    }
    int32_t mcuW = 8, mcuH = 8;
    if (bits == 24) {
        const int32_t s = samplingIndex(sampling, policy);
        if (s < 0) return policy.rcDriBad;
        // Index 1 (2x1) widens the MCU to 16, index 2 (1x2) makes it 16 high, and index 3 (2x2)
        // does both; greyscale stays 8x8.
        mcuW = (s == 1 || s == 3) ? 16 : 8;
        mcuH = (s == 2 || s == 3) ? 16 : 8;
    }
    if (!policy.driLinesMultipleOf16 && stripLines % mcuH != 0) return policy.rcDriBad;
    // Width 1000 and 64 lines at 2x2 give 1015/16 = 63 MCUs across times 4 rows, which is 252.
    const int64_t across = (static_cast<int64_t>(width) + mcuW - 1) / mcuW;
    const int64_t rows = policy.driRoundRowsUp ? (stripLines + mcuH - 1) / mcuH : stripLines / mcuH;
    const int64_t n = across * rows;
    *count = static_cast<int32_t>(n);
    if (n > 65535) {
        JLOG(policy, kDriName, 1, "Error!!Wrong parameters.\n");
        return policy.rcDriTooMany;
    }
    return 1;
}

int32_t jfifJoinWrite(JPGJFIF* r, const uint8_t* data, int32_t length, int32_t final,
                      const JfifJoinPolicy& policy) {
    // Width and height must fit the 16-bit SOF fields. Height 0 is allowed and may come from the
    // SOF.
    if (!r || final < 0 || r->lWidth < policy.minWidth || r->lWidth > 65535 || r->lHeight < 0 ||
        r->lHeight > 65535) {
        JLOG(policy, kWriteName, 1, "Error!!Wrong parameters.\n");
        return policy.rcBadParameter;
    }
    if (r->lRestartInterval < -1 || r->lRestartInterval > 65535) {
        JLOG(policy, kWriteName, 1, "Error!!Wrong parameters.\n");
        return policy.rcInterval;
    }
    // Null data, or a length of zero or less, is an empty piece, which still lets a final call
    // finish.
    const int32_t piece = data && length > 0 ? length : 0;
    // Without any buffer, one is allocated and owned. A caller may instead supply pJFIF and
    // lBufferSize, which are never grown.
    if (!r->pBuffer && !r->pJFIF) {
        const int64_t capacity = firstCapacity(r, piece);
        uint8_t* buffer = allocateBuffer(capacity, policy);
        if (!buffer) return policy.rcNoMemory;
        r->pBuffer = r->pJFIF = buffer;
        r->lBufferSize = static_cast<int32_t>(capacity);
        r->lJFIFSize = 0;
    }
    // An empty record counts the header room as in use, and the +2 leaves room for an end marker.
    const int64_t inUse = r->lJFIFSize == 0 ? kJfifHeaderRoom : r->lJFIFSize;
    if (inUse + piece + 2 > r->lBufferSize) {
        if (!r->pBuffer) {
            JLOG(policy, kWriteName, 1, "Error!!Wrong calling sequence.\n");
            return policy.rcSequence;
        }
        int64_t capacity;
        // With 4 MiB capacity and a 3 MiB piece, this rule gives 9 MiB. The other rule takes the
        // larger of the need plus 1 MiB and the capacity plus 2 MiB.
        if (policy.growByPieceAndStep) {
            capacity = static_cast<int64_t>(r->lBufferSize) + piece + 2 * kMiB;
        } else {
            const int64_t a = inUse + piece + kMiB + 2, b = static_cast<int64_t>(r->lBufferSize) + 2 * kMiB;
            capacity = a > b ? a : b;
        }
        capacity = capped(capacity);
        // The cap can leave less than is needed, which is reported as out of memory.
        if (capacity < inUse + piece + 2) return policy.rcNoMemory;
        uint8_t* buffer = allocateBuffer(capacity, policy);
        if (!buffer) return policy.rcNoMemory;
        // The header room and all data so far move to the new buffer.
        memcpy(buffer, r->pBuffer, static_cast<size_t>(r->lJFIFSize));
        policy.release(r->pBuffer);
        r->pBuffer = r->pJFIF = buffer;
        r->lBufferSize = static_cast<int32_t>(capacity);
    }
    const bool headered = piece >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
    if (r->lJFIFSize == 0) {
        JLOG(policy, kWriteName, 4, "Reset pJFIF->pJFIF buffer...\n");
        // The header room is zeroed so that closePrevious and closePiece see no stale FF D9 behind
        // it.
        memset(r->pJFIF, 0, kJfifHeaderRoom);
        r->lJFIFSize = kJfifHeaderRoom;
        if (headered) {
            // Kept segments land behind the header room; the end marker rules of any piece follow.
            const int32_t start = r->lJFIFSize;
            JLOG(policy, kWriteName, 4, "Copy Jpeg data into output JFIF buffer...\n");
            takeFirstHeaderedPiece(r, data, length, policy);
            // Only a first piece that left bytes behind the room gets an end marker and a strip
            // count.
            if (r->lJFIFSize > start) closePiece(r, r->lJFIFSize - start);
        } else if (piece > 0) {
            JLOG(policy, kWriteName, 4, "Copy Jpeg data into output JFIF buffer...\n");
            appendPiece(r, data, data + piece);
        }
    } else if (piece > 0) {
        const uint8_t* from = data;
        const uint8_t* to = data + piece;
        // A headered later piece without an SOS gives nothing.
        if (headered && !laterStripData(r, data, length, policy, &from, &to)) from = to;  // no scan in it
        JLOG(policy, kWriteName, 4, "Copy Jpeg data into output JFIF buffer...\n");
        appendPiece(r, from, to);
    }
    // Any call may be the final one; finish then builds the header.
    return final ? finish(r, policy) : 1;
}

// Only an owned buffer is released; then the whole record is zeroed, caller pointers included.
void jfifJoinFree(JPGJFIF* r, const JfifJoinPolicy& policy) {
    if (!r) return;
    if (r->pBuffer) policy.release(r->pBuffer);
    memset(r, 0, sizeof(*r));
}
