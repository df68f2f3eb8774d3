// Codec front and the JpegEncoder/JpegDecoder entry points on the own codec: quality mapping,
// argument checks, strip decoding under one id, the kit fallback rule, and JPEG files of many
// kinds made by libjpeg-turbo.
#include <gtest/gtest.h>

#include <atomic>

#include "imaging/Interface.h"
#include "imaging/JPGIJLKit.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGJpegLib.h"
#include "jpeg_helpers.h"
#include "quorvix.h"

using namespace qxtest;

namespace {
// Every test here runs on the own codec unless it sets the kit flag itself.
struct OwnCodec : ::testing::Test {
    // SetUp turns the kit off so every test starts on the own codec whatever ran before it.
    // TearDown turns it off again, because some tests switch it on, and hands -1 to QXJPGResetJpeg
    // after each test.
    void SetUp() override { jpgSetUseKit(false); }
    void TearDown() override {
        jpgSetUseKit(false);
        int32_t all = -1;
        QXJPGResetJpeg(&all);
    }
};

// Defaults give a 4:2:0 file with no restart markers. The density of 300 is what the decoder later
// reports as InImage.XRes.
std::vector<uint8_t> colourFile(int w, int h, int hs = 2, int vs = 2, int restart = 0) {
    LibjpegOptions o;
    o.hSamp = hs;
    o.vSamp = vs;
    o.restartInterval = restart;
    o.density = 300;
    return libjpegEncode(makeImage(w, h, 3), o);
}

// PosY and lines pick a strip; 0 and 0 ask for the whole image. The row {16, 0} in
// DecoderArgumentTable shows a start line without a line count is refused.
NiRecord decodeRequest(int posY, int lines, uint16_t outMode = QX_COLOR_RGB) {
    NiRecord ni{};
    ni.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(posY);
    ni.Jpeg.JPEGDecodeLines = static_cast<uint16_t>(lines);
    ni.OutImage.OutMode = outMode;
    return ni;
}

// Whole decode through JpegDecoder (lines 0).
std::vector<uint8_t> decodeWhole(std::vector<uint8_t>& file, NiRecord* pni = nullptr, int32_t* msgOut = nullptr,
                                 int32_t* statusOut = nullptr) {
    // The size goes in as the file length. The output length comes from BytesPerLine times Line,
    // which the decoder writes into ni. With no buffer, for example on a refused file, pixels
    // stays empty. ni is copied out after the call so the caller sees the id and header fields as
    // the decoder left them.
    NiRecord ni = decodeRequest(0, 0);
    uint8_t* out = nullptr;
    uint32_t size = static_cast<uint32_t>(file.size());
    int32_t status = 0;
    const int32_t msg = JpegDecoder(file.data(), &out, &ni, &size, &status);
    if (msgOut) *msgOut = msg;
    if (statusOut) *statusOut = status;
    std::vector<uint8_t> pixels;
    if (out) pixels.assign(out, out + static_cast<size_t>(ni.InImage.BytesPerLine) * ni.InImage.Line);
    FreeMemory(out);
    if (pni) *pni = ni;
    return pixels;
}
}  // namespace

// The rows show the high nibble choosing the sampling value (0 to 32, 1 to 0, 2 to 16, 3 to 48, 4
// to 255) and the low nibble the quality (0xA to 72, 0xF to 98, 0x0 to 20).
TEST(CodecFront, QualityByteMapping) {
    struct Row {
        int byte, sampling, quality;
    } rows[] = {{0x0A, 32, 72}, {0x1A, 0, 72}, {0x2A, 16, 72}, {0x3A, 48, 72}, {0x3F, 48, 98}, {0x30, 48, 20}, {0x4A, 255, 72}};
    for (const Row& r : rows) {
        EXPECT_EQ(jpgOwnSampling(r.byte), r.sampling) << r.byte;
        EXPECT_EQ(jpgOwnQuality(r.byte), r.quality) << r.byte;
    }
}

