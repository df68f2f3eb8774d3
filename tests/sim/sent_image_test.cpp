// The scanner's side of the send-image path: which information blocks it takes, how it
// accumulates the image data, and what it hands back.
#include <gtest/gtest.h>

#include "sim/big_endian.h"
#include "sim/sent_image.h"
#include "sim_fixture.h"

namespace {
using namespace simtest;

std::vector<uint8_t> InfoBlock(uint32_t type, uint32_t width, uint32_t height, uint32_t size) {
    std::vector<uint8_t> b(36, 0);
    b[0] = kCid >> 8;
    b[1] = kCid & 0xFF;
    b[2] = 100;
    b[3] = 36;
    sim::PutBe32(&b[4], type);
    sim::PutBe32(&b[8], width);
    sim::PutBe32(&b[12], height);
    sim::PutBe32(&b[16], size);
    return b;
}

TEST(SentImage, InformationBlockTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        bool taken;
    } cases[] = {
        {"gray 8", InfoBlock(0x10, 4, 3, 12), true},
        {"line art: 10 pixels are one whole byte", InfoBlock(0x1, 10, 3, 3), true},
        {"colour 48", InfoBlock(0x200, 2, 2, 24), true},
        {"gray 4", InfoBlock(0x8, 5, 2, 4), true},
        {"size differs from the type and width", InfoBlock(0x10, 4, 3, 13), false},
        {"no type bit", InfoBlock(0, 4, 3, 12), false},
        {"two type bits", InfoBlock(0x11, 4, 3, 12), false},
        {"width 0", InfoBlock(0x10, 0, 3, 0), false},
        {"height 0", InfoBlock(0x10, 4, 0, 0), false},
        {"under a byte per line", InfoBlock(0x1, 7, 3, 0), false},
        {"short block", std::vector<uint8_t>(35, 0), false},
    };
    for (auto& c : cases) {
        sim::SentImage s;
        EXPECT_EQ(s.TakeInfo(c.block), c.taken) << c.name;
    }
    auto wrongVersion = InfoBlock(0x10, 4, 3, 12);
    wrongVersion[2] = 99;
    auto wrongLength = InfoBlock(0x10, 4, 3, 12);
    wrongLength[3] = 35;
    auto tail = InfoBlock(0x10, 4, 3, 12);
    tail[35] = 1;
    for (auto* b : {&wrongVersion, &wrongLength, &tail}) {
        sim::SentImage s;
        EXPECT_FALSE(s.TakeInfo(*b));
    }
}

TEST(SentImage, DataAccumulatesUpToTheAnnouncedSize) {
    sim::SentImage s;
    EXPECT_FALSE(s.TakeData({1, 2}));  // no block yet
    ASSERT_TRUE(s.TakeInfo(InfoBlock(0x10, 4, 2, 8)));
    EXPECT_TRUE(s.TakeData({1, 2, 3}));
    EXPECT_FALSE(s.Complete());
    EXPECT_FALSE(s.TakeData({4, 5, 6, 7, 8, 9}));  // past the size: refused, nothing kept
    EXPECT_TRUE(s.TakeData({4, 5, 6, 7, 8}));
    ASSERT_TRUE(s.Complete());
    sim::PageFacts f;
    EXPECT_EQ(s.TakeProcessed(&f), (std::vector<uint8_t>{254, 253, 252, 251, 250, 249, 248, 247}));
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.height, 2u);
    EXPECT_EQ(f.size, 8u);
    EXPECT_EQ(f.bytesPerLine, 4u);
    EXPECT_EQ(f.scanMode, 0x10u);
    EXPECT_FALSE(s.HasData());
    // A bad block leaves the last good one in force.
    EXPECT_FALSE(s.TakeInfo(InfoBlock(0x10, 4, 2, 9)));
    EXPECT_TRUE(s.TakeData(std::vector<uint8_t>(8, 0)));
    EXPECT_TRUE(s.Complete());
}

TEST_F(SimTest, SendImageRefusesDataThatDiffersFromTheBlock) {
    const std::vector<uint8_t> image(12, 7);
    auto send = [&](uint16_t type, const std::vector<uint8_t>& out) {
        return H().Run(ReadCmd(type, uint32_t(out.size()), 0xAA), 0, out);
    };
    // Data before any block.
    Transaction early = send(0, image);
    ASSERT_TRUE(early.CheckCondition());
    EXPECT_EQ(early.Ascq(), 0x2600);
    // A block whose size does not match its type and width.
    EXPECT_TRUE(send(0x9A, InfoBlock(0x10, 4, 3, 11)).CheckCondition());

    ASSERT_TRUE(send(0x9A, InfoBlock(0x10, 4, 3, 12)).Good());
    EXPECT_TRUE(send(0, std::vector<uint8_t>(13, 7)).CheckCondition());
    ASSERT_TRUE(send(0, std::vector<uint8_t>(image.begin(), image.begin() + 8)).Good());
    // Short of the size: the reserve that would process it is refused.
    Transaction shortData = H().Run(ReserveCmd(3), 0);
    ASSERT_TRUE(shortData.CheckCondition());
    EXPECT_EQ(shortData.Ascq(), 0x2600);
    ASSERT_TRUE(send(0, std::vector<uint8_t>(image.begin() + 8, image.end())).Good());
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    ASSERT_TRUE(H().Run(ReserveCmd(3), 0).Good());
    Transaction t = H().Run(ReadCmd(0, 12), 12);
    ASSERT_TRUE(t.CheckCondition());
    EXPECT_EQ(t.Ascq(), 0x8004);
    EXPECT_EQ(t.in, sim::SentImage::Processed(image));
}

// Send/read mode reads back the image the host sent, never paper: without an image the
// reserve is refused and the feeder keeps its sheets.
TEST_F(SimTest, SendReadReserveWithoutAnImageFeedsNoPaper) {
    ASSERT_TRUE(SetWindow(WindowSpec{}).Good());
    const uint32_t before = scanner_->PaperLeft();
    ASSERT_GT(before, 0u);
    Transaction t = H().Run(ReserveCmd(3), 0);
    ASSERT_TRUE(t.CheckCondition());
    EXPECT_EQ(t.Ascq(), 0x2C02);
    EXPECT_EQ(scanner_->PaperLeft(), before);
    EXPECT_EQ(scanner_->SheetsFed(), 0u);
}

}  // namespace
