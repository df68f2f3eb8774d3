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
    void Mode(uint8_t sendRead, uint8_t infoOnly = 0) {
        ctx.blSendReadMode = sendRead;
        ctx.blSendReadInfoOnly = infoOnly;
    }
    std::vector<uint8_t> image{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
};

TEST_F(SendImageSteps, SetUpSendsBlockThenDataOnlyInSendReadMode) {
    Open();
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

    // A block announcing more than is held: the scanner refuses the data; it stays held.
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