TEST_F(OwnCodec, EncoderSamplingAndRefusals) {
    Image img = makeImage(40, 24, 3);
    // The luma sampling byte in SOF0 follows the quality byte.
    struct Row {
        // In SOF0 the first component's sampling byte sits 11 bytes after FF C0: length 2,
        // precision 1, height 2, width 2, component count 1, component id 1. So 0x21 means 2x1 and
        // 0x22 means 2x2 luma.
        int byte;
        uint8_t sof;
    } rows[] = {{0x0A, 0x21}, {0x1A, 0x11}, {0x2A, 0x12}, {0x3A, 0x22}};
    for (const Row& r : rows) {
        uint8_t* out = nullptr;
        uint32_t size = 0;
        int32_t status = 1;
        // 120 is the stride of 40 three-byte pixels.
        ASSERT_EQ(jpgEncoder(img.pixels.data(), &out, 1, r.byte, 24, 1, 40, 24, 120, 300, 300, &size, &status), 0);
        std::vector<uint8_t> file(out, out + size);
        FreeMemory(out);
        size_t sof = 0;
        for (size_t i = 0; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xC0) {
                sof = i;
                break;
            }
        // Offset 0 holds SOI, so a sof still at 0 means no SOF0 marker was found.
        ASSERT_NE(sof, 0u);
        EXPECT_EQ(file[sof + 11], r.sof) << r.byte;
        Decoded d = libjpegDecode(file, false);
        ASSERT_TRUE(d.ok);
        EXPECT_GT(psnr(d.img.pixels, img.pixels), 15.0);  // busy test content, chroma subsampled
    }
    // Size and status are preset so that a refusal visibly writes status. 0x4A maps to sampling
    // 255 in the table above and is refused. The third call passes no status pointer and still
    // gets its Msg.
    uint8_t* out = nullptr;
    uint32_t size = 7;
    int32_t status = 0;
    EXPECT_EQ(jpgEncoder(img.pixels.data(), &out, 1, 0x4A, 24, 1, 40, 24, 120, 300, 300, &size, &status), -4003);
    EXPECT_EQ(status, -1007);
    EXPECT_EQ(jpgEncoder(img.pixels.data(), &out, 1, 0x1A, 16, 1, 40, 24, 120, 300, 300, &size, &status), -4002);
    EXPECT_EQ(status, -1006);
    EXPECT_EQ(jpgEncoder(img.pixels.data(), &out, 1, 0x1A, 24, 9, 40, 24, 120, 300, 300, &size, nullptr), -4003);
    // A buffer of the caller's without its size is never written.
    uint8_t small[16];
    // given points at a caller buffer. Without its size the call gets -4007/-1018. Given its
    // 16-byte size, the call gets -4001/-1023, since the file does not fit.
    uint8_t* given = small;
    EXPECT_EQ(jpgEncoder(img.pixels.data(), &given, 1, 0x1A, 24, 1, 40, 24, 120, 300, 300, &size, &status), -4007);
    EXPECT_EQ(status, -1018);
    EXPECT_EQ(jpgEncoder(img.pixels.data(), &given, 1, 0x1A, 24, 1, 40, 24, 120, 300, 300, &size, &status, sizeof small),
              -4001);
    EXPECT_EQ(status, -1023);
    // out was only ever passed to refused calls, so it was never allocated.
    EXPECT_EQ(out, nullptr);
}

// Strips of 32 lines of a 100-line image: the id is kept through 0, 32, 64; the strip at 96 ends
// the image, its buffer holds 32 lines, and the id is released. Lines equal the whole decode.
TEST_F(OwnCodec, StripDecodingUnderOneId) {
    std::vector<uint8_t> file = colourFile(72, 100);
    // 72 pixels times 3 bytes is the stride of 216 used below.
    const std::vector<uint8_t> whole = decodeWhole(file);
    ASSERT_EQ(whole.size(), 72u * 3 * 100);
    NiRecord ni = decodeRequest(0, 32);
    uint32_t size = static_cast<uint32_t>(file.size());
    // Strips start at 0, 32, 64 and 96. At 96 only min(32, 100 - 96) = 4 lines are real, so only
    // those are compared.
    for (int y = 0; y < 100; y += 32) {
        ni.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
        uint8_t* out = nullptr;
        int32_t status = 1;
        ASSERT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), 0) << y;
        EXPECT_EQ(status, 0);
        const int n = std::min(32, 100 - y);
        EXPECT_EQ(0, memcmp(out, whole.data() + static_cast<size_t>(y) * 216, static_cast<size_t>(n) * 216)) << y;
        FreeMemory(out);
        // The id stays held while strips remain and is released by the strip that reaches the last
        // line.
        if (y < 96) EXPECT_NE(+ni.QXJPGImageId, 0);
        else EXPECT_EQ(+ni.QXJPGImageId, 0);
        EXPECT_EQ(+ni.InImage.Line, 100);
        EXPECT_EQ(+ni.InImage.BytesPerLine, 216);
        EXPECT_EQ(+ni.InImage.ScanMode, QX_COLOR_RGB);
    }
    // A whole-image decode releases its id as well.
    NiRecord w;
    decodeWhole(file, &w);
    EXPECT_EQ(+w.QXJPGImageId, 0);
    EXPECT_EQ(+w.InImage.XRes, 300);
}

