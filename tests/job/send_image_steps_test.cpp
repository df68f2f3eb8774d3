// The job's send-image steps against a virtual scanner: what the set-up sends of the held
// block and data, and the IO thread's fetch of the processed image's facts.
#include "job_fixture.h"

#include "device/send_image_block.h"
#include "device/send_image_hold.h"
#include "job/send_image_steps.h"

namespace jobtest {
namespace {

class SendImageSteps : public JobTest {
protected:
    // Gray 8, 4 x 3: the block RZSendImageInfo builds, and 12 bytes of data.
    void Hold(bool withBlock = true) {
        ImageInfo info{};
        info.version = 200;
        info.Size = sizeof info;
        info.ImageMode = 2;
        info.ImageWidth = 4;
        info.ImageHeight = 3;
        info.BitsPerPixel = 8;
        uint8_t block[kSendInfoBlockSize];
        ASSERT_EQ(BuildSendInfoBlock(info, block), 0);
        if (withBlock) ctx.pSendImage->SetBlock(block);
        ASSERT_EQ(ctx.pSendImage->Append(image.data(), uint32_t(image.size())), 0);
    }
    // The application's record of a gray 8 image of width x height.
    void Describe(uint32_t width, uint32_t height) {
        ScanParameter p = LineartRecord(width, int32_t(height));
        p.ScanMode = 2;
        p.BitsPerPixel = 8;
        p.BytesPerLine = width;
        scanner->SetAPScanParameter(p);
    }
    void Mode(uint8_t sendRead, uint8_t infoOnly = 0) {
        ctx.blSendReadMode = sendRead;
        ctx.blSendReadInfoOnly = infoOnly;
    }
    std::vector<uint8_t> image{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
};

TEST_F(SendImageSteps, SetUpSendsBlockThenDataOnlyInSendReadMode) {
    Open();
    Describe(4, 3);
    Hold();
    // Not in send/read mode: nothing goes out, the data stays.
    EXPECT_EQ(SendHeldImage(&ctx), 0);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(ctx.pSendImage->Size(), 12u);

    Mode(1);
    ASSERT_EQ(SendHeldImage(&ctx), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND 9A 36", "SEND 00 12"}));
    EXPECT_EQ(ctx.pSendImage->Size(), 0u);
    const auto block = vs->LastSent(0x9A);
    ASSERT_EQ(block.size(), 36u);
    EXPECT_EQ(block[0] << 8 | block[1], kCid);  // the command layer's control ID
    EXPECT_EQ(block[19], 12);
    EXPECT_EQ(vs->LastSent(0), image);

    // Nothing held: nothing sent, even in send/read mode.
    vs->ClearCapture();
    EXPECT_EQ(SendHeldImage(&ctx), 0);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(SendImageSteps, RefusalsKeepTheDataHeld) {
    Open();
    Mode(1);
    // Data without an information block: refused before any command.
    Hold(false);
    EXPECT_EQ(SendHeldImage(&ctx), -2005);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(ctx.pSendImage->Snapshot(), image);

    // A block announcing less than is held: the scanner refuses the data; it stays held.
    Describe(4, 2);
    ImageInfo bigger{};
    bigger.version = 200;
    bigger.ImageMode = 2;
    bigger.ImageWidth = 4;
    bigger.ImageHeight = 2;  // 8 bytes announced, 12 held
    bigger.BitsPerPixel = 8;
    uint8_t block[kSendInfoBlockSize];
    ASSERT_EQ(BuildSendInfoBlock(bigger, block), 0);
    ctx.pSendImage->SetBlock(block);
    EXPECT_EQ(SendHeldImage(&ctx), -2005);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SEND 9A 36", "SEND 00 12"}));
    EXPECT_EQ(ctx.pSendImage->Snapshot(), image);

    // A record that does not describe the image: refused before any command.
    vs->ClearCapture();
    Describe(4, 3);
    EXPECT_EQ(SendHeldImage(&ctx), -2005);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(ctx.pSendImage->Snapshot(), image);
}

// The scanner hands an image back at its own size: the record must describe it exactly,
// unless the scanner's own image processing may change the size.
TEST(ReadBackProblem, TheRecordMustDescribeTheImage) {
    auto block = [](uint32_t mode, uint32_t width, uint32_t height, uint8_t bits) {
        ImageInfo info{};
        info.version = 200;
        info.ImageMode = mode;
        info.ImageWidth = width;
        info.ImageHeight = height;
        info.BitsPerPixel = bits;
        std::vector<uint8_t> b(kSendInfoBlockSize);
        EXPECT_EQ(BuildSendInfoBlock(info, b.data()), 0);
        return b;
    };
    auto record = [](uint32_t mode, uint32_t width, int32_t height, uint8_t bits) {
        ScanParameter p = LineartRecord(width, height);
        p.ScanMode = mode;
        p.BitsPerPixel = bits;
        p.BytesPerLine = uint32_t(uint64_t(width) * bits / 8);
        return p;
    };
    const char* kDiffers = "the scan parameters do not describe the image sent";
    const char* kOnePage = "an image read back has one side and one page";
    ScanParameter duplex = record(2, 333, 7, 8), continuous = record(2, 333, 7, 8), wide = record(2, 333, 7, 8),
                  jpeg = record(2, 333, 7, 8);
    duplex.ScanMethod = 4;
    continuous.CtrlMode = 4;
    wide.BytesPerLine = 336;
    jpeg.ScanMode = 0x6000002;
    const struct {
        const char* name;
        std::vector<uint8_t> block;
        ScanParameter ap;
        bool hw;
        const char* problem;
    } cases[] = {
        {"gray 8, 333 x 7", block(2, 333, 7, 8), record(2, 333, 7, 8), false, nullptr},
        {"colour 48", block(4, 7, 7, 48), record(4, 7, 7, 48), false, nullptr},
        {"line art dynamic as line art", block(3, 64, 2, 1), record(0, 64, 2, 1), false, nullptr},
        {"another width", block(2, 333, 7, 8), record(2, 336, 7, 8), false, kDiffers},
        {"other lines", block(2, 333, 7, 8), record(2, 333, 8, 8), false, kDiffers},
        {"unknown length", block(2, 333, 7, 8), record(2, 333, -1, 8), false, kDiffers},
        {"another depth", block(2, 333, 7, 16), record(2, 333, 7, 8), false, kDiffers},
        {"another mode", block(4, 333, 7, 24), record(2, 333, 7, 24), false, kDiffers},
        {"wider lines", block(2, 333, 7, 8), wide, false, kDiffers},
        {"a JPEG form", block(2, 333, 7, 8), jpeg, false, kDiffers},
        {"line art of a part byte", block(0, 10, 2, 1), record(0, 10, 2, 1), false, kDiffers},
        {"no type bit (gray 12)", block(2, 333, 7, 12), record(2, 333, 7, 12), false, kDiffers},
        {"duplex", block(2, 333, 7, 8), duplex, false, kOnePage},
        {"continuous", block(2, 333, 7, 8), continuous, false, kOnePage},
        {"processed by the scanner: its own size", block(2, 333, 7, 8), record(2, 100, 10, 8), true, nullptr},
        {"processed by the scanner, duplex", block(2, 333, 7, 8), duplex, true, kOnePage},
    };
    for (const auto& c : cases) {
        const char* got = ReadBackProblem(c.block.data(), c.ap, c.hw);
        EXPECT_STREQ(got, c.problem) << c.name;
    }
}

TEST_F(SendImageSteps, InfoOnlyFetchesTheScannersFacts) {
    Open();
    Mode(1, 1);
    EXPECT_TRUE(SendReadInfoOnly(&ctx));
    EXPECT_EQ(SendReadUnitLink(&ctx, 0), 3);
    Hold();
    ASSERT_EQ(SendHeldImage(&ctx), 0);
    ASSERT_TRUE(io->ReserveUnit(SendReadUnitLink(&ctx, 0)));
    vs->ClearCapture();
    ASSERT_TRUE(FetchSentImageInformation(&ctx));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"RELEASE 3", "READ 43 36"}));
    EXPECT_EQ(ctx.dwImageWidth, 4u);
    EXPECT_EQ(ctx.dwImageHeight, 3u);
    EXPECT_EQ(ctx.dwImageSize, 12u);
    EXPECT_EQ(ctx.dwImageBytesPerLine, 4u);
    EXPECT_EQ(ctx.dwImageScanMode, 0x10u);
    EXPECT_EQ(ctx.wImageJPEGDRI, 0u);

    Mode(0);
    EXPECT_FALSE(SendReadInfoOnly(&ctx));
    EXPECT_EQ(SendReadUnitLink(&ctx, 1), 1);
}

}  // namespace
}  // namespace jobtest
