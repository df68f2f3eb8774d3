/*
 * Reads and decodes baseline JPEG files with one interleaved scan. jpgReadJFIFInfo walks the
 * markers, stores the frame, tables, restart interval and JFIF or Exif resolutions in the context,
 * and copies the entropy-coded data, with stuffing removed, into a chain of ECS blocks, one per
 * restart interval. It then derives the MCU geometry and builds the quantisation, Huffman and
 * zero-position lookups. jpgDecodeMCU and jpgDecodeMCUPlanar decode one MCU at a time from the
 * current block: a BitReader resumes at the block's stored byte and bit position, and the block's
 * DC predictors and MCU counter carry state from call to call. A full read (infoOnly 0) must
 * therefore succeed before any MCU is decoded.
 */
#include "JPGDecoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "JPGCommon.h"
#include "JPGDecoderSIMD.h"

namespace {
constexpr char kQxUnit[] = "JPGDecoder";

// Each helper logs its message and returns the code, so a parser can leave with a single return:
// -302 for damaged headers or data, -4 for unsupported forms.
int32_t damagedHeader() {
    QXLOG(1, "Error!!Damaged Jpeg header data. MSGOut: %d\n", -302);
    return -302;
}
int32_t damagedData() {
    QXLOG(1, "Error!!Damaged Jpeg data. MSGOut: %d\n", -302);
    return -302;
}
int32_t unsupported() {
    QXLOG(1, "Error!!Not supported. MSGOut: %d\n", -4);
    return -4;
}

inline uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// True for the eight restart markers, RST0 to RST7.
bool isRst(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Scans entropy-coded data from `pos`: counts (and, with `out`, copies) the data bytes up to the
// next marker that ends a segment (RSTn, EOI, DNL) or the end of the file. A stuffed 0x00 after
// 0xFF is dropped; fill 0xFF bytes before a marker are skipped; any other marker inside the data
// is kept as two data bytes. `end` receives the position of the ending marker's 0xFF (or size).
int64_t scanEntropy(const uint8_t* data, int64_t size, int64_t pos, uint8_t* out, int64_t* end, bool* foreign) {
    int64_t count = 0;
    int64_t j = pos;
    while (j < size) {
        // Runs of plain bytes first: the common case.
        const uint8_t* ff = static_cast<const uint8_t*>(memchr(data + j, 0xFF, static_cast<size_t>(size - j)));
        const int64_t stop = ff ? ff - data : size;
        if (stop > j) {
            if (out) memcpy(out + count, data + j, static_cast<size_t>(stop - j));
            count += stop - j;
            j = stop;
        }
        if (j >= size) break;
        if (j + 1 >= size) {  // a lone 0xFF at the very end
            if (out) out[count] = 0xFF;
            ++count;
            ++j;
            break;
        }
        const uint8_t m = data[j + 1];
        // 0xFF 0x00 is a stuffed data byte: one 0xFF is kept and the zero is dropped.
        if (m == 0x00) {
            if (out) out[count] = 0xFF;
            ++count;
            j += 2;
        } else if (m == 0xFF) {
            ++j;  // fill byte
        } else if (isRst(m) || m == 0xD9 || m == 0xDC) {
            *end = j;
            return count;
        } else {
            // Any other marker inside the data is kept as two data bytes and reported through
            // *foreign, so the caller can log it.
            if (out) {
                out[count] = 0xFF;
                out[count + 1] = m;
            }
            count += 2;
            j += 2;
            *foreign = true;
        }
    }
    *end = size;
    return count;
}

JPGECSBlock* newSegment(JPGContext* c, const uint8_t* data, int64_t size, int64_t pos, int64_t count) {
    // The copying pass scans again from the same pos, so it writes exactly the count that the
    // earlier counting pass returned for this interval.
    JPGECSBlock* s = jpgAllocateECS(c, static_cast<size_t>(count));
    if (!s) return nullptr;
    int64_t end = 0;
    bool foreign = false;
    scanEntropy(data, size, pos, s->data, &end, &foreign);
    s->size = static_cast<int32_t>(count);
    return s;
}

int32_t parseExif(JPGContext* c, const uint8_t* b, int64_t len) {
    // b: the segment body after "Exif" 00 xx.
    const uint8_t* t = b;
    // The 8-byte TIFF header must be present: two byte-order bytes, the 42 mark, and the offset of
    // the first IFD.
    if (len < 8) return damagedData();
    bool big;
    if (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 0x2A)
        big = true;
    else if (t[0] == 'I' && t[1] == 'I' && t[2] == 0x2A && t[3] == 0)
        big = false;
    else
        return damagedData();
    // rd16 and rd32 do no bounds checks of their own; each offset is checked against len before it
    // is read.
    auto rd16 = [&](int64_t o) -> uint32_t { return big ? be16(t + o) : (uint32_t(t[o + 1]) << 8) | t[o]; };
    auto rd32 = [&](int64_t o) -> uint32_t {
        return big ? (uint32_t(t[o]) << 24) | (uint32_t(t[o + 1]) << 16) | (uint32_t(t[o + 2]) << 8) | t[o + 3]
                   : (uint32_t(t[o + 3]) << 24) | (uint32_t(t[o + 2]) << 16) | (uint32_t(t[o + 1]) << 8) | t[o];
    };
    const int64_t ifd = rd32(4);
    if (ifd + 2 > len) return damagedData();
    const int64_t entries = rd16(ifd);
    // Each IFD entry is 12 bytes, and all of them must lie inside the body.
    if (ifd + 2 + entries * 12 > len) return damagedData();
    for (int64_t e = 0; e < entries; ++e) {
        const int64_t at = ifd + 2 + e * 12;
        const uint32_t tag = rd16(at);
        if (tag != 282 && tag != 283) continue;
        // Tags 282 and 283 hold the offset of an unsigned rational: a 32-bit numerator followed by
        // a 32-bit denominator.
        const int64_t value = rd32(at + 8);
        if (value + 8 > len) return damagedData();
        const uint32_t num = rd32(value), den = rd32(value + 4);
        // The integer quotient is used: 7200/100 gives 72. A zero denominator keeps the numerator,
        // and a value above INT32_MAX becomes 0.
        const uint32_t res = den ? num / den : num;
        const int32_t v = res > INT32_MAX ? 0 : static_cast<int32_t>(res);
        if (tag == 282)
            c->xResolution = v;
        else
            c->yResolution = v;
    }
    return 1;
}

int32_t parseSegment(JPGContext* c, uint8_t marker, const uint8_t* b, int64_t len) {
    switch (marker) {
    case 0xC0: {
        // A second frame header counts as damage.
        if (c->frameSeen) return damagedHeader();
        if (len < 6) return damagedHeader();
        if (b[0] != 8) return unsupported();
        c->precision = 8;
        // The height may be 0 here; a DNL segment after the scan sets it.
        c->height = static_cast<int32_t>(be16(b + 1));
        c->width = static_cast<int32_t>(be16(b + 3));
        const int n = b[5];
        if (n != 1 && n != 3) return unsupported();
        if (len < 6 + 3 * n) return damagedHeader();
        for (int k = 0; k < n; ++k) {
            const uint8_t* p = b + 6 + 3 * k;
            const int h = p[1] >> 4, v = p[1] & 15;
            // Only sampling factors of 1 or 2 and quantisation table ids 0 to 3 are accepted, so
            // every later ratio is 1 or 2.
            if ((h != 1 && h != 2) || (v != 1 && v != 2) || p[2] > 3) return unsupported();
            c->hFactor[k] = static_cast<int8_t>(h);
            c->vFactor[k] = static_cast<int8_t>(v);
            c->quantId[k] = p[2];
        }
        // A single-component scan is not interleaved: one block per MCU, whatever the
        // factors say.
        if (n == 1) c->hFactor[0] = c->vFactor[0] = 1;
        c->components = n;
        c->frameMarker = 192;
        c->frameSeen = 1;
        return 1;
    }
    // Every start-of-frame marker other than 0xC0 is refused.
    case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
    case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        return unsupported();
    case 0xC4: {
        int64_t p = 0;
        // One DHT segment may define several tables, each with 1 class/id byte, 16 code-length
        // counts and then its symbols.
        while (p < len) {
            if (len - p < 17) return damagedHeader();
            const int cls = b[p] >> 4, id = b[p] & 15;
            if (id > 3) return unsupported();
            JPGHuffTable** slot = cls == 0 ? &c->dc[id] : &c->ac[id];
            // Each slot is allocated once and then reused; redefining a table clears it before
            // refilling.
            if (!*slot) {
                *slot = static_cast<JPGHuffTable*>(qxAlloc(sizeof(JPGHuffTable)));
                if (!*slot) return -3;
            }
            JPGHuffTable* h = *slot;
            memset(h, 0, sizeof *h);
            memcpy(h->counts, b + p + 1, 16);
            int32_t n = 0;
            for (int i = 0; i < 16; ++i) n += h->counts[i];
            p += 17;
            // At most 256 symbols are allowed, and all of them must lie inside the segment.
            if (n > 256 || n > len - p) return damagedHeader();
            // A code that does not fit its lengths would reach outside the lookup.
            if (!jpgHuffCountsValid(h->counts)) return damagedHeader();
            memcpy(h->symbols, b + p, static_cast<size_t>(n));
            h->symbolCount = n;
            // DC symbols are magnitude categories, and anything above 15 is refused.
            if (cls == 0)
                for (int i = 0; i < n; ++i)
                    if (h->symbols[i] > 15) return damagedHeader();
            // Maps each symbol back to its index; if a symbol appears twice, the later index wins.
            for (int i = 0; i < n; ++i) h->positionOfSymbol[h->symbols[i]] = static_cast<uint8_t>(i);
            p += n;
        }
        return 1;
    }
    case 0xDB: {
        // Each table takes 65 bytes: a precision/id byte and 64 eight-bit values. A set upper
        // nibble (16-bit values) is refused.
        if (len % 65 != 0) return damagedHeader();
        for (int64_t p = 0; p < len; p += 65) {
            if (b[p] >> 4) return unsupported();
            const int id = b[p] & 15;
            if (id > 3) return unsupported();
            if (!c->quant[id]) {
                c->quant[id] = static_cast<JPGQuantTable*>(qxAlloc(sizeof(JPGQuantTable)));
                if (!c->quant[id]) return -3;
            }
            memset(c->quant[id], 0, sizeof(JPGQuantTable));
            // Values arrive in zigzag order and are stored in natural order through kZigzag.
            for (int k = 0; k < 64; ++k) c->quant[id]->quantisers[kZigzag[k]] = b[p + 1 + k];
        }
        return 1;
    }
    case 0xDD:
        if (len < 2) return damagedHeader();
        c->restartInterval = static_cast<int32_t>(be16(b));
        return 1;
    case 0xDC:
        if (len < 2) return damagedHeader();
        // A DNL segment replaces the height given in the frame header.
        c->height = static_cast<int32_t>(be16(b));
        return 1;
    case 0xE0:
        // The densities are the resolutions, whatever the unit byte says, except that dots per
        // centimetre are turned into dots per inch (as the kit reads them). An APP0 of another
        // kind (a JFXX extension) holds no densities.
        if (len >= 12 && memcmp(b, "JFIF", 5) == 0) {
            int32_t x = static_cast<int32_t>(be16(b + 8)), y = static_cast<int32_t>(be16(b + 10));
            // Worked case: 118 dots per centimetre gives (118 * 254 + 50) / 100 = 300.
            if (b[7] == 2) {
                x = (x * 254 + 50) / 100;
                y = (y * 254 + 50) / 100;
            }
            c->xResolution = x;
            c->yResolution = y;
        }
        return 1;
    case 0xE1:
        // Exif only: any other APP1 (XMP, ...) is refused as damaged.
        if (len >= 6 && memcmp(b, "Exif\0", 5) == 0 && (b[5] == 0x00 || b[5] == 0xFF))
            return parseExif(c, b + 6, len - 6);
        return damagedData();
    default:
        return 1;  // APPn, COM and the rest: passed over by their length
    }
}

int32_t parseScanHeader(JPGContext* c, const uint8_t* b, int64_t len) {
    if (!c->frameSeen) return damagedHeader();
    if (len < 1) return damagedHeader();
    // The scan must carry all the frame's components. Their table selectors are read in frame
    // order, with the DC table in the high nibble and the AC table in the low nibble.
    const int n = b[0];
    if (n != c->components) return unsupported();
    if (len < 1 + 2 * n + 3) return damagedHeader();
    for (int k = 0; k < n; ++k) {
        const uint8_t t = b[2 + 2 * k];
        if ((t >> 4) > 3 || (t & 15) > 3) return unsupported();
        c->dcId[k] = t >> 4;
        c->acId[k] = t & 15;
    }
    const uint8_t* s = b + 1 + 2 * n;
    // Only the full spectral range 0 to 63 with no successive approximation is accepted.
    if (s[0] != 0 || s[1] != 63 || s[2] != 0) return unsupported();
    return 1;
}
}  // namespace

// Read a 16-bit or 32-bit word at *p in the named byte order and advance *p past it; the caller
// must ensure the bytes exist.
uint32_t jpgGetWord16BE(const uint8_t* d, int64_t* p) {
    uint32_t v = be16(d + *p);
    *p += 2;
    return v;
}
uint32_t jpgGetWord16LE(const uint8_t* d, int64_t* p) {
    uint32_t v = (uint32_t(d[*p + 1]) << 8) | d[*p];
    *p += 2;
    return v;
}
uint32_t jpgGetWord32BE(const uint8_t* d, int64_t* p) {
    uint32_t v = (uint32_t(d[*p]) << 24) | (uint32_t(d[*p + 1]) << 16) | (uint32_t(d[*p + 2]) << 8) | d[*p + 3];
    *p += 4;
    return v;
}
uint32_t jpgGetWord32LE(const uint8_t* d, int64_t* p) {
    uint32_t v = (uint32_t(d[*p + 3]) << 24) | (uint32_t(d[*p + 2]) << 16) | (uint32_t(d[*p + 1]) << 8) | d[*p];
    *p += 4;
    return v;
}

int32_t jpgReadJFIFInfo(JPGContext* c, const uint8_t* data, uint32_t size32, int32_t infoOnly) {
    QXLOG(4, "In: size=%u, infoOnly=%d\n", size32, infoOnly);
    // A null context or data pointer, or an empty buffer, is refused with -2.
    if (!c || !data || size32 == 0) return -2;
    const int64_t size = size32;
    int64_t pos = 0;
    bool scanSeen = false;
    bool done = false;
    bool infoCurrentEmpty = false;
    while (!done) {
        // Marker scan: a 0xFF followed by a byte other than 0xFF.
        int64_t i = pos;
        while (i + 1 < size && !(data[i] == 0xFF && data[i + 1] != 0xFF)) ++i;
        // Running out of bytes before EOI while looking for a marker counts as damage.
        if (i + 1 >= size) return damagedData();
        const uint8_t m = data[i + 1];
        pos = i + 2;
        if (m == 0xD9) break;
        // SOI, a stuffed zero and TEM carry no length field.
        if (m == 0xD8 || m == 0x00 || m == 0x01) continue;
        int64_t entropyStart = -1;
        // A restart marker met here continues the entropy data of the scan already seen.
        if (isRst(m)) {
            if (!scanSeen) return damagedData();
            entropyStart = pos;
        } else {
            if (pos + 2 > size) return damagedData();
            const int64_t len = be16(data + pos);
            // The length includes its own two bytes, so 2 is the smallest valid value.
            if (len < 2 || pos + len > size) return damagedData();
            const uint8_t* body = data + pos + 2;
            int32_t rc;
            if (m == 0xDA) {
                if (scanSeen) return unsupported();  // one scan only (baseline, interleaved)
                rc = parseScanHeader(c, body, len - 2);
                if (rc < 1) return rc;
                scanSeen = true;
                entropyStart = pos + len;
                // Releases any chain left in the context by earlier use, so the new scan's data
                // starts a fresh chain.
                jpgFreeECSChain(c->firstSegment);
                c->firstSegment = c->currentSegment = nullptr;
                c->segmentCount = 0;
            } else {
                rc = parseSegment(c, m, body, len - 2);
                if (rc < 1) return rc;
            }
            pos += len;
        }
        if (entropyStart < 0) continue;
        // Entropy-coded data: one segment per restart interval, allocated to its exact size.
        int64_t p = entropyStart;
        // Each pass takes the data up to the next RST, EOI or DNL marker. A restart marker loops
        // again; EOI or DNL returns control to the marker scan.
        for (;;) {
            int64_t end = 0;
            bool foreign = false;
            const int64_t count = scanEntropy(data, size, p, nullptr, &end, &foreign);
            if (foreign) QXLOG(1, "Error!!Damaged Jpeg data\n");
            // Only counts: infoCurrentEmpty remembers that the last counted segment got no data,
            // so the next data run fills it rather than counting a new one. For example, SOS
            // followed at once by RST0 counts 1, and the data after RST0 does not raise the count.
            if (infoOnly) {
                // Only counted: a segment is made by the first data after SOS or a restart marker.
                if (count > 0 || c->segmentCount == 0) {
                    if (!infoCurrentEmpty) ++c->segmentCount;
                    infoCurrentEmpty = count == 0;
                }
            } else if (count > 0 || c->segmentCount == 0) {
                // An empty segment at the end of the chain takes this interval's data instead of a
                // new segment being appended.
                if (c->currentSegment && c->currentSegment->size == 0) {
                    // The empty segment takes this data.
                    JPGECSBlock* s = c->currentSegment;
                    // The buffer has kEcsSpare zeroed bytes beyond the data, which BitReader's
                    // 8-byte reads rely on.
                    uint8_t* d = static_cast<uint8_t*>(jpgAllocateRetry(static_cast<size_t>(count) + kEcsSpare));
                    if (!d) {
                        QXLOG(1, "Error!!MSGOut: %d, Allocate ECS\n", -3);
                        return -3;
                    }
                    memset(d, 0, static_cast<size_t>(count) + kEcsSpare);
                    int64_t e2 = 0;
                    bool f2 = false;
                    scanEntropy(data, size, p, d, &e2, &f2);
                    qxFree(s->data);
                    s->data = d;
                    s->size = static_cast<int32_t>(count);
                } else {
                    // Keeps the segment size inside the int32 field with room to spare.
                    if (count > INT32_MAX - 64) return damagedData();
                    JPGECSBlock* s = newSegment(c, data, size, p, count);
                    if (!s) {
                        QXLOG(1, "Error!!MSGOut: %d, Allocate ECS\n", -3);
                        return -3;
                    }
                    if (c->currentSegment)
                        c->currentSegment->next = s;
                    else
                        c->firstSegment = s;
                    c->currentSegment = s;
                }
            }
            // Data that runs to the end of the file without a closing marker is logged, but the
            // headers read so far are still checked and used.
            if (end >= size) {
                QXLOG(1, "Error!!Damaged Jpeg data\n");
                done = true;
                break;
            }
            // scanEntropy returns a position below size only where a marker byte follows the 0xFF,
            // so data[end + 1] exists.
            const uint8_t em = data[end + 1];
            if (isRst(em)) {
                p = end + 2;
                continue;
            }
            // The marker scan resumes at this 0xFF and handles the EOI or DNL itself.
            pos = end;  // EOI or DNL: handled by the marker scan
            break;
        }
    }

    if (c->components < 1 || c->precision < 8 || c->width < 1 || c->height < 1) return damagedHeader();
    // The decoded lines must be addressable with the library's 32-bit sizes.
    if (static_cast<uint64_t>(c->width) * static_cast<uint64_t>(c->height) * static_cast<uint64_t>(c->components) >
        UINT32_MAX)
        return damagedHeader();
    // Worked case: a luma factor of 2x2 with chroma factors of 1x1 gives a 16x16 MCU. Luma gets
    // ratio 1 and chroma ratio 2, meaning each chroma sample covers 2x2 output pixels.
    int maxH = 1, maxV = 1;
    for (int k = 0; k < c->components; ++k) {
        maxH = std::max<int>(maxH, c->hFactor[k]);
        maxV = std::max<int>(maxV, c->vFactor[k]);
    }
    c->mcuWidth = 8 * maxH;
    c->mcuHeight = 8 * maxV;
    for (int k = 0; k < c->components; ++k) {
        c->hRatio[k] = static_cast<int8_t>(maxH / c->hFactor[k]);
        c->vRatio[k] = static_cast<int8_t>(maxV / c->vFactor[k]);
    }
    // Info-only reads stop here, before any table is checked or built.
    if (infoOnly) {
        QXLOG(4, "MSGOut: %d\n", 1);
        return 1;
    }
    // Decoding needs at least one data segment that is not empty.
    if (!c->firstSegment || (c->segmentCount == 1 && c->firstSegment->size == 0)) return damagedHeader();
    for (int k = 0; k < c->components; ++k) {
        // Every component must name tables that the file actually defined.
        if (c->quantId[k] > 3 || !c->quant[c->quantId[k]]) return damagedHeader();
        if (c->dcId[k] > 3 || !c->dc[c->dcId[k]]) return damagedHeader();
        if (c->acId[k] > 3 || !c->ac[c->acId[k]]) return damagedHeader();
    }
    for (int t = 0; t < 4; ++t) {
        if (c->quant[t]) {
            jpgBuildQuantTb(0, c->quant[t], 12);
            // The scaled quantisers are kept as 16-bit values for jpgBlockSamples.
            for (int k = 0; k < 64; ++k) c->scaled16[t][k] = static_cast<int16_t>(c->quant[t]->scaled[k]);
        }
        if (c->dc[t]) jpgBuildHuffTb(c->dc[t]);
        if (c->ac[t]) jpgBuildHuffTb(c->ac[t]);
    }
    if (!c->zeroPosition) {
        // The 256-byte zero-position table is allocated once per context and rebuilt on each read.
        c->zeroPosition = static_cast<uint8_t*>(jpgAllocateRetry(256));
        if (!c->zeroPosition) {
            QXLOG(1, "Error!!MSGOut: %d, Allocate size: %d\n", -3, 256);
            return -3;
        }
    }
    jpgBuildZeroPositionTable(c->zeroPosition);
    // Decoding starts at the first segment of the chain.
    c->currentSegment = c->firstSegment;
    QXLOG(4, "MSGOut: %d\n", 1);
    return 1;
}

uint32_t jpgFetchBits(const uint8_t* data, int32_t bytePosition, int32_t bitPosition) {
    // Eight bytes must be readable from bytePosition. The result is the 32 bits that start
    // bitPosition bits into them, so bitPosition must not exceed 32.
    uint64_t w;
    memcpy(&w, data + bytePosition, 8);
    w = __builtin_bswap64(w);
    return static_cast<uint32_t>((w << bitPosition) >> 32);
}

namespace {
int32_t damagedEntropy() {
    QXLOG(1, "Error!!Damaged Jpeg data. MSGOut: %d\n", -301);
    return -301;
}
}  // namespace

// A block without AC coefficients transforms to one value everywhere: (dequantised DC) >> 5,
// range-limited - the same bits the full transform gives for such a block.
void jpgBlockSamples(const int16_t* coef, const int16_t* scaled, uint8_t* samples) {
    // The mask clears the DC term, so "any" gathers only the 63 AC coefficients.
    __m128i any = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef)), _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    for (int i = 8; i < 64; i += 8) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + i)));
    // All 16 bytes equal to zero means no AC term is set.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
        const int16_t dq = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(coef[0]) * scaled[0]));
        // Worked case: a dequantised DC of 320 gives 10 + 128 = 138 for all 64 samples.
        const int v = (dq >> 5) + 128;
        memset(samples, v < 0 ? 0 : (v > 255 ? 255 : v), 64);
        return;
    }
    jpgIDCTSamplesSIMD(coef, scaled, samples);
}

