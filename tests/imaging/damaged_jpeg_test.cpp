// JPEG files whose entropy data are cut short, on both codecs: decoded whole, in strips, and
// turned into RAW lines by JpegCrop (one image, a long page, a slot of several strips). Every
// road delivers all the lines and says the data were damaged (Msg 0, Status -1007).
#include <gtest/gtest.h>

#include <thread>

#include "imaging/JPGIJLKit.h"
#include "imaging/JPGJpeg.h"
#include "imaging/JPGJpegLib.h"
#include "imaging/JPGQXJpegCrop.h"
#include "jpeg_helpers.h"
#include "quorvix.h"

using namespace qxtest;

namespace {
using Bytes = std::vector<uint8_t>;

struct Codec {
    const char* name;
    bool kit;
};
const Codec kCodecs[] = {{"own", false}, {"kit", true}};

struct DamagedJpeg : ::testing::Test {
    void SetUp() override { kit_ = jpgUseKit(); }
    void TearDown() override {
        jpgSetUseKit(kit_);
        jpgQXReset(nullptr, 1);
        int32_t all = -1;
        QXJPGResetJpeg(&all);
    }
    bool kit_ = true;
};

// A file of the image, and the same file cut after `percent` of its bytes (no EOI).
struct Files {
    int width, height, channels;
    Bytes intact, cut;
};
Files makeFiles(int w, int h, int channels, int percent, const LibjpegOptions& o = {}) {
    Files f{w, h, channels, libjpegEncode(makeImage(w, h, channels, 7), o), {}};
    f.cut.assign(f.intact.begin(), f.intact.begin() + ptrdiff_t(f.intact.size() * percent / 100));
    return f;
}

uint16_t colourCode(int channels) { return channels == 1 ? QX_COLOR_GRAY : QX_COLOR_RGB; }

struct Result {
    int32_t msg = 0, status = 0;
    Bytes lines;
};

Result decodeWhole(Bytes file, int channels) {
    NiRecord ni{};
    ni.OutImage.OutMode = colourCode(channels);
    uint8_t* out = nullptr;
    uint32_t size = static_cast<uint32_t>(file.size());
    Result d;
    d.msg = JpegDecoder(file.data(), &out, &ni, &size, &d.status);
    if (out) d.lines.assign(out, out + size_t(ni.InImage.BytesPerLine) * ni.InImage.Line);
    FreeMemory(out);
    return d;
}

// JpegCrop of one JPEG source to RAW lines (a one-shot call: source and output at once).
Result cropToRaw(Bytes file, int channels) {
    NiRecord ni{};
    ni.InImage.ScanMode = static_cast<uint8_t>(QX_SCANMODE_JPEG | colourCode(channels));
    ni.OutImage.OutMode = colourCode(channels);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t height = 0;
    Result d;
    d.msg = JpegCrop(file.data(), &out, &ni, &size, &d.status, static_cast<uint32_t>(file.size()), &height);
    if (out) d.lines.assign(out, out + size_t(ni.OutImage.ImageWidth) * channels * height);
    FreeMemory(out);
    EXPECT_EQ(+ni.QXJPGImageId, 0) << "the slot is released";
    return d;
}
}  // namespace

