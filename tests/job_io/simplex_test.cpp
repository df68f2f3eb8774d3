/*
 * Runs one simplex lineart sheet through plan 0, where the read path reads the IO pipe itself, and
 * checks that the sheet ends in a job-finished release packet carrying the expected image bytes.
 */
#include "job_fixture.h"

using namespace jobtest;

TEST_F(JobTest, SimplexSheetCommandsAndPackets) {
    sim::ScannerConfig cfg;
    cfg.sheets = 1;
    Open(cfg);
    const uint32_t pixels = 2544, lines = 1000;
    ASSERT_TRUE(Start(LineartRecord(pixels, lines))) << ctx.lLastStatus;
    EXPECT_EQ(ctx.byThreadPlan, 0);
    ASSERT_NE(ctx.pFrontIoPipe, nullptr);
    EXPECT_EQ(ctx.pFrontReadPipe, ctx.pFrontIoPipe);
    std::vector<Packet> sheet = ReadSheet(*ctx.pFrontIoPipe);
    ASSERT_FALSE(sheet.empty());
    EXPECT_EQ(sheet.back().h.type, uint32_t(ReleaseUnitPacket));
    EXPECT_EQ(sheet.back().h.blJobFinished, 1);
    EXPECT_EQ(ImageBytes(sheet), Expected(0, 0, pixels, 1, lines));
    EXPECT_TRUE(EndJob(&ctx));
    for (const auto& s : Commands()) std::printf("%s\n", s.c_str());
}
