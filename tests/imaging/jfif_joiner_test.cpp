// The JFIF strip joiner core under the library's policy (and the driver's options where they differ).
#include <gtest/gtest.h>

#include "imaging/JPGInfoSettings.h"
#include "imaging/JPGJFIF.h"
#include "jpeg_helpers.h"

using namespace qxtest;

namespace {

// Copies lines y to y+n-1 into a new image of the same width and channels. The iterators are not
// checked, so y+n must not exceed the height.
Image rows(const Image& img, int y, int n) {
    Image part{img.width, n, img.channels, {}};
    const size_t stride = size_t(img.width) * img.channels;
    part.pixels.assign(img.pixels.begin() + y * stride, img.pixels.begin() + (y + n) * stride);
    return part;
}

// Encodes each band of stripLines lines as its own complete JPEG with libjpeg-turbo. The last band
// takes whatever lines are left, so 300 lines in bands of 128 give strips of 128, 128 and 44.
std::vector<std::vector<uint8_t>> encodeStrips(const Image& img, int stripLines, const LibjpegOptions& o) {
    std::vector<std::vector<uint8_t>> strips;
    for (int y = 0; y < img.height; y += stripLines)
        strips.push_back(libjpegEncode(rows(img, y, std::min(stripLines, img.height - y)), o));
    return strips;
}

// Joins in caller-buffer mode, as the library's callers do.
struct Joined {
    // rc holds the result of the last call made, so a failure shows the code of the step that
    // stopped the join.
    int32_t rc = 0;
    JPGJFIF record{};
    // Gets a copy of the joined bytes only when the final call returned 1 or more; it stays empty
    // on any failure.
    std::vector<uint8_t> file;
};
// Writes every strip with the final flag 0 and stops at the first result other than 1, then makes
// one final call with no data. The default capacity is 8 << 20, that is 8 MiB. The tests pass an
// interval of -1 where they expect the joiner to derive one.
Joined join(const std::vector<std::vector<uint8_t>>& strips, int width, int height, int bits, int sampling,
            int interval, size_t capacity = 8 << 20) {
    Joined j;
    std::vector<uint8_t> buffer(capacity);
    j.record.pJFIF = buffer.data();
    j.record.lBufferSize = static_cast<int32_t>(capacity);
    j.record.lWidth = width;
    j.record.lHeight = height;
    j.record.lBitsPerPixel = bits;
    j.record.lSampling = sampling;
    j.record.lRestartInterval = interval;
    j.record.lXResolution = j.record.lYResolution = 200;
    for (const auto& s : strips) {
        j.rc = jpgJFIFWrite(&j.record, s.data(), static_cast<int32_t>(s.size()), 0);
        if (j.rc != 1) return j;
    }
    // The final call (last argument 1) with a null piece finishes the file; lJFIFSize then counts
    // the bytes written into buffer.
    j.rc = jpgJFIFWrite(&j.record, nullptr, 0, 1);
    if (j.rc >= 1) j.file.assign(buffer.begin(), buffer.begin() + j.record.lJFIFSize);
    return j;
}

// Returns the offset of the first occurrence of the byte sequence at or after from, or npos; from
// must not exceed the size.
size_t find(const std::vector<uint8_t>& f, std::initializer_list<uint8_t> bytes, size_t from = 0) {
    auto it = std::search(f.begin() + from, f.end(), bytes.begin(), bytes.end());
    return it == f.end() ? std::string::npos : size_t(it - f.begin());
}

}  // namespace