// Strip by strip, as the driver's decode thread asks: no strip fails, the lines before the
// damage are the intact file's, the strips together are the whole-image decode of the damaged
// file, and the image id is released after the last strip.
TEST_F(DamagedJpeg, StripsGoOnPastTheDamage) {
    LibjpegOptions colour;
    colour.hSamp = colour.vSamp = 2;
    LibjpegOptions restarts;
    restarts.restartInterval = 3;
    struct Case {
        const char* name;
        Files files;
    } cases[] = {{"gray", makeFiles(64, 200, 1, 40)},
                 {"colour 2x2", makeFiles(96, 200, 3, 55, colour)},
                 {"gray with restart intervals", makeFiles(64, 200, 1, 70, restarts)}};
    for (const Codec& codec : kCodecs) {
        jpgSetUseKit(codec.kit);
        for (Case& c : cases) {
            SCOPED_TRACE(std::string(codec.name) + ", " + c.name);
            const Files& f = c.files;
            const Result whole = decodeWhole(f.cut, f.channels);
            ASSERT_EQ(whole.msg, 0);
            EXPECT_EQ(whole.status, -1007);
            const Result reference = decodeWhole(f.intact, f.channels);
            ASSERT_EQ(reference.status, 0);
            const size_t line = size_t(f.width) * f.channels;
            NiRecord ni{};
            ni.OutImage.OutMode = colourCode(f.channels);
            ni.Jpeg.JPEGDecodeLines = 32;
            Bytes file = f.cut, strips;
            uint32_t size = static_cast<uint32_t>(file.size());
            int firstDamaged = -1;
            for (int y = 0; y < f.height; y += 32) {
                ni.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
                uint8_t* out = nullptr;
                int32_t status = 0;
                ASSERT_EQ(JpegDecoder(file.data(), &out, &ni, &size, &status), 0) << "strip at " << y;
                ASSERT_TRUE(status == 0 || status == -1007) << status;
                if (status != 0 && firstDamaged < 0) firstDamaged = y;
                strips.insert(strips.end(), out, out + line * std::min(32, f.height - y));
                FreeMemory(out);
            }
            EXPECT_EQ(+ni.QXJPGImageId, 0);
            ASSERT_GE(firstDamaged, 0) << "a strip says the data were damaged";
            ASSERT_EQ(strips.size(), line * f.height);
            EXPECT_TRUE(Bytes(strips.begin(), strips.begin() + ptrdiff_t(line * firstDamaged)) ==
                        Bytes(reference.lines.begin(), reference.lines.begin() + ptrdiff_t(line * firstDamaged)));
            EXPECT_TRUE(strips == whole.lines);
        }
    }
}

// Damage spoils only its own restart interval on the own codec: the intervals behind it decode
// as in the intact file.
TEST_F(DamagedJpeg, OwnCodecKeepsTheIntervalsBehindTheDamage) {
    jpgSetUseKit(false);
    LibjpegOptions o;
    o.restartInterval = 8;  // one MCU row of a 64-pixel gray image
    Files f = makeFiles(64, 64, 1, 100, o);
    // Cut the third interval short: the bytes between RST1 and RST2 lose their second half.
    size_t rst1 = 0, rst2 = 0;
    for (size_t k = 0; k + 1 < f.intact.size(); ++k) {
        if (f.intact[k] != 0xFF) continue;
        if (f.intact[k + 1] == 0xD1) rst1 = k + 2;
        if (f.intact[k + 1] == 0xD2) rst2 = k;
    }
    ASSERT_GT(rst2, rst1 + 4);
    Bytes damaged(f.intact.begin(), f.intact.begin() + ptrdiff_t((rst1 + rst2) / 2));
    damaged.insert(damaged.end(), f.intact.begin() + ptrdiff_t(rst2), f.intact.end());
    const Result got = decodeWhole(damaged, 1), want = decodeWhole(f.intact, 1);
    ASSERT_EQ(got.msg, 0);
    EXPECT_EQ(got.status, -1007);
    ASSERT_EQ(got.lines.size(), want.lines.size());
    const ptrdiff_t row = 64 * 8;
    EXPECT_TRUE(Bytes(got.lines.begin(), got.lines.begin() + 2 * row) == Bytes(want.lines.begin(), want.lines.begin() + 2 * row));
    EXPECT_TRUE(Bytes(got.lines.begin() + 3 * row, got.lines.end()) == Bytes(want.lines.begin() + 3 * row, want.lines.end()));
}

