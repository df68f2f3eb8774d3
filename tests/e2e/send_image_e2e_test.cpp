// The send-image path end to end: the application sends its own image, the virtual
// scanner processes it (every byte inverted) and the application reads it back through a
// send/read job, or asks only for the processed image's facts.
#include <algorithm>
#include <functional>

#include "scan_e2e_fixture.h"
#include "sim/sent_image.h"

using namespace scane2e;

namespace {

constexpr uint32_t kPixels = 64, kLines = 8;

std::vector<uint8_t> SentImage() {
    std::vector<uint8_t> image(kPixels * kLines);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 5);
    return image;
}

// RZSendImageInfo of a mode-2 (gray) or mode-4 (colour) image, then its bytes in chunks
// of 100.
void SendImage(App& app, const std::vector<uint8_t>& image, uint32_t mode = 2, uint32_t width = kPixels,
               uint32_t height = kLines, uint8_t bits = 8) {
    ImageInfo info{};
    info.version = 200;
    info.Size = sizeof info;
    info.ImageMode = mode;
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.BitsPerPixel = bits;
    ASSERT_EQ(RZSendImageInfo(0, &app.h, &info), 0);
    ASSERT_EQ(RZStartSend(0, &app.h), 0);
    std::vector<uint8_t> copy = image;
    for (size_t at = 0; at < copy.size(); at += 100)
        ASSERT_EQ(RZSendImageData(0, &app.h, copy.data() + at, uint32_t(std::min<size_t>(100, copy.size() - at))), 0);
    ASSERT_EQ(RZStopSend(0, &app.h), 0);
}

// RZStartRead with the callback, then RZStopRead once the callback has ended the page.
PageResult ReadBack(App& app, uint32_t blockSize = 0) {
    PageResult page;
    app.page = &page;
    app.done = false;
    CurrentApp() = &app;
    page.startResult = RZStartRead(7, &app.h, Callback, blockSize);
    if (page.startResult == 0) {
        std::unique_lock<std::mutex> g(app.m);
        app.cv.wait(g, [&] { return app.done; });
    }
    page.stopResult = RZStopRead(7, &app.h);
    return page;
}

std::string Text(const std::array<uint8_t, 12>& c) {
    const unsigned type = unsigned(c[3] << 8 | c[4]);
    const unsigned len = unsigned(c[7]) << 24 | unsigned(c[8]) << 16 | unsigned(c[9]) << 8 | c[10];
    char buf[48];
    switch (c[0]) {
    case 0xE6: std::snprintf(buf, sizeof buf, "RESERVE %u", c[11]); break;
    case 0xE7: std::snprintf(buf, sizeof buf, "RELEASE %u", c[11]); break;
    case 0xE8: std::snprintf(buf, sizeof buf, "MEDIA"); break;
    case 0xA8: std::snprintf(buf, sizeof buf, "READ %02X", type); break;
    case 0xAA: std::snprintf(buf, sizeof buf, "SEND %02X %u", type, len); break;
    default: std::snprintf(buf, sizeof buf, "OP %02X", c[0]); break;
    }
    return buf;
}

// The commands of the send-image path in the order the scanner got them.
std::vector<std::string> PathCommands(const sim::VirtualScanner& vs) {
    std::vector<std::string> out;
    for (const auto& c : vs.Commands()) {
        const std::string t = Text(c);
        if (t.rfind("RESERVE", 0) == 0 || t.rfind("RELEASE", 0) == 0 || t == "MEDIA" || t == "SEND 9A 36" ||
            t.rfind("SEND 00", 0) == 0 || t == "READ 43" || (t == "READ 00" && (out.empty() || out.back() != t)))
            out.push_back(t);
    }
    return out;
}

// Opens the scanner, starts a job with a gray record of the image's size; the scanner's
// command log is cleared afterwards.
std::shared_ptr<sim::VirtualScanner> Prepare(App& app) {
    OpenFirst(app);
    auto vs = sim::ScannerSet::Instance().At(0);
    EXPECT_TRUE(vs);
    EXPECT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, kPixels, kLines, 1);
    EXPECT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    return vs;
}

}  // namespace