namespace {
// Stream reader over one segment: a left-aligned 64-bit window of the bits at the cursor,
// refilled eight bytes at a time from the data (whose spare zero bytes make the reads safe).
// It lives in a local of the MCU routine, with the block decoding inlined, so it stays in registers.
struct BitReader {
    const uint8_t* data;
    int64_t size;    // data bytes; the spare bytes behind them read as zero
    int64_t next;    // next byte to enter the window
    uint64_t window;
    int bits;        // valid bits in the window

    // Fills the window from the stored byte, then shifts off the bits already taken from it.
    void load(const JPGECSBlock* s) {
        data = s->data;
        size = s->size;
        next = s->bytePosition;
        window = 0;
        bits = 0;
        refill();
        window <<= s->bitPosition;
        bits -= s->bitPosition;
    }
    // Bits taken so far: next = 10 with 60 valid bits means 20 bits consumed, stored back as byte
    // 2, bit 4.
    int64_t consumed() const { return next * 8 - bits; }
    void store(JPGECSBlock* s) const {
        const int64_t c = consumed();
        s->bytePosition = static_cast<int32_t>(c >> 3);
        s->bitPosition = static_cast<int32_t>(c & 7);
    }
    // At least 56 valid bits afterwards.
    void refill() {
        // One 8-byte read takes as many whole bytes as fit. With bits = 20 it takes 5 bytes (40
        // bits) and bits becomes 20 | 56 = 60. The bits below the valid ones are always zero,
        // which the OR relies on.
        if (next + 8 <= size + static_cast<int64_t>(kEcsSpare)) {
            uint64_t w;
            memcpy(&w, data + next, 8);
            window |= __builtin_bswap64(w) >> bits;
            next += (63 - bits) >> 3;
            bits |= 56;
            return;
        }
        // Near the end, bytes enter one at a time, and positions past the spare bytes enter as
        // zero.
        while (bits <= 56) {
            const uint64_t b = next < size + static_cast<int64_t>(kEcsSpare) ? data[next] : 0;
            window |= b << (56 - bits);
            ++next;
            bits += 8;
        }
    }
    void skip(int n) {
        window <<= n;
        bits -= n;
    }
    // Whether the cursor still lies inside the data.
    bool inside() const { return consumed() < size * 8; }
};

__attribute__((always_inline)) inline int32_t decodeDC(BitReader& r, int16_t* block, int32_t* dcPredictor, const JPGHuffTable* t) {
    // A cursor past the data counts as damage, not as a run of zero codes.
    if (!r.inside()) return damagedEntropy();
    // After a refill at least 56 bits are valid, enough for a 16-bit code and 15 value bits.
    if (r.bits < 32) r.refill();
    const uint32_t d = static_cast<uint32_t>(r.window >> 32);
    // The top 8 bits give the position of any code up to 8 bits long. Longer codes are searched
    // one by one from shortCount.
    int pos = t->lookup[d >> 24];
    if (pos == kHuffNoPosition) {
        pos = -1;
        for (int k = t->shortCount; k < t->symbolCount; ++k)
            if (t->code[k] == (d >> (32 - t->size[k]))) {
                pos = k;
                break;
            }
        if (pos < 0) return damagedEntropy();
    }
    const int codeSize = t->size[pos];
    const int cat = t->symbols[pos];
    if (cat > 0) {
        int32_t v = static_cast<int32_t>((r.window << codeSize) >> (64 - cat));
        r.skip(codeSize + cat);
        // A value whose top bit is 0 is negative. Worked case: category 3 with bits 010 (2) gives
        // 2 + 1 - 8 = -5, while bits 101 give 5.
        if (v < (1 << (cat - 1))) v += 1 - (1 << cat);
        // Damaged data could run the predictor away; it wraps like the 16-bit coefficient it feeds.
        *dcPredictor = static_cast<int16_t>(static_cast<uint16_t>(*dcPredictor + v));
    } else {
        r.skip(codeSize);
    }
    block[0] = static_cast<int16_t>(*dcPredictor);
    return 1;
}

__attribute__((always_inline)) inline int32_t decodeAC(BitReader& r, int16_t* block, const JPGHuffTable* t, const uint8_t* zeroPosition) {
    int k = 1;
    while (r.inside()) {
        if (r.bits < 32) r.refill();
        // A short code with its value bits, in one step.
        const int32_t fast = t->fastAc[r.window >> (64 - kFastAcBits)];
        if (fast) {
            if (fast & (1 << 12)) {
                r.skip(fast & 0xFF);
                return 1;
            }
            k += (fast >> 8) & 15;
            if (k > 63) return damagedEntropy();
            block[kZigzag[k]] = static_cast<int16_t>(fast >> 16);
            r.skip(fast & 0xFF);
            // Writing coefficient 63 completes the block.
            if (++k > 63) return 1;
            continue;
        }
        const uint32_t d = static_cast<uint32_t>(r.window >> 32);
        int pos = t->lookup[d >> 24];
        if (pos == kHuffNoPosition) {
            // A code longer than 8 bits: search only the codes with as many leading 1-bits.
            int z = zeroPosition[d >> 24];
            // A byte entry of 255 makes the code count the leading 1-bits past the first byte
            // itself. Sixteen 1-bits match no code.
            if (z == 255) {
                z = 8;
                while (z < 16 && ((d >> (31 - z)) & 1)) ++z;
                if (z >= 16) return damagedEntropy();
            }
            pos = -1;
            // Only codes with this count of leading 1-bits are compared.
            const int from = t->firstByOnes[z], to = t->firstByOnes[z + 1];
            for (int p = from; p < to; ++p)
                if (t->code[p] == (d >> (32 - t->size[p]))) {
                    pos = p;
                    break;
                }
            if (pos < 0) return damagedEntropy();
        }
        const int codeSize = t->size[pos];
        const int rs = t->symbols[pos];
        if (rs == 0) {
            r.skip(codeSize);
            return 1;
        }
        // ZRL skips 16 zeros; passing coefficient 63 this way ends the block without an error.
        if (rs == 0xF0) {
            r.skip(codeSize);
            k += 16;
            if (k > 63) return 1;
            continue;
        }
        k += rs >> 4;
        const int cat = rs & 15;
        // A run past the last coefficient comes only from damaged data: nothing is written.
        if (k > 63) return damagedEntropy();
        int32_t v = 0;
        if (cat) {
            // The value bits follow the code within the 32-bit word: at most 16 + 15 = 31 bits.
            v = static_cast<int32_t>((d << codeSize) >> (32 - cat));
            if (!(v >> (cat - 1))) v -= (1 << cat) - 1;
        }
        r.skip(codeSize + cat);
        block[kZigzag[k]] = static_cast<int16_t>(v);
        if (++k > 63) return 1;
    }
    // Running out of data ends the block without an error.
    return 1;
}
}  // namespace