TEST(JfifJoiner, ThreeColourStripsGetRestartMarkersAndAComputedInterval) {
    const Image img = makeImage(1000, 384, 3);
    LibjpegOptions o;
    o.hSamp = o.vSamp = 2;
    auto strips = encodeStrips(img, 128, o);
    // Three 128-line strips of a 384-line page, with the interval left for the joiner to compute.
    Joined j = join(strips, 1000, 384, 24, 48, -1);
    ASSERT_EQ(j.rc, 1);
    EXPECT_EQ(j.record.lRestartInterval, 504);  // 63 MCUs across x 8 MCU rows
    // SOI, APP0, COM of 60 bytes, DRI: 86 header bytes, then the first strip's kept segments.
    ASSERT_GT(j.file.size(), 86u);
    EXPECT_EQ(j.file[0], 0xFF);
    EXPECT_EQ(j.file[1], 0xD8);
    // The joiner's APP0 takes the 18 bytes after SOI, so COM starts at offset 20. The low byte of
    // its length field, at 23, is 58: the 60-byte segment less its 2-byte marker.
    EXPECT_EQ(j.file[20], 0xFF);
    EXPECT_EQ(j.file[21], 0xFE);
    EXPECT_EQ(j.file[23], 58);
    // DRI sits at 20 + 60 = 80 and carries the interval big-endian, so 504 is written as 0x01
    // 0xF8.
    const uint8_t dri[6] = {0xFF, 0xDD, 0, 4, 504 >> 8, 504 & 0xFF};
    EXPECT_EQ(0, memcmp(&j.file[80], dri, 6));
    // The first strip's data follows the joiner's header at 86 and starts with another marker.
    EXPECT_EQ(j.file[86], 0xFF);
    EXPECT_NE(j.file[87], 0xE0);  // the strip's own APP0 is gone
    // Three strips need two restart markers between them, RST0 and RST1; an RST2 would mean an
    // extra boundary.
    EXPECT_NE(find(j.file, {0xFF, 0xD0}), std::string::npos);
    EXPECT_NE(find(j.file, {0xFF, 0xD1}), std::string::npos);
    EXPECT_EQ(find(j.file, {0xFF, 0xD2}), std::string::npos);
    // The only EOI pair is the file's last two bytes, so no strip's own EOI is left inside the
    // data.
    EXPECT_EQ(find(j.file, {0xFF, 0xD9}), j.file.size() - 2);

    // Both sides use the fast decode, and the joined page must match the strips decoded one by
    // one, byte for byte.
    Decoded joined = libjpegDecode(j.file, true);
    ASSERT_TRUE(joined.ok);
    EXPECT_EQ(joined.warnings, 0);
    ASSERT_EQ(joined.img.height, 384);
    std::vector<uint8_t> pieces;
    for (const auto& s : strips) {
        Decoded d = libjpegDecode(s, true);
        pieces.insert(pieces.end(), d.img.pixels.begin(), d.img.pixels.end());
    }
    EXPECT_EQ(joined.img.pixels, pieces);
}

TEST(JfifJoiner, JoinedPageDecodesAsWellAsOneWholeEncode) {
    // 300 lines in strips of 128, 128 and 44, 2x1 sampling.
    const Image img = makeImage(640, 300, 3, 7);
    LibjpegOptions o;
    o.hSamp = 2;
    o.quality = 80;
    // Sampling 16 is paired with hSamp 2. The joined page may lose at most 0.5 dB PSNR against one
    // encode of the whole page with the same options.
    Joined j = join(encodeStrips(img, 128, o), 640, 300, 24, 16, -1);
    ASSERT_EQ(j.rc, 1);
    Decoded joined = libjpegDecode(j.file, false);
    ASSERT_TRUE(joined.ok);
    EXPECT_EQ(joined.warnings, 0);
    Decoded whole = libjpegDecode(libjpegEncode(img, o), false);
    EXPECT_GT(psnr(joined.img.pixels, img.pixels), psnr(whole.img.pixels, img.pixels) - 0.5);
}

TEST(JfifJoiner, SingleStripGetsNoRestartMarkers) {
    const Image img = makeImage(100, 100, 1);
    LibjpegOptions o;
    // A single 100-line strip, since 128 is more than the height, and interval 0. The file must
    // carry neither DRI nor RST0, and it must decode to the same pixels as the plain encode it
    // came from.
    Joined j = join(encodeStrips(img, 128, o), 100, 100, 8, 0, 0);
    ASSERT_EQ(j.rc, 1);
    EXPECT_EQ(find(j.file, {0xFF, 0xDD}), std::string::npos);
    EXPECT_EQ(find(j.file, {0xFF, 0xD0}), std::string::npos);
    Decoded d = libjpegDecode(j.file, true);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.img.pixels, libjpegDecode(libjpegEncode(img, o), true).img.pixels);
}

TEST(JfifJoiner, StripsNotAMultipleOf16AreRefusedAtTheEnd) {
    const Image img = makeImage(64, 16, 1);
    // Two strips of 8 lines each; join returns the expected -2 and then copies nothing.
    auto strips = encodeStrips(img, 8, LibjpegOptions{});
    Joined j = join(strips, 64, 16, 8, 0, -1);
    EXPECT_EQ(j.rc, -2);
    EXPECT_TRUE(j.file.empty());
    // count starts at 7 to show the call writes 0 into it even when it refuses 8-line strips.
    int32_t count = 7;
    EXPECT_EQ(jpgJFIFGetDRI(0, 8, 64, 8, &count), -2);
    EXPECT_EQ(count, 0);
}

