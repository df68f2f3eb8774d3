// The JPEG decode and encode workers as a job starts them: their settings come from the
// job (device and application parameters, inquiry, capabilities, cancel flag), their pipes
// from the worker. The JFIF-to-application forms need a model without the scanner's own
// JPEG, which the model table has not, so the encode worker is judged here.
#include <cstring>

#include "device/capability.h"
#include "imaging/jpeg_helpers.h"
#include "job/job_state.h"
#include "job/packet_worker.h"
#include "job_fixture.h"
#include "support/packet_reader.h"

using namespace jobtest;
using StreamPacket = testpackets::Packet;

namespace {
using Bytes = std::vector<uint8_t>;

void WriteEnds(Pipe& in, uint32_t width, uint32_t height, uint32_t lineBytes, bool last) {
    ImageInfoPayload info{};
    info.dwImageWidth = width;
    info.dwImageHeight = height;
    info.dwBytesPerLine = lineBytes;
    ASSERT_TRUE(WriteImageInfoPacket(in, 1, info));
    ASSERT_TRUE(WriteEndPacket(in, EopPacket, 1, 0, 0));
    ASSERT_TRUE(WriteReleaseUnitPacket(in, 1, 0, 0, last));
}

// Runs the worker of `kind` over the pipes until the job's last packet.
std::vector<StreamPacket> RunWorker(DeviceContext* ctx, const WorkerKind& kind, Pipe& in) {
    Pipe out(1, 0, 0, 64ll << 20);
    PacketWorker w;
    w.ctx = ctx;
    w.kind = &kind;
    w.in[0] = &in;
    w.out[0] = &out;
    RunPacketWorker(&w);
    return testpackets::ReadAll(out);
}

// Image bytes of each page (a page ends at its release unit).
std::vector<Bytes> PagesOf(const std::vector<StreamPacket>& packets) {
    std::vector<Bytes> pages(1);
    for (const StreamPacket& p : packets) {
        if (IsImagePacket(p.h)) pages.back().insert(pages.back().end(), p.payload.begin(), p.payload.end());
        if (p.h.type == ReleaseUnitPacket) pages.emplace_back();
    }
    pages.pop_back();
    return pages;
}
}  // namespace

// The device's JPEG, decoded with the job's read size, fixed page size (capability 64 and
// CtrlMode bit 1: padding in the inquiry's background colour) and cancel flag.
TEST_F(JobTest, JpegDecodeWorkerTakesTheJobsSettings) {
    Open();
    ASSERT_TRUE(scanner->HasCapability(kCapJpegLineLimit));
    const int width = 80, height = 32, asked = 40;
    ScanParameter& io = ctx.JobIOScanParameter;
    io.ScanMode = 0x6000002;
    io.BitsPerPixel = 8;
    io.PixelNum = width;
    io.LineNum = asked;
    io.XRes = io.YRes = 300;
    io.ScanMethod = 1;
    io.CtrlMode = 2;
    MakeJobState(&ctx).dwAlignedReadSize = 64 * 1024;
    const qxtest::Image img = qxtest::makeImage(width, height, 1, 5);
    const Bytes jpeg = qxtest::libjpegEncode(img, qxtest::LibjpegOptions{});
    Pipe in(1, 0, 0, 64ll << 20);
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(WriteImagePacket(in, 1, jpeg.data(), uint32_t(jpeg.size()), uint32_t(jpeg.size()), false));
        WriteEnds(in, width, height, width, page == 1);
    }
    // Read at the first page's end: the second page's data are dropped.
    ctx.blCancel = 1;
    const std::vector<Bytes> pages = PagesOf(RunWorker(&ctx, kJpegDecodeWorker, in));
    ctx.blCancel = 0;
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].size(), size_t(width) * asked);
    const Bytes decoded(pages[0].begin(), pages[0].begin() + width * height);
    EXPECT_GT(qxtest::psnr(decoded, qxtest::libjpegDecode(jpeg, true).img.pixels), 40.0);
    const uint8_t gray = uint8_t((scanner->InquiryByte(103) + scanner->InquiryByte(104) + scanner->InquiryByte(105)) / 3);
    EXPECT_EQ(Bytes(pages[0].begin() + width * height, pages[0].end()), Bytes(size_t(width) * (asked - height), gray));
    EXPECT_TRUE(pages[1].empty());
}