int32_t jpgDecodingDCFirst(JPGECSBlock* s, int16_t* block, int32_t* dcPredictor, const JPGHuffTable* t) {
    // A segment already read to its end fails before the reader is loaded.
    if (s->bytePosition >= s->size) return damagedEntropy();
    BitReader r;
    r.load(s);
    const int32_t rc = decodeDC(r, block, dcPredictor, t);
    // The position is stored back only on success, so a failed DC read leaves the segment where it
    // was.
    if (rc == 1) r.store(s);
    return rc;
}

int32_t jpgDecodingHuff(JPGECSBlock* s, int16_t* block, const JPGHuffTable* t, const uint8_t* zeroPosition) {
    BitReader r;
    r.load(s);
    const int32_t rc = decodeAC(r, block, t, zeroPosition);
    // Unlike the DC read, the position is stored even on failure.
    r.store(s);
    return rc;
}

namespace {
// One block of component `comp`: entropy-decode, hand the coefficients to the
// sink, then dequantise and inverse-transform into 8x8 samples.
inline int32_t decodeBlockSamples(BitReader& r, JPGECSBlock* s, JPGContext* c, int comp, int64_t mcuNumber, int block,
                                  uint8_t* samples) {
    alignas(16) int16_t coef[64];
    // Only non-zero coefficients are written, so the block starts cleared.
    memset(coef, 0, sizeof coef);
    int32_t rc = decodeDC(r, coef, &s->dcPredictor[comp], c->dc[c->dcId[comp]]);
    if (rc < 1) return rc;
    rc = decodeAC(r, coef, c->ac[c->acId[comp]], c->zeroPosition);
    if (rc < 1) return rc;
    // The sink receives the quantised coefficients in natural order, before dequantisation.
    if (c->coefficientSink) c->coefficientSink(c->coefficientSinkUser, comp, mcuNumber, block, coef);
    jpgBlockSamples(coef, c->scaled16[c->quantId[comp]], samples);
    return 1;
}
}  // namespace