TEST_F(OwnCodec, DecoderArgumentTable) {
    std::vector<uint8_t> file = colourFile(48, 100);
    uint32_t size = static_cast<uint32_t>(file.size());
    struct Row {
        int posY, lines;
        int32_t msg, status;
    } rows[] = {{0, 24, -4003, -1007}, {16, 0, -4003, -1007}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        NiRecord ni = decodeRequest(r.posY, r.lines);
        uint8_t* out = nullptr;
        int32_t status = 1;
        EXPECT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), r.msg) << r.posY << "/" << r.lines;
        EXPECT_EQ(status, r.status);
        FreeMemory(out);
    }
    // Header only: the request is filled, nothing is decoded and no id is taken.
    NiRecord ni = decodeRequest(0, 0);
    int32_t status = 1;
    // With no output pointer only the header is read into ni. 144 is 48 pixels times 3 bytes.
    EXPECT_EQ(JpegDecoder(file.data(), nullptr, &ni, &size, &status), 0);
    EXPECT_EQ(+ni.InImage.Pixel, 48);
    EXPECT_EQ(+ni.InImage.Line, 100);
    EXPECT_EQ(+ni.InImage.BitsPerPixel, 24);
    EXPECT_EQ(+ni.InImage.BytesPerLine, 144);
    EXPECT_EQ(+ni.InImage.XRes, 300);
    EXPECT_EQ(+ni.QXJPGImageId, 0);
    // Missing pieces.
    uint32_t zero = 0;
    uint8_t* out = nullptr;
    // A missing request gives -4003/-1013. A zero file size gives -4007/-1018.
    EXPECT_EQ(JpegDecoder(file.data(), &out, nullptr, &size, &status), -4003);
    EXPECT_EQ(status, -1013);
    EXPECT_EQ(JpegDecoder(file.data(), &out, &ni, &zero, &status), -4007);
    EXPECT_EQ(status, -1018);
    // A reset call with a byte that names no id touches nothing.
    ni.QXJPGImageId = 200;
    EXPECT_EQ(JpegDecoder(nullptr, nullptr, &ni, nullptr, &status), 0);
    EXPECT_EQ(+ni.QXJPGImageId, 0);
}

TEST_F(OwnCodec, OutputFormatsByOutMode) {
    std::vector<uint8_t> file = colourFile(20, 16, 1, 1);
    const std::vector<uint8_t> rgb = decodeWhole(file);
    struct Row {
        uint16_t outMode;
        int bits;
        int pos[3];
    } rows[] = {{QX_COLOR_RGB, 24, {0, 1, 2}}, {QX_COLOR_RGBX, 32, {0, 1, 2}}, {QX_COLOR_XRGB, 32, {1, 2, 3}}, {0, 24, {0, 1, 2}}};
    for (const Row& r : rows) {
        NiRecord ni = decodeRequest(0, 0, r.outMode);
        uint8_t* out = nullptr;
        uint32_t size = static_cast<uint32_t>(file.size());
        int32_t status = 0;
        ASSERT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), 0);
        EXPECT_EQ(+ni.InImage.BitsPerPixel, r.bits);
        EXPECT_EQ(+ni.InImage.BytesPerLine, 20 * r.bits / 8);
        const int n = r.bits / 8;
        for (int p = 0; p < 20 * 16; ++p)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out[p * n + r.pos[c]], rgb[p * 3 + c]) << r.outMode;
        FreeMemory(out);
    }
}

namespace {
// Makes the kit report its exception at every call while set, and counts the kit calls.
std::atomic<int> gKitCalls{0};
std::atomic<bool> gKitFails{false};
int32_t kitSeam(IjlKitCall) {
    ++gKitCalls;
    return gKitFails ? -1 : 0;
}
// The destructor unhooks and clears the flag, so a failed assertion cannot leave the kit failing
// for later tests.
struct KitSeam {
    KitSeam() { ijlKitSetFaultHook(kitSeam); }
    ~KitSeam() {
        ijlKitSetFaultHook(nullptr);
        gKitFails = false;
    }
};
}  // namespace