TEST(SendImageE2E, RoundTripDeliversTheProcessedImage) {
    // No paper at all: a media check would refuse the job.
    RunScenario("count = 1\nserial = SENDRT\nsheets = 0\n", [](const std::string&) {
        App app;
        auto vs = Prepare(app);
        ASSERT_TRUE(vs);
        const std::vector<uint8_t> image = SentImage();
        SendImage(app, image);
        vs->ClearCapture();

        const PageResult page = ReadBack(app);
        EXPECT_EQ(page.startResult, 0);
        EXPECT_EQ(page.stopResult, 0);
        EXPECT_TRUE(page.Ended());
        EXPECT_TRUE(page.bytes == sim::SentImage::Processed(image));
        // No paper is checked for, before or after: the job ends with its one image.
        EXPECT_EQ(PathCommands(*vs), (std::vector<std::string>{"RESERVE 2", "SEND 9A 36", "SEND 00 512", "RESERVE 3",
                                                               "READ 00", "RELEASE 3", "RELEASE 2"}));
        ImageInformation* info = nullptr;
        ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
        EXPECT_EQ(info->Width, kPixels);
        EXPECT_EQ(info->Height, kLines);
        RZMemFree(0, info);
        EXPECT_EQ(vs->SheetsFed(), 0u);

        // The data went with that job: the next send/read job sends nothing, still takes
        // no media check, and the scanner has no image to hand back.
        vs->ClearCapture();
        const PageResult again = ReadBack(app);
        EXPECT_EQ(again.startResult, 0);
        EXPECT_TRUE(again.bytes.empty());
        ASSERT_FALSE(again.blocks.empty());
        EXPECT_LT(again.blocks.back().status.lEvent[0], 0);
        EXPECT_NE(again.blocks.back().status.lEvent[0], kEndOfPage);
        const auto cmds = PathCommands(*vs);
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "SEND 9A 36"), 0);
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "MEDIA"), 0);
        ASSERT_GE(cmds.size(), 2u);
        EXPECT_EQ(cmds[0], "RESERVE 2");
        EXPECT_EQ(cmds[1], "RESERVE 3");
    });
}

TEST(SendImageE2E, InfoOnlyReturnsTheScannersFacts) {
    RunScenario("count = 1\nserial = SENDINFO\nsheets = 0\n", [](const std::string&) {
        App app;
        auto vs = Prepare(app);
        ASSERT_TRUE(vs);
        // A colour image of another size than the job's record: only the scanner knows it.
        std::vector<uint8_t> image(10 * 3 * 3);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
        SendImage(app, image, 4, 10, 3, 24);
        vs->ClearCapture();
        ASSERT_EQ(RZStartRead(7, &app.h, nullptr, 0), 0);
        ImageInformation* info = nullptr;
        ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
        EXPECT_EQ(info->Width, 10u);
        EXPECT_EQ(info->Height, 3u);
        EXPECT_EQ(info->ImageSize, 90u);
        EXPECT_EQ(info->BytesPerLine, 30u);
        EXPECT_EQ(info->ScanMode, 4u);
        RZMemFree(0, info);
        // Stopping after the facts is how this job ends, not a failure.
        EXPECT_EQ(RZStopRead(7, &app.h), 0);
        EXPECT_EQ(PathCommands(*vs), (std::vector<std::string>{"RESERVE 2", "SEND 9A 36", "SEND 00 90", "RESERVE 3",
                                                               "RELEASE 3", "READ 43", "RELEASE 2"}));
    });
}

TEST(SendImageE2E, InfoOnlyWhoseFactsCannotBeReadFails) {
    RunScenario("count = 1\nserial = SENDINFOX\nsheets = 0\nfault = check op=read type=0x43 key=5 asc=0x26 ascq=0\n",
                [](const std::string&) {
                    App app;
                    auto vs = Prepare(app);
                    ASSERT_TRUE(vs);
                    SendImage(app, SentImage());
                    ASSERT_EQ(RZStartRead(7, &app.h, nullptr, 0), 0);
                    ImageInformation* info = nullptr;
                    ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
                    EXPECT_EQ(info->Width, 0u);   // nothing was reported
                    RZMemFree(0, info);
                    EXPECT_EQ(RZStopRead(7, &app.h), -2005);
                    // Send/read mode is left all the same: the next job checks for paper.
                    EXPECT_EQ(ScanPage(app, 0).startResult, -2015);
                });
}

TEST(SendImageE2E, DataWithoutInformationIsRefusedAndKept) {
    RunScenario("count = 1\nserial = SENDNOINFO\nsheets = 0\n", [](const std::string&) {
        App app;
        auto vs = Prepare(app);
        ASSERT_TRUE(vs);
        std::vector<uint8_t> image = SentImage();
        ASSERT_EQ(RZSendImageData(0, &app.h, image.data(), uint32_t(image.size())), 0);
        vs->ClearCapture();
        const PageResult refused = ReadBack(app);
        EXPECT_EQ(refused.startResult, -2005);
        EXPECT_TRUE(refused.bytes.empty());
        EXPECT_EQ(PathCommands(*vs), (std::vector<std::string>{"RESERVE 2", "RELEASE 2"}));

        // The data stayed held: with its information it makes the round trip.
        ImageInfo info{};
        info.version = 200;
        info.Size = sizeof info;
        info.ImageMode = 2;
        info.ImageWidth = kPixels;
        info.ImageHeight = kLines;
        info.BitsPerPixel = 8;
        ASSERT_EQ(RZSendImageInfo(0, &app.h, &info), 0);
        const PageResult page = ReadBack(app);
        EXPECT_EQ(page.startResult, 0);
        EXPECT_EQ(page.stopResult, 0);
        EXPECT_TRUE(page.bytes == sim::SentImage::Processed(image));
    });
}