// Writes an interleaved MCU: comps bytes per pixel at lineStride. columns and rows clip an MCU at
// the right or bottom edge of the image.
int32_t jpgDecodeMCU(JPGECSBlock* s, JPGContext* c, uint8_t* destination, int64_t lineStride, int32_t columns,
                     int32_t rows, int64_t mcuNumber) {
    const int comps = c->components;
    const bool whole = columns >= c->mcuWidth && rows >= c->mcuHeight;
    BitReader reader;
    reader.load(s);
    for (int comp = 0; comp < comps; ++comp) {
        const int h = c->hFactor[comp], v = c->vFactor[comp];
        const int hr = c->hRatio[comp], vr = c->vRatio[comp];
        for (int by = 0; by < v; ++by)
            for (int bx = 0; bx < h; ++bx) {
                alignas(16) uint8_t samples[64];
                // Blocks are numbered row by row within the component's h x v group.
                const int32_t rc = decodeBlockSamples(reader, s, c, comp, mcuNumber, by * h + bx, samples);
                if (rc < 1) {
                    reader.store(s);
                    return rc;
                }
                // The block's place in output pixels: a luma block with bx = 1 and ratio 1 starts
                // at x 8, and a chroma block with ratio 2 covers x 0 to 15.
                const int x0 = 8 * bx * hr, y0 = 8 * by * vr;
                // A whole grey MCU copies its rows directly.
                if (whole && comps == 1) {
                    for (int r = 0; r < 8; ++r) memcpy(destination + (y0 + r) * lineStride + x0, samples + 8 * r, 8);
                    continue;
                }
                // Upsampling by repetition: each sample row is written vr times, and with hr = 2
                // each sample fills two adjacent pixels.
                for (int r = 0; r < 8; ++r) {
                    for (int j = 0; j < vr; ++j) {
                        const int ly = y0 + r * vr + j;
                        if (ly >= rows) break;
                        uint8_t* line = destination + ly * lineStride + comp;
                        // Caps the block's columns at the clipped MCU width; a block entirely
                        // outside that width writes nothing.
                        const int maxc = std::min(8 * hr, columns - x0);
                        if (maxc <= 0) break;
                        if (hr == 1) {
                            for (int cc = 0; cc < maxc; ++cc) line[(x0 + cc) * comps] = samples[8 * r + cc];
                        } else {
                            for (int cc = 0; cc < maxc; ++cc) line[(x0 + cc) * comps] = samples[8 * r + cc / 2];
                        }
                    }
                }
            }
    }
    reader.store(s);
    // Counts only the MCUs decoded successfully from this segment.
    ++s->mcuCounter;
    return 1;
}