// A kit exception in the middle of an image is returned; at the start of an image the own codec
// does the work, and the kit is not used again.
TEST_F(OwnCodec, KitExceptionFallsBackOnlyAtTheStart) {
    KitSeam seam;
    std::vector<uint8_t> file = colourFile(32, 64);
    uint32_t size = static_cast<uint32_t>(file.size());
    jpgSetUseKit(true);
    NiRecord ni = decodeRequest(0, 16);
    uint8_t* out = nullptr;
    int32_t status = 0;
    // The first strip is made by the kit while the hook still returns 0.
    ASSERT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), 0);  // the kit decodes the first strip
    EXPECT_GT(gKitCalls.load(), 0);
    FreeMemory(out);
    out = nullptr;
    gKitFails = true;
    ni.Jpeg.JPEGDecodePosY = 16;
    EXPECT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), -4004);
    EXPECT_TRUE(jpgUseKit());
    jpgReset(&ni.QXJPGImageId, 0);

    ni = decodeRequest(0, 16);
    EXPECT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(jpgUseKit());
    FreeMemory(out);
    out = nullptr;
    // The rest of the image, and every later one, runs on the own codec without asking the kit.
    const int kitCalls = gKitCalls.load();
    for (int y = 16; y < 64; y += 16) {
        ni.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
        ASSERT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), 0) << y;
        FreeMemory(out);
        out = nullptr;
    }
    EXPECT_EQ(decodeWhole(file).size(), size_t(32) * 64 * 3);
    EXPECT_EQ(gKitCalls.load(), kitCalls);
    jpgReset(&ni.QXJPGImageId, 0);

    // The encoder falls back the same way.
    jpgSetUseKit(true);
    // gKitFails is still set, so the kit encoder fails at the start of its image. That brings the
    // same switch to the own codec.
    Image img = makeImage(16, 16, 1);
    NiRecord e{};
    e.InImage.ScanMode = QX_COLOR_GRAY;
    e.InImage.BitsPerPixel = 8;
    e.InImage.Pixel = e.InImage.Line = 16;
    e.OutImage.Gray.Compression = 2;
    e.OutImage.Gray.JPEGQuality = 0x1A;
    uint8_t* jfif = nullptr;
    EXPECT_EQ(JpegEncoder(img.pixels.data(), &jfif, &e, &size, &status), 0);
    EXPECT_FALSE(jpgUseKit());
    Decoded d = libjpegDecode(std::vector<uint8_t>(jfif, jfif + size), false);
    EXPECT_TRUE(d.ok);
    // No libjpeg-turbo warnings means the fallback wrote a complete file.
    EXPECT_EQ(d.warnings, 0);
    FreeMemory(jfif);
}

// With the kit in use, the entry points give what the own codec gives, within its tolerance.
TEST_F(OwnCodec, KitAndOwnCodecDecodeAlike) {
    std::vector<uint8_t> file = colourFile(72, 48);
    const std::vector<uint8_t> own = decodeWhole(file);
    jpgSetUseKit(true);
    const std::vector<uint8_t> kit = decodeWhole(file);
    EXPECT_TRUE(jpgUseKit());
    ASSERT_EQ(kit.size(), own.size());
    // Each byte may differ by up to 6 between the two decoders.
    EXPECT_LE(maxDiff(kit, own), 6);
}