// JpegCrop turning a damaged JPEG into RAW lines says what JpegDecoder says of the same file,
// with the same lines: a page below 42 inches (whole-image buffers) and one above (the crop
// engines); a file cut short and one that only lacks its EOI.
TEST_F(DamagedJpeg, CropToRawFlagsWhatTheDecoderFlags) {
    LibjpegOptions shortPage, longPage;
    shortPage.density = 300;
    longPage.density = 10;  // 480 lines: 48 inches
    struct Case {
        const char* name;
        Files files;
        bool eoiOnly;
    } cases[] = {{"short gray, cut", makeFiles(64, 480, 1, 45, shortPage), false},
                 {"short colour, cut", makeFiles(48, 480, 3, 60, shortPage), false},
                 {"long gray, cut", makeFiles(64, 480, 1, 45, longPage), false},
                 {"long colour, cut", makeFiles(48, 480, 3, 60, longPage), false},
                 {"short gray, no EOI", makeFiles(64, 480, 1, 100, shortPage), true}};
    for (const Codec& codec : kCodecs) {
        jpgSetUseKit(codec.kit);
        for (Case& c : cases) {
            SCOPED_TRACE(std::string(codec.name) + ", " + c.name);
            Files& f = c.files;
            if (c.eoiOnly) f.cut.resize(f.intact.size() - 2);
            const Result decoded = decodeWhole(f.cut, f.channels);
            ASSERT_EQ(decoded.msg, 0);
            if (!c.eoiOnly) {
                EXPECT_EQ(decoded.status, -1007);
            }
            const Result cropped = cropToRaw(f.cut, f.channels);
            ASSERT_EQ(cropped.msg, 0);
            EXPECT_EQ(cropped.status, decoded.status);
            EXPECT_TRUE(cropped.lines == decoded.lines);
        }
    }
}

// A slot of two JPEG strips, one of them cut short, emitted as RAW strip by strip: the first
// output call says more strips follow, the last one that the page was damaged, and the slot is
// released with it.
TEST_F(DamagedJpeg, SlotOfStripsReportsTheDamageAtItsEnd) {
    LibjpegOptions o;
    o.restartInterval = 4;  // strips with intervals of their own stay nodes of their own
    o.density = 300;
    for (const Codec& codec : kCodecs) {
        jpgSetUseKit(codec.kit);
        for (int damagedStrip = 0; damagedStrip < 2; ++damagedStrip) {
            SCOPED_TRACE(std::string(codec.name) + ", damaged strip " + std::to_string(damagedStrip));
            NiRecord ni{};
            ni.InImage.ScanMode = QX_SCANMODE_JPEG | QX_COLOR_GRAY;
            ni.InImage.BitsPerPixel = 8;
            ni.OutImage.OutMode = QX_COLOR_GRAY;
            uint32_t size = 0;
            int32_t status = 0, height = 0;
            for (int k = 0; k < 2; ++k) {
                Files f = makeFiles(64, 96, 1, 50, o);
                Bytes& strip = k == damagedStrip ? f.cut : f.intact;
                ASSERT_EQ(JpegCrop(strip.data(), nullptr, &ni, &size, &status, static_cast<uint32_t>(strip.size()), &height), 0);
            }
            const int32_t statuses[] = {-1036, -1007};
            for (int k = 0; k < 2; ++k) {
                uint8_t* out = nullptr;
                ASSERT_EQ(JpegCrop(nullptr, &out, &ni, &size, &status, 0, &height), 0) << k;
                EXPECT_EQ(status, statuses[k]) << k;
                EXPECT_EQ(height, 96) << k;
                FreeMemory(out);
            }
            EXPECT_EQ(+ni.QXJPGImageId, 0);
        }
    }
}

namespace {
size_t markerAt(const Bytes& f, uint8_t m) {
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == m) return i;
    return std::string::npos;
}