TEST(JfifJoiner, RestartIntervalRules) {
    struct Case { int32_t sampling, bits, width, lines, rc, count; };
    // Each expected count is MCU columns times MCU rows in a strip. 1000 pixels in 16-pixel MCUs
    // make 63 columns, and in 8-pixel MCUs 125. 100 pixels in 8-pixel MCUs make 13 columns, and 16
    // lines make 2 rows, so 26. For 8 bits, sampling 7 gives the same 26 as 0. 32768 pixels make
    // 4096 columns of 8, and 4096 x 16 rows is 65536, one more than the 16-bit DRI field holds.
    // That case is refused yet still reports the count.
    const Case cases[] = {
        {48, 24, 1000, 128, 1, 504}, {16, 24, 1000, 128, 1, 63 * 16}, {32, 24, 1000, 128, 1, 125 * 8},
        {0, 24, 100, 16, 1, 26},     {0, 8, 100, 16, 1, 26},          {7, 8, 100, 16, 1, 26},
        {1, 24, 100, 16, -2, 0},     {0, 1, 100, 16, -4, 0},          {0, 16, 100, 16, -2, 0},
        {0, 8, 0, 16, -2, 0},        {0, 8, 100, 24, -2, 0},          {0, 8, 32768, 128, -2, 65536},
    };
    for (const Case& c : cases) {
        // -9 marks an unwritten count; every case expects the call to overwrite it.
        int32_t count = -9;
        EXPECT_EQ(jpgJFIFGetDRI(c.sampling, c.bits, c.width, c.lines, &count), c.rc) << c.sampling << "/" << c.width;
        EXPECT_EQ(count, c.count) << c.sampling << "/" << c.width;
    }
    // A null count pointer is refused with -2.
    EXPECT_EQ(jpgJFIFGetDRI(0, 8, 100, 16, nullptr), -2);
}

TEST(JfifJoiner, PolicyOptionsWhereTheTwoUsersDiffer) {
    // Starts from the library's policy and replaces the return codes and rules that differ for the
    // stream driver.
    JfifJoinPolicy stream = jpgJFIFPolicy();
    stream.rcBadParameter = -1;
    stream.rcInterval = -8;
    stream.rcNoMemory = -5;
    stream.rcSequence = -4;
    stream.rcDriOneBit = -3;
    stream.rcDriBad = -1;
    stream.rcDriTooMany = -8;
    // samplingStep 1, minWidth 0 and the two DRI flags turned off loosen checks the library policy
    // keeps: width 0 and sampling 1 pass below.
    stream.samplingStep = 1;
    stream.minWidth = 0;
    stream.driLinesMultipleOf16 = false;
    stream.driRoundRowsUp = false;
    stream.log = false;
    struct Case { int32_t width, interval, libraryRc, streamRc; };
    // Width 0 passes only under the stream policy, and width -1 fails under both. An interval of
    // 65536 gets the stream's own rcInterval, -8.
    for (Case c : {Case{0, 0, -2, 1}, Case{-1, 0, -2, -1}, Case{10, 65536, -2, -8}}) {
        JPGJFIF a{}, b{};
        a.lWidth = b.lWidth = c.width;
        a.lRestartInterval = b.lRestartInterval = c.interval;
        EXPECT_EQ(jfifJoinWrite(&a, nullptr, 0, 0, jpgJFIFPolicy()), c.libraryRc);
        EXPECT_EQ(jfifJoinWrite(&b, nullptr, 0, 0, stream), c.streamRc);
        // Each record is freed under the policy it was written with.
        jfifJoinFree(&a, jpgJFIFPolicy());
        jfifJoinFree(&b, stream);
    }
    int32_t count = 0;
    // The 65536-MCU case from the interval rules comes back as the stream's rcDriTooMany.
    EXPECT_EQ(jfifJoinGetDri(0, 8, 32768, 128, &count, stream), -8);
    EXPECT_EQ(jfifJoinGetDri(3, 24, 100, 24, &count, stream), -1);  // not a multiple of 16 lines
    EXPECT_EQ(jfifJoinGetDri(1, 24, 100, 8, &count, stream), 1);    // 16 x 8 MCUs
    EXPECT_EQ(count, 7);
    // 1-bit data returns the stream's rcDriOneBit, -3.
    EXPECT_EQ(jfifJoinGetDri(0, 1, 100, 8, &count, stream), -3);
    // A final call on a record without header room.
    uint8_t buffer[2048];
    JPGJFIF r{};
    r.pJFIF = buffer;
    r.lBufferSize = sizeof(buffer);
    r.lWidth = 8;
    // A record that claims 10 bytes used, with no strip ever written. The library policy answers
    // -6 and the stream policy its rcSequence code, -4.
    r.lJFIFSize = 10;
    EXPECT_EQ(jfifJoinWrite(&r, nullptr, 0, 1, jpgJFIFPolicy()), -6);
    EXPECT_EQ(jfifJoinWrite(&r, nullptr, 0, 1, stream), -4);
    // 1-bit data without a header: a bi-level image header in front of the data as delivered.
    stream.jbigForOneBit = true;
    const uint8_t bits[5] = {0x12, 0xFF, 0x02, 0xD9, 0x77};
    // pJFIF is left null, so the record holds its own buffer until jfifJoinFree.
    JPGJFIF j{};
    j.lWidth = 300;
    // 70000 & 0xFFFF is 4464, a height kept to 16 bits.
    j.lHeight = 70000 & 0xFFFF;
    ASSERT_EQ(jfifJoinWrite(&j, bits, 5, 0, stream), 1);
    // The piece was accepted with lBitsPerPixel still 0; only the final call needs it set to 1.
    j.lBitsPerPixel = 1;
    ASSERT_EQ(jfifJoinWrite(&j, nullptr, 0, 1, stream), 1);
    const uint8_t bih[20] = {0, 0, 1, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x11, 0x70, 0, 0, 0, 128, 16, 0, 0, 0x40};
    // The output is the 20-byte header followed by the 5 data bytes exactly as given.
    ASSERT_EQ(j.lJFIFSize, 25);
    EXPECT_EQ(0, memcmp(j.pJFIF, bih, 20));
    EXPECT_EQ(0, memcmp(j.pJFIF + 20, bits, 5));
    jfifJoinFree(&j, stream);
}

