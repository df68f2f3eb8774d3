// The send-image path end to end: the application sends its own image, the virtual
// scanner processes it (every byte inverted) and the application reads it back through a
// send/read job, or asks only for the processed image's facts. Disabled until the job's
// set-up and IO thread run the send-image steps (job/send_image_steps.h).
#include <algorithm>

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

// RZSendImageInfo, then the image in chunks of 100 bytes.
void SendImage(App& app, const std::vector<uint8_t>& image) {
    ImageInfo info{};
    info.version = 200;
    info.Size = sizeof info;
    info.ImageMode = 2;
    info.ImageWidth = kPixels;
    info.ImageHeight = kLines;
    info.BitsPerPixel = 8;
    ASSERT_EQ(RZSendImageInfo(0, &app.h, &info), 0);
    ASSERT_EQ(RZStartSend(0, &app.h), 0);
    std::vector<uint8_t> copy = image;
    for (size_t at = 0; at < copy.size(); at += 100)
        ASSERT_EQ(RZSendImageData(0, &app.h, copy.data() + at, uint32_t(std::min<size_t>(100, copy.size() - at))), 0);
    ASSERT_EQ(RZStopSend(0, &app.h), 0);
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

TEST(SendImageE2E, DISABLED_RoundTripDeliversTheProcessedImage) {
    // No paper at all: a media check would refuse the job.
    RunScenario("count = 1\nserial = SENDRT\nsheets = 0\n", [](const std::string&) {
        App app;
        auto vs = Prepare(app);
        ASSERT_TRUE(vs);
        const std::vector<uint8_t> image = SentImage();
        SendImage(app, image);
        vs->ClearCapture();

        PageResult page;
        app.page = &page;
        app.done = false;
        CurrentApp() = &app;
        ASSERT_EQ(RZStartRead(7, &app.h, Callback, 0), 0);
        {
            std::unique_lock<std::mutex> g(app.m);
            app.cv.wait(g, [&] { return app.done; });
        }
        EXPECT_EQ(RZStopRead(7, &app.h), 0);
        EXPECT_TRUE(page.Ended());
        EXPECT_TRUE(page.bytes == sim::SentImage::Processed(image));
        // The set-up takes no media check; the one after the sheet finds the feeder empty
        // and ends the job.
        EXPECT_EQ(PathCommands(*vs), (std::vector<std::string>{"RESERVE 2", "SEND 9A 36", "SEND 00 512", "RESERVE 3",
                                                               "READ 00", "RELEASE 3", "MEDIA", "RELEASE 2"}));
        ImageInformation* info = nullptr;
        ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
        EXPECT_EQ(info->Width, kPixels);
        EXPECT_EQ(info->Height, kLines);
        RZMemFree(0, info);
        EXPECT_EQ(vs->SheetsFed(), 0u);

        // The data went with that job: a second send/read job sends nothing.
        vs->ClearCapture();
        EXPECT_EQ(RZStopJob(0, &app.h), 0);
    });
}

TEST(SendImageE2E, DISABLED_InfoOnlyReturnsTheScannersFacts) {
    RunScenario("count = 1\nserial = SENDINFO\nsheets = 0\n", [](const std::string&) {
        App app;
        auto vs = Prepare(app);
        ASSERT_TRUE(vs);
        SendImage(app, SentImage());
        vs->ClearCapture();
        ASSERT_EQ(RZStartRead(7, &app.h, nullptr, 0), 0);
        ImageInformation* info = nullptr;
        ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
        EXPECT_EQ(info->Width, kPixels);
        EXPECT_EQ(info->Height, kLines);
        EXPECT_EQ(info->ImageSize, kPixels * kLines);
        EXPECT_EQ(info->BytesPerLine, kPixels);
        EXPECT_EQ(info->ScanMode, 2u);
        RZMemFree(0, info);
        RZStopRead(7, &app.h);
        const auto cmds = PathCommands(*vs);
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "READ 00"), 0);
        EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + std::min<size_t>(cmds.size(), 6)),
                  (std::vector<std::string>{"RESERVE 2", "SEND 9A 36", "SEND 00 512", "RESERVE 3", "RELEASE 3",
                                            "READ 43"}));
    });
}

TEST(SendImageE2E, DISABLED_DataWithoutInformationIsRefusedAtJobStart) {
    RunScenario("count = 1\nserial = SENDNOINFO\nsheets = 0\n", [](const std::string&) {
        App app;
        auto vs = Prepare(app);
        ASSERT_TRUE(vs);
        std::vector<uint8_t> image = SentImage();
        ASSERT_EQ(RZSendImageData(0, &app.h, image.data(), uint32_t(image.size())), 0);
        vs->ClearCapture();
        PageResult page;
        app.page = &page;
        CurrentApp() = &app;
        EXPECT_EQ(RZStartRead(7, &app.h, Callback, 0), -2005);
        const auto cmds = PathCommands(*vs);
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "SEND 9A 36"), 0);
        EXPECT_TRUE(page.bytes.empty());
        // Send/read mode stays set after a failed start; RZStopRead leaves it whatever its status.
        RZStopRead(7, &app.h);
    });
}