// Send/read mode holds for every job RZStartScan starts until RZStopRead, whatever the
// status of its stop; then a job checks for paper again.
TEST(SendImageE2E, SendReadModeLastsUntilStopRead) {
    RunScenario("count = 1\nserial = SENDMODE\nsheets = 0\n", [](const std::string&) {
        App app;
        auto vs = Prepare(app);
        ASSERT_TRUE(vs);
        PageResult page;
        app.page = &page;
        CurrentApp() = &app;
        // Nothing held: the scanner has no image, so each page ends with its error; an
        // empty feeder never refuses the start.
        ASSERT_EQ(RZStartRead(7, &app.h, Callback, 0), 0);
        RZStopScan(7, &app.h, 0);
        ASSERT_EQ(RZStartScan(7, &app.h, Callback, 0), 0);
        RZStopRead(7, &app.h);
        EXPECT_EQ(RZStartScan(7, &app.h, Callback, 0), -2015);
        const auto cmds = PathCommands(*vs);
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "RESERVE 3"), 2);
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "MEDIA"), 1);
        EXPECT_TRUE(page.bytes.empty());
    });
}

namespace {

// An image whose bytes all differ from their neighbours' and repeat at no short period,
// so a line out of place or a byte dropped shows.
std::vector<uint8_t> NoisyImage(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> image(bytes);
    uint32_t x = 2463534242u ^ seed;
    for (uint8_t& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 11);
    }
    return image;
}

// The application's scan record describing an image of mode, bits, width and height.
ScanParameter ImageRecord(uint32_t mode, uint8_t bits, uint32_t width, uint32_t height, uint16_t method = 1) {
    ScanParameter sp = Record(mode, width, int32_t(height), method);
    sp.BitsPerPixel = bits;
    sp.BytesPerLine = uint32_t(uint64_t(width) * bits / 8);
    return sp;
}

}  // namespace

// Two round trips in the documented order, with paper in the feeder: each gives back its
// own image exactly, RZStopRead ends the job (the next image can be sent), and no sheet
// is fed.
TEST(SendImageE2E, TwoRoundTripsEachGiveTheirImageBack) {
    RunScenario("count = 1\nserial = SENDTWICE\nsheets = 3\n", [](const std::string&) {
        App app;
        OpenFirst(app);
        auto vs = sim::ScannerSet::Instance().At(0);
        ASSERT_TRUE(vs);
        ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
        const struct {
            uint32_t width, height;
            uint32_t seed;
        } trips[] = {{64, 8, 1}, {96, 5, 2}};
        for (const auto& t : trips) {
            ScanParameter sp = ImageRecord(2, 8, t.width, t.height);
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            const std::vector<uint8_t> image = NoisyImage(size_t(t.width) * t.height, t.seed);
            SendImage(app, image, 2, t.width, t.height, 8);
            const PageResult page = ReadBack(app);
            EXPECT_EQ(page.startResult, 0) << t.width;
            EXPECT_EQ(page.stopResult, 0) << t.width;
            EXPECT_TRUE(page.bytes == sim::SentImage::Processed(image)) << t.width << ": " << page.bytes.size();
            EXPECT_FALSE(JobRunning(app)) << "RZStopRead ends the job";
        }
        EXPECT_EQ(vs->SheetsFed(), 0u);
        // Paper is scanned again once send/read mode is left.
        ScanParameter sp = Record(2, 64, 8, 1);
        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
        const PageResult scanned = ScanPage(app, 0);
        EXPECT_EQ(scanned.startResult, 0);
        EXPECT_TRUE(scanned.bytes == ExpectedPage(0, 0, 64, 8, 1));
        RZStopJob(0, &app.h);
    });
}