TEST(JfifJoiner, HeaderBuiltForBareEntropyData) {
    // libjpeg-turbo at quality 50 uses tables K.1/K.2 and the standard Huffman tables: its entropy
    // data behind a built header must decode to the same pixels.
    for (int channels : {1, 3}) {
        const Image img = makeImage(48, 32, channels);
        LibjpegOptions o;
        o.quality = 50;
        const std::vector<uint8_t> file = libjpegEncode(img, o);
        size_t sos = find(file, {0xFF, 0xDA});
        ASSERT_NE(sos, std::string::npos);
        // The SOS length counts itself but not the marker, so skipping 2 + length lands on the
        // first entropy-coded byte.
        sos += 2 + (file[sos + 2] << 8 | file[sos + 3]);
        std::vector<uint8_t> buffer(1 << 20);
        JPGJFIF r{};
        r.pJFIF = buffer.data();
        r.lBufferSize = static_cast<int32_t>(buffer.size());
        r.lWidth = 48;
        r.lHeight = 32;
        ASSERT_EQ(jpgJFIFWrite(&r, file.data() + sos, static_cast<int32_t>(file.size() - sos), 0), 1);
        EXPECT_EQ(r.lHasHeader, 0);
        r.lBitsPerPixel = channels * 8;
        r.lSampling = 0;
        // Bit depth, sampling and quantisation tables are set only before the final call, which
        // builds the header.
        r.pLumaQuantTable = kBaseLuminanceQuant;
        r.pChromaQuantTable = kBaseChrominanceQuant;
        ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
        // Colour adds chroma tables and components to the header: 683 bytes against 388 for grey.
        const size_t header = channels == 1 ? 388 : 683;
        // The entropy data, with its EOI, follows the header unchanged.
        EXPECT_EQ(size_t(r.lJFIFSize), header + file.size() - sos);
        std::vector<uint8_t> joined(buffer.begin(), buffer.begin() + r.lJFIFSize);
        if (channels == 3) {
            // Each DQT is its own 69-byte segment: 2 marker bytes, 2 length bytes, the table-id
            // byte, then 64 one-byte values. So +4 is the first table's id and +69+4 the second's.
            const size_t dqt = find(joined, {0xFF, 0xDB});
            EXPECT_EQ(joined[dqt + 4], 1);  // chrominance before luminance
            EXPECT_EQ(joined[dqt + 69 + 4], 0);
        }
        Decoded a = libjpegDecode(joined, true), b = libjpegDecode(file, true);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.warnings, 0);
        EXPECT_EQ(a.img.pixels, b.img.pixels);
    }
    // Colour without a chrominance table: 614 bytes of header; no luminance table: refused.
    uint8_t data[4] = {1, 2, 3, 4};
    std::vector<uint8_t> buffer(4096);
    JPGJFIF r{};
    r.pJFIF = buffer.data();
    r.lBufferSize = 4096;
    r.lWidth = 16;
    r.lHeight = 16;
    r.lBitsPerPixel = 24;
    ASSERT_EQ(jpgJFIFWrite(&r, data, 4, 0), 1);
    // copy restores the record after each final call, so the next attempt starts from the same
    // state.
    JPGJFIF copy = r;
    EXPECT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), -2);
    r = copy;
    r.pLumaQuantTable = kBaseLuminanceQuant;
    ASSERT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), 1);
    // 614 is 683 less one 69-byte DQT segment. The 6 are the four data bytes and two bytes the
    // joiner adds.
    EXPECT_EQ(r.lJFIFSize, 614 + 6);
    r = copy;
    r.lBitsPerPixel = 1;
    EXPECT_EQ(jpgJFIFWrite(&r, nullptr, 0, 1), -2);  // the library writes no bi-level header
}