TEST_F(OwnCodec, EncoderEntryPoint) {
    Image img = makeImage(50, 30, 3);
    std::vector<uint8_t> padded(static_cast<size_t>(160) * 32, 0);  // region at (2, 2), stride 160
    for (int y = 0; y < 30; ++y) memcpy(&padded[static_cast<size_t>(y + 2) * 160 + 6], &img.pixels[static_cast<size_t>(y) * 150], 150);
    NiRecord ni{};
    ni.InImage.ScanMode = QX_COLOR_RGB;
    ni.InImage.BitsPerPixel = 24;
    ni.InImage.Pixel = 50;
    ni.InImage.Line = 30;
    ni.InImage.BytesPerLine = 160;
    ni.InImage.StartPixel = 2;
    ni.InImage.StartLine = 2;
    ni.InImage.XRes = ni.InImage.YRes = 200;
    ni.OutImage.OutMode = QX_OUTMODE_COMPACT;
    ni.OutImage.Color.Compression = 2;
    ni.OutImage.Color.JPEGQuality = 0x1F;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t status = 1;
    ASSERT_EQ(JpegEncoder(padded.data(), &out, &ni, &size, &status), 0);
    EXPECT_EQ(status, 0);
    // The encoder adds the JPEG and RGB bits to the COMPACT mode it was given.
    EXPECT_EQ(+ni.OutImage.OutMode, QX_OUTMODE_COMPACT | QX_OUTMODE_JPEG | QX_COLOR_RGB);
    EXPECT_EQ(+ni.OutImage.ImageWidth, 50);
    EXPECT_EQ(+ni.OutImage.ImageHeight, 30);
    Decoded d = libjpegDecode(std::vector<uint8_t>(out, out + size), false);
    FreeMemory(out);
    ASSERT_TRUE(d.ok);
    EXPECT_GT(psnr(d.img.pixels, img.pixels), 30.0);

    struct Bad {
        const char* what;
        void (*change)(NiRecord&);
        int32_t msg, status;
    } bads[] = {
        {"no colour compression", [](NiRecord& n) { n.OutImage.Color.Compression = 0; }, -4003, -1006},
        {"line art", [](NiRecord& n) { n.InImage.ScanMode = QX_COLOR_LINEART; }, -4003, -1006},
        {"16 bits", [](NiRecord& n) { n.InImage.BitsPerPixel = 16; }, -4002, -1014},
        {"XRGB on 3 bytes", [](NiRecord& n) { n.InImage.ScanMode = QX_COLOR_XRGB; }, -4002, -1014},
        {"short stride", [](NiRecord& n) { n.InImage.BytesPerLine = 100; }, -4003, -1007},
    };
    // Each case changes one field of a copy of the good request. out is reset each time to show a
    // refusal allocates nothing. The short stride of 100 is below the 150 bytes a line needs.
    for (const Bad& b : bads) {
        NiRecord bad = ni;
        b.change(bad);
        out = nullptr;
        EXPECT_EQ(JpegEncoder(padded.data(), &out, &bad, &size, &status), b.msg) << b.what;
        EXPECT_EQ(status, b.status) << b.what;
        EXPECT_EQ(out, nullptr);
    }
    // A foreign buffer of unknown size is refused; only one buffer is a wrong call.
    uint8_t other[8];
    // A buffer from outside with no size is refused, and so is a missing output pointer. Both give
    // -4007, and the second sets -1018.
    out = other;
    EXPECT_EQ(JpegEncoder(padded.data(), &out, &ni, &size, &status), -4007);
    EXPECT_EQ(JpegEncoder(padded.data(), nullptr, &ni, &size, &status), -4007);
    EXPECT_EQ(status, -1018);
    // The reset call frees no codec job whose id the byte happens to hold.
    int32_t held = 0;
    // held is a live encode job. Its id copied into the request byte must be cleared by the reset
    // call without freeing the job: its context is still found. The job is only freed by
    // QXJPGResetJpeg.
    ASSERT_EQ(QXJPGJpegEncoder(&held, 1, 0, 50, 8, 0, 8, 8, 100, 100), 1);
    ni.QXJPGImageId = static_cast<uint8_t>(held);
    EXPECT_EQ(JpegEncoder(nullptr, nullptr, &ni, &size, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(+ni.QXJPGImageId, 0);
    EXPECT_NE(jpgImageIdContext(held), nullptr);
    QXJPGResetJpeg(&held);
}

// JPEG files of many kinds: decoded like libjpeg-turbo decodes them, or refused with a clear Msg.
TEST_F(OwnCodec, DecoderOnFilesOfManyKinds) {
    // Kinds cover 1x1 images, a width of 2551 that is no multiple of the 16-pixel MCU, odd sizes,
    // restart intervals, optimised Huffman tables and APPn/COM segments.
    struct Kind {
        const char* what;
        int w, h, channels, hs, vs, restart;
        bool optimize, app, comment;
    } kinds[] = {
        {"1x1 grey", 1, 1, 1, 1, 1, 0, false, false, false},
        {"1x1 colour", 1, 1, 3, 2, 2, 0, false, false, false},
        {"2551 wide 4:2:0", 2551, 18, 3, 2, 2, 0, false, false, false},
        {"4:4:4 restart 5", 37, 41, 3, 1, 1, 5, false, false, false},
        {"4:2:2 restart 7 optimised", 100, 33, 3, 2, 1, 7, true, false, false},
        {"4:2:0 APPn and COM", 63, 17, 3, 2, 2, 0, false, true, true},
        {"grey restart 3 optimised", 129, 65, 1, 1, 1, 3, true, true, true},
    };
    for (const Kind& k : kinds) {
        LibjpegOptions o;
        o.hSamp = k.hs;
        o.vSamp = k.vs;
        o.restartInterval = k.restart;
        o.optimize = k.optimize;
        o.icc = k.app;
        o.comment = k.comment;
        o.fastDct = true;
        Image img = makeImage(k.w, k.h, k.channels);
        std::vector<uint8_t> file = libjpegEncode(img, o);
        ASSERT_FALSE(file.empty()) << k.what;
        NiRecord ni;
        int32_t msg = 0, status = 0;
        const std::vector<uint8_t> own = decodeWhole(file, &ni, &msg, &status);
        ASSERT_EQ(msg, 0) << k.what;
        EXPECT_EQ(status, 0) << k.what;
        EXPECT_EQ(+ni.InImage.Pixel, k.w);
        EXPECT_EQ(+ni.InImage.Line, k.h);
        Decoded ref = libjpegDecode(file, true);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(own.size(), ref.img.pixels.size()) << k.what;
        EXPECT_GT(psnr(own, ref.img.pixels), 30.0) << k.what;
    }
    // Refused: damaged, progressive and arithmetic-coded files.
    Image img = makeImage(40, 40, 3);
    LibjpegOptions prog, arith;
    prog.progressive = true;
    arith.arithmetic = true;
    // Kept to 40 bytes, the file ends inside its header.
    std::vector<uint8_t> damaged = libjpegEncode(img, LibjpegOptions{});
    damaged.resize(40);
    LibjpegOptions xmp;
    xmp.xmp = true;
    struct Refused {
        const char* what;
        std::vector<uint8_t> file;
        int32_t msg;
    } refused[] = {{"progressive", libjpegEncode(img, prog), -4002},
                   {"arithmetic", libjpegEncode(img, arith), -4002},
                   {"cut header", damaged, -4005},
                   {"XMP APP1", libjpegEncode(img, xmp), -4005}};
    for (Refused& r : refused) {
        ASSERT_FALSE(r.file.empty()) << r.what;
        int32_t msg = 0, status = 0;
        NiRecord ni;
        decodeWhole(r.file, &ni, &msg, &status);
        EXPECT_EQ(msg, r.msg) << r.what;
        EXPECT_NE(status, 0) << r.what;
        // A refused file leaves no id taken.
        EXPECT_EQ(+ni.QXJPGImageId, 0) << r.what;
    }
}

// Ids are taken through jpgAssign; a job is only driven by the calls of its kind.
TEST_F(OwnCodec, AssignAndJobKinds) {
    int32_t status = 0;
    uint8_t id = 0;
    // Either missing pointer gives -4003. Only the call that has a status pointer gets -1007
    // written. Assigned ids start at 1, and jpgReset sets the byte back to 0.
    EXPECT_EQ(jpgAssign(&id, nullptr), -4003);
    EXPECT_EQ(jpgAssign(nullptr, &status), -4003);
    EXPECT_EQ(status, -1007);
    ASSERT_EQ(jpgAssign(&id, &status), 0);
    EXPECT_GE(id, 1);
    jpgReset(&id, 0);
    EXPECT_EQ(id, 0);

    std::vector<uint8_t> file = colourFile(16, 32, 1, 1);
    int32_t bpp = 0, w = 0, h = 0, dec = 0, enc = 0;
    // A job is set up from the file and held in dec. An encode job is held in enc. Each is then
    // given the other kind's strip call, and both answer -6.
    ASSERT_EQ(QXJPGWriteJFIF(&dec, file.data(), static_cast<uint32_t>(file.size()), 0, &bpp, &w, &h, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    uint32_t size = 0;
    // The buffer is 32 lines of 16 three-byte pixels, with the stride of 48 passed to both strip
    // calls.
    std::vector<uint8_t> lines(16 * 3 * 32);
    EXPECT_EQ(QXJPGWriteStrip(&dec, lines.data(), 0, 16, 48, &size), -6);
    ASSERT_EQ(QXJPGJpegEncoder(&enc, 1, 0, 50, 24, 1, 16, 32, 300, 300), 1);
    EXPECT_EQ(QXJPGJpegDecoderStrip(&enc, lines.data(), 24, 1, 0, 16, 48), -6);
}