// Strip by strip (32 lines) as the driver asks: the first failing Msg, else 0 and the strips'
// -1007 when any strip says so; the lines together.
Result decodeStrips(Bytes file, int channels) {
    NiRecord ni{};
    ni.OutImage.OutMode = colourCode(channels);
    ni.Jpeg.JPEGDecodeLines = 32;
    uint32_t size = static_cast<uint32_t>(file.size());
    Result r;
    for (int y = 0;; y += 32) {
        ni.Jpeg.JPEGDecodePosY = static_cast<uint16_t>(y);
        uint8_t* out = nullptr;
        int32_t status = 0;
        r.msg = JpegDecoder(file.data(), &out, &ni, &size, &status);
        if (r.msg != 0) {
            r.status = status;
            break;
        }
        if (status != 0) r.status = status;
        const int n = std::min(32, ni.InImage.Line - y);
        r.lines.insert(r.lines.end(), out, out + size_t(ni.InImage.BytesPerLine) * n);
        FreeMemory(out);
        if (y + 32 >= ni.InImage.Line) break;
    }
    EXPECT_EQ(+ni.QXJPGImageId, 0) << "the image id is released";
    return r;
}

// A bit flipped in the last restart interval of the kit's first decode segment (lines 240 to
// 255 of a 4:2:0 page with a marker every MCU row): the first flip there that libjpeg-turbo,
// reading the whole file, calls corrupt.
Bytes flippedInSegmentsLastInterval(Bytes* intact) {
    LibjpegOptions o;
    o.hSamp = o.vSamp = 2;
    o.quality = 85;
    o.restartInterval = (600 + 15) / 16;
    *intact = libjpegEncode(makeImage(600, 2000, 3, 7), o);
    const Bytes& f = *intact;
    std::vector<size_t> rst;
    for (size_t p = markerAt(f, 0xDA) + 2; p + 1 < f.size(); ++p)
        if (f[p] == 0xFF && f[p + 1] >= 0xD0 && f[p + 1] <= 0xD7) rst.push_back(p);
    if (rst.size() < 16) return {};
    for (size_t q = rst[14] + 4; q + 2 < rst[15]; ++q)
        for (int bit = 0; bit < 8; ++bit) {
            if (f[q] == 0xFF || f[q - 1] == 0xFF) continue;
            Bytes g = f;
            g[q] ^= uint8_t(1 << bit);
            if (g[q] != 0xFF && libjpegDecode(g, false, true, true).warnings > 0) return g;
        }
    return {};
}
}  // namespace

// Files that libjpeg-turbo itself calls corrupt: both codecs flag every one, decoded whole or
// strip by strip. A damaged header byte that leaves the frame readable (the luminance sampling
// 2x2 made 4x2) is refused as unsupported sampling; data left over at the end of a restart
// interval or of the image (a flipped bit at the kit's decode segment's end, a frame shorter
// than its data) deliver the page with Status -1007; an SOS whose spectral end is 62 is damage
// to the kit and an unsupported scan to the own decoder.
TEST_F(DamagedJpeg, KitFlagsWhatLibjpegTurboCallsCorrupt) {
    const Bytes clean420 = libjpegEncode(makeImage(257, 130, 3, 3), [] {
        LibjpegOptions o;
        o.hSamp = o.vSamp = 2;
        return o;
    }());
    Bytes sampling = clean420;
    ASSERT_EQ(sampling[markerAt(sampling, 0xC0) + 11], 0x22);
    sampling[markerAt(sampling, 0xC0) + 11] = 0x42;
    Bytes shortFrame = clean420;
    shortFrame[markerAt(shortFrame, 0xC0) + 6] = 100;  // 130 lines -> 100: data left at the end
    Bytes spectral = clean420;
    const size_t sos = markerAt(spectral, 0xDA);
    ASSERT_EQ(spectral[sos + 4], 3);
    ASSERT_EQ(spectral[sos + 12], 63);
    spectral[sos + 12] = 62;
    Bytes intactTall;
    const Bytes flipped = flippedInSegmentsLastInterval(&intactTall);
    ASSERT_FALSE(flipped.empty());
    {
        // The flip lies in the kit's first segment: the file is decoded in segments there.
        IjlDecoder* dec = nullptr;
        IjlImageInfo info;
        ASSERT_EQ(ijlKitDecodeOpen(flipped.data(), flipped.size(), &dec, &info), kIjlOk);
        if (std::thread::hardware_concurrency() >= 4) {
            EXPECT_TRUE(ijlKitDecodeInSegments(dec));
        }
        ijlKitDecodeClose(dec);
    }
    struct Case {
        const char* name;
        const Bytes& file;
        int32_t kitMsg, kitStatus, ownMsg, ownStatus;
    } cases[] = {
        {"SOF luminance sampling 0x22 -> 0x42", sampling, -4002, -1014, -4002, -1007},
        {"bit flipped in a segment's last interval", flipped, 0, -1007, 0, -1007},
        {"frame shorter than its data", shortFrame, 0, -1007, 0, -1007},
        {"SOS spectral end 62", spectral, 0, -1007, -4002, -1007},
    };
    for (const Case& c : cases) {
        ASSERT_GT(libjpegDecode(c.file, false, true, true).warnings, 0) << c.name << ": libjpeg-turbo finds it whole";
        for (const Codec& codec : kCodecs) {
            jpgSetUseKit(codec.kit);
            SCOPED_TRACE(std::string(codec.name) + ", " + c.name);
            const int32_t msg = codec.kit ? c.kitMsg : c.ownMsg, status = codec.kit ? c.kitStatus : c.ownStatus;
            const Result whole = decodeWhole(c.file, 3), strips = decodeStrips(c.file, 3);
            EXPECT_EQ(whole.msg, msg);
            EXPECT_EQ(whole.status, status);
            EXPECT_EQ(strips.msg, msg);
            EXPECT_EQ(strips.status, status);
            if (msg == 0) {
                EXPECT_TRUE(strips.lines == whole.lines);
            }
        }
    }
    // The segments' lines are those of libjpeg-turbo reading the whole damaged file.
    jpgSetUseKit(true);
    const Result kit = decodeWhole(flipped, 3);
    const Decoded ref = libjpegDecode(flipped, false, true, true);
    ASSERT_TRUE(ref.ok);
    EXPECT_TRUE(kit.lines == ref.img.pixels);
}