// Raw pages coded as the application asked: its depth, width and subsampling, output split
// at the job's read size, the info packet telling the JPEG size.
TEST_F(JobTest, JpegEncodeWorkerTakesTheApplicationsForm) {
    Open();
    const int width = 96, height = 48;
    ScanParameter ap{};
    ap.ScanMode = 0x4000004;
    ap.BitsPerPixel = 24;
    ap.PixelNum = width;
    ap.BytesPerLine = width * 3;
    ap.XRes = ap.YRes = 300;
    scanner->SetAPScanParameter(ap);
    JobState& job = MakeJobState(&ctx);
    job.dwReadSize = job.dwAlignedReadSize = 1024;
    // Smooth, as scanners mostly see.
    qxtest::Image img{width, height, 3, Bytes(size_t(width) * height * 3)};
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = uint8_t((i / 3 % width) * (i % 3 + 1) + (i / 3 / width) * 2);
    Pipe in(1, 0, 0, 64ll << 20);
    ASSERT_TRUE(WriteImagePacket(in, 1, img.pixels.data(), uint32_t(img.pixels.size()), uint32_t(img.pixels.size()),
                                 false));
    WriteEnds(in, width, height, width * 3, true);
    const std::vector<StreamPacket> out = RunWorker(&ctx, kJpegEncodeWorker, in);
    uint32_t infoSize = 0;
    for (const StreamPacket& p : out) {
        if (IsImagePacket(p.h)) {
            EXPECT_LE(p.h.dwSize, 1024u);
        }
        if (p.h.type != ImageInfoPacket) continue;
        ImageInfoPayload info;
        ASSERT_EQ(p.payload.size(), sizeof info);
        std::memcpy(&info, p.payload.data(), sizeof info);
        infoSize = info.dwImageSize;
        EXPECT_EQ(info.dwImageHeight, uint32_t(height));
    }
    const std::vector<Bytes> pages = PagesOf(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(infoSize, pages[0].size());
    const qxtest::Decoded d = qxtest::libjpegDecode(pages[0], false);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.img.width, width);
    EXPECT_EQ(d.img.height, height);
    const qxtest::Coefficients k = qxtest::libjpegCoefficients(pages[0]);
    ASSERT_EQ(k.comps.size(), 3u);
    EXPECT_EQ(k.comps[0].hSamp, 2);   // 0x4000004: chroma halved across
    EXPECT_EQ(k.comps[0].vSamp, 1);
    EXPECT_GT(qxtest::psnr(d.img.pixels, img.pixels), 25.0);
}

// Both workers reach the imaging library only through the driver's library object, whose
// wrappers trace each call; without the object no page is decoded.
TEST_F(JobTest, JpegWorkersCallTheLibraryThroughTheDriversObject) {
    Open();
    rztest::TempDir dir;
    rztest::TempRegistry traceRegistry(dir);
    traceRegistry.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() +
                                 "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    ResetDriverLogForTest();
    LoadDriverConfig();
    const int width = 64, height = 32;
    ScanParameter& io = ctx.JobIOScanParameter;
    io.ScanMode = 0x6000002;
    io.BitsPerPixel = 8;
    io.PixelNum = width;
    io.LineNum = height;
    io.XRes = io.YRes = 300;
    io.ScanMethod = 1;
    JobState& job = MakeJobState(&ctx);
    job.dwAlignedReadSize = job.dwReadSize = 64 * 1024;
    const Bytes jpeg = qxtest::libjpegEncode(qxtest::makeImage(width, height, 1, 5), qxtest::LibjpegOptions{});
    auto decode = [&] {
        Pipe in(1, 0, 0, 64ll << 20);
        EXPECT_TRUE(WriteImagePacket(in, 1, jpeg.data(), uint32_t(jpeg.size()), uint32_t(jpeg.size()), false));
        WriteEnds(in, width, height, width, true);
        return RunWorker(&ctx, kJpegDecodeWorker, in);
    };
    const std::vector<Bytes> decoded = PagesOf(decode());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].size(), size_t(width) * height);

    ScanParameter ap{};
    ap.ScanMode = 0x6000002;
    ap.BitsPerPixel = 8;
    ap.PixelNum = width;
    ap.BytesPerLine = width;
    ap.XRes = ap.YRes = 300;
    scanner->SetAPScanParameter(ap);
    Pipe raw(1, 0, 0, 64ll << 20);
    ASSERT_TRUE(WriteImagePacket(raw, 1, decoded[0].data(), uint32_t(decoded[0].size()), uint32_t(decoded[0].size()), false));
    WriteEnds(raw, width, height, width, true);
    const std::vector<Bytes> encoded = PagesOf(RunWorker(&ctx, kJpegEncodeWorker, raw));
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_TRUE(qxtest::libjpegDecode(encoded[0], false).ok);

    const std::string log = rztest::ReadFile(dir.file("RZDrv.txt"));
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    for (const char* call : {"JpegDecoder", "JpegCrop", "FreeMemory"}) {
        const size_t in = count(std::string("=> Quorvix - ") + call + "\r\n");
        EXPECT_GT(in, 0u) << call;
        EXPECT_EQ(count(std::string("<= Quorvix - ") + call + "\r\n"), in) << call;
    }

    QuorvixLibrary* const library = g_pQuorvixLibrary;
    g_pQuorvixLibrary = nullptr;
    const std::vector<StreamPacket> failed = decode();
    g_pQuorvixLibrary = library;
    bool error = false;
    for (const StreamPacket& p : failed) {
        if (IsImagePacket(p.h)) {
            EXPECT_EQ(p.h.dwSize, 0u) << "no lines without the library";
        }
        error = error || p.h.lStatusLong == -2999;
    }
    EXPECT_TRUE(error);
    ResetDriverLogForTest();
}