namespace {
struct SendRow {
    const char* name;
    uint32_t mode;
    uint8_t bits;
    uint32_t width, height;
    // Refused at the start: what the record changes from the image's own, and the reason.
    std::function<void(ScanParameter&)> change;
    const char* trace;
};
void PrintTo(const SendRow& r, std::ostream* os) { *os << r.name; }

const SendRow kSendRows[] = {
    {"gray8_333x7", 2, 8, 333, 7, nullptr, nullptr},
    {"gray8_336x7", 2, 8, 336, 7, nullptr, nullptr},
    {"colour24_101x13", 4, 24, 101, 13, nullptr, nullptr},
    {"colour24_104x13", 4, 24, 104, 13, nullptr, nullptr},
    {"gray16_33x3", 2, 16, 33, 3, nullptr, nullptr},
    {"colour48_7x7", 4, 48, 7, 7, nullptr, nullptr},
    {"gray8_2550x3300", 2, 8, 2550, 3300, nullptr, nullptr},
    {"gray8_2544x3300", 2, 8, 2544, 3300, nullptr, nullptr},
    {"lineart1_64x9", 0, 1, 64, 9, nullptr, nullptr},
    {"gray8_333x7_at_200dpi", 2, 8, 333, 7, [](ScanParameter& p) { p.XRes = p.YRes = 200; }, nullptr},
    // A record that does not describe the image cannot be delivered as it asks.
    {"record_other_width", 2, 8, 333, 7, [](ScanParameter& p) { p.PixelNum = p.Width = 320; p.BytesPerLine = 320; },
     "Job refused: the scan parameters do not describe the image sent"},
    {"record_other_lines", 2, 8, 333, 7, [](ScanParameter& p) { p.LineNum = p.Length = 8; },
     "Job refused: the scan parameters do not describe the image sent"},
    {"record_other_depth", 4, 24, 101, 13, [](ScanParameter& p) { p.ScanMode = 2; p.BitsPerPixel = 8; p.BytesPerLine = 101; },
     "Job refused: the scan parameters do not describe the image sent"},
    {"record_duplex", 2, 8, 64, 8, [](ScanParameter& p) { p.ScanMethod = 4; },
     "Job refused: an image read back has one side and one page"},
    {"record_continuous", 2, 8, 64, 8, [](ScanParameter& p) { p.CtrlMode = 4; },
     "Job refused: an image read back has one side and one page"},
};

class SendImageTable : public ::testing::TestWithParam<SendRow> {};
}  // namespace

// Every image comes back byte for byte, whatever its width, or the job is refused at its
// start with -2005, nothing sent and the image still held.
TEST_P(SendImageTable, ComesBackExactlyOrIsRefused) {
    const SendRow& r = GetParam();
    const bool refused = r.trace != nullptr;
    const std::string values = refused ? "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n" : "";
    RunScenario(
        "count = 1\nserial = SENDTABLE\nsheets = 2\n",
        [&](const std::string& dir) {
            App app;
            OpenFirst(app);
            auto vs = sim::ScannerSet::Instance().At(0);
            ASSERT_TRUE(vs);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = ImageRecord(r.mode, r.bits, r.width, r.height);
            if (r.change) r.change(sp);
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            const std::vector<uint8_t> image = NoisyImage(size_t(uint64_t(r.width) * r.bits / 8 * r.height), r.width);
            SendImage(app, image, r.mode, r.width, r.height, r.bits);
            vs->ClearCapture();
            for (uint32_t blockSize : {0u, 4096u}) {
                const PageResult page = ReadBack(app, blockSize);
                if (refused) {
                    EXPECT_EQ(page.startResult, -2005);
                    EXPECT_TRUE(page.bytes.empty());
                    EXPECT_EQ(PathCommands(*vs), (std::vector<std::string>{"RESERVE 2", "RELEASE 2"}));
                    EXPECT_NE(rztest::ReadFile(dir + "/RZDrv.txt").find(r.trace), std::string::npos) << r.trace;
                    break;
                }
                EXPECT_EQ(page.startResult, 0);
                EXPECT_EQ(page.stopResult, 0);
                EXPECT_TRUE(page.Ended());
                EXPECT_TRUE(page.bytes == sim::SentImage::Processed(image)) << page.bytes.size() << " bytes";
                ImageInformation* info = nullptr;
                ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
                EXPECT_EQ(info->Width, r.width);
                EXPECT_EQ(info->Height, r.height);
                RZMemFree(0, info);
                // The same image again, sent a second time.
                SendImage(app, image, r.mode, r.width, r.height, r.bits);
            }
            EXPECT_EQ(vs->SheetsFed(), 0u);
            EXPECT_FALSE(JobRunning(app));
        },
        60, values);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SendImageTable, ::testing::ValuesIn(kSendRows),
                         [](const ::testing::TestParamInfo<SendRow>& i) { return std::string(i.param.name); });