// What the kit path accepts is what the own decoder accepts: a whole file that lacks only its
// EOI decodes clean on both; progressive, arithmetic-coded and one-scan-per-component files,
// and luminance sampled 4x1, are refused by both (each codec with its own result pair).
TEST_F(DamagedJpeg, BothCodecsAcceptTheSameFiles) {
    const Image img = makeImage(80, 48, 3, 5);
    LibjpegOptions base, prog, arith, scans, h4;
    base.hSamp = 2;
    prog.progressive = true;
    arith.arithmetic = true;
    scans.scanPerComponent = true;
    h4.hSamp = 4;
    Bytes noEoi = libjpegEncode(img, base);
    noEoi.resize(noEoi.size() - 2);
    struct Case {
        const char* name;
        Bytes file;
        int32_t kitMsg, kitStatus, ownMsg, ownStatus;
    } cases[] = {
        {"whole but for its EOI", noEoi, 0, 0, 0, 0},
        {"progressive", libjpegEncode(img, prog), -4003, -1007, -4002, -1007},
        {"arithmetic", libjpegEncode(img, arith), -4003, -1007, -4002, -1007},
        {"a scan per component", libjpegEncode(img, scans), -4003, -1007, -4002, -1007},
        {"luminance 4x1", libjpegEncode(img, h4), -4002, -1014, -4002, -1007},
    };
    for (Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name;
        for (const Codec& codec : kCodecs) {
            jpgSetUseKit(codec.kit);
            SCOPED_TRACE(std::string(codec.name) + ", " + c.name);
            const Result whole = decodeWhole(c.file, 3), strips = decodeStrips(c.file, 3);
            EXPECT_EQ(whole.msg, codec.kit ? c.kitMsg : c.ownMsg);
            EXPECT_EQ(whole.status, codec.kit ? c.kitStatus : c.ownStatus);
            EXPECT_EQ(strips.msg, whole.msg);
            EXPECT_EQ(strips.status, whole.status);
            if (whole.msg == 0) {
                const Decoded ref = libjpegDecode(c.file, true);
                ASSERT_TRUE(ref.ok);
                EXPECT_GT(psnr(whole.lines, ref.img.pixels), 30.0);
            }
        }
    }
}