TEST(JfifJoiner, CallerBufferOneByteTooSmallIsNeverOverrun) {
    const Image img = makeImage(64, 32, 1);
    // Two 16-line strips of a 64x32 grey page.
    auto strips = encodeStrips(img, 16, LibjpegOptions{});
    // Room for the first strip only, to the byte: header room + piece + 2.
    const size_t capacity = 1024 + strips[0].size() + 2;
    // malloc of the exact capacity, so any write past it falls outside the allocation.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(capacity));
    JPGJFIF r{};
    r.pJFIF = buffer;
    r.lBufferSize = static_cast<int32_t>(capacity);
    r.lWidth = 64;
    r.lHeight = 32;
    r.lRestartInterval = -1;
    ASSERT_EQ(jpgJFIFWrite(&r, strips[0].data(), static_cast<int32_t>(strips[0].size()), 0), 1);
    const int32_t used = r.lJFIFSize;
    // The second strip does not fit: -6 comes back and lJFIFSize is unchanged, so nothing of that
    // strip was counted.
    EXPECT_EQ(jpgJFIFWrite(&r, strips[1].data(), static_cast<int32_t>(strips[1].size()), 0), -6);
    EXPECT_EQ(r.lJFIFSize, used);
    free(buffer);

    // The record's own buffer grows instead.
    JPGJFIF own{};
    // With pJFIF null the record allocates and grows its own buffer, kept in pBuffer until
    // jpgJFIFFree clears it.
    own.lWidth = 64;
    own.lHeight = 32;
    own.lRestartInterval = -1;
    for (const auto& s : strips) ASSERT_EQ(jpgJFIFWrite(&own, s.data(), static_cast<int32_t>(s.size()), 0), 1);
    ASSERT_EQ(jpgJFIFWrite(&own, nullptr, 0, 1), 1);
    Decoded d = libjpegDecode(std::vector<uint8_t>(own.pJFIF, own.pJFIF + own.lJFIFSize), true);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.img.height, 32);
    jpgJFIFFree(&own);
    EXPECT_EQ(own.pBuffer, nullptr);
    // jpgJFIFFree accepts a null record.
    jpgJFIFFree(nullptr);
}

TEST(JfifJoiner, WalkNeverReadsPastAPiece) {
    // A first piece whose segment lengths run past its end, at every cut of a real strip.
    const std::vector<uint8_t> file = libjpegEncode(makeImage(16, 16, 1), LibjpegOptions{});
    // Each cut is a prefix of a real file, passed as one final piece in a buffer of exactly its
    // size. The call is expected to return 1 at every cut.
    for (size_t cut = 4; cut < 200; ++cut) {
        std::vector<uint8_t> piece(file.begin(), file.begin() + cut);
        uint8_t* exact = static_cast<uint8_t*>(malloc(piece.size()));
        memcpy(exact, piece.data(), piece.size());
        JPGJFIF r{};
        r.lWidth = 16;
        r.lHeight = 16;
        EXPECT_EQ(jpgJFIFWrite(&r, exact, static_cast<int32_t>(piece.size()), 1), 1) << cut;
        free(exact);
        jpgJFIFFree(&r);
    }
}