// Writes each component into its own plane at full resolution, starting at column x0. Nothing is
// clipped, so the planes need room for whole MCUs, and with hr = 2 every row store writes 16
// bytes.
int32_t jpgDecodeMCUPlanar(JPGECSBlock* s, JPGContext* c, uint8_t* const planes[3], int64_t planeStride, int32_t x0,
                           int64_t mcuNumber) {
    BitReader reader;
    reader.load(s);
    for (int comp = 0; comp < c->components; ++comp) {
        const int h = c->hFactor[comp], v = c->vFactor[comp];
        const int hr = c->hRatio[comp], vr = c->vRatio[comp];
        for (int by = 0; by < v; ++by)
            for (int bx = 0; bx < h; ++bx) {
                alignas(16) uint8_t samples[64];
                const int32_t rc = decodeBlockSamples(reader, s, c, comp, mcuNumber, by * h + bx, samples);
                if (rc < 1) {
                    reader.store(s);
                    return rc;
                }
                uint8_t* dst = planes[comp] + static_cast<int64_t>(8 * by * vr) * planeStride + x0 + 8 * bx * hr;
                for (int r = 0; r < 8; ++r) {
                    uint8_t* line = dst + static_cast<int64_t>(r * vr) * planeStride;
                    if (hr == 1) {
                        memcpy(line, samples + 8 * r, 8);
                    } else {
                        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8 * r));
                        // Pairing each byte with itself doubles the 8 samples to 16 pixels.
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(line), _mm_unpacklo_epi8(row, row));
                    }
                    // With vr = 2 the finished line is copied to the line below it.
                    if (vr == 2) memcpy(line + planeStride, line, static_cast<size_t>(8 * hr));
                }
            }
    }
    reader.store(s);
    ++s->mcuCounter;
    return 1;
}
