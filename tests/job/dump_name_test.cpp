#include <gtest/gtest.h>

#include <cstring>

#include "job/io_thread.h"
#include "job/job_state.h"
#include "job/jpeg_quant_tables.h"

TEST(IoDumpName, SerialIsReducedToASafeFileName) {
    EXPECT_EQ(IoDumpName("SN0001", true, 1, false), "SN0001-IORawFront001.raw");
    EXPECT_EQ(IoDumpName("SN0001", false, 12, true), "SN0001-IORawRear012_IRUV.raw");
    EXPECT_EQ(IoDumpName("../../etc/x y", true, 2, false), "______etc_x_y-IORawFront002.raw");
    const std::string longSerial(300, 'A');
    EXPECT_EQ(IoDumpName(longSerial.c_str(), true, 3, false), std::string(128, 'A') + "-IORawFront003.raw");
}

TEST(JpegQuantTables, ScaledForThePageSize) {
    uint8_t luma[64], chroma[64];
    ASSERT_EQ(BuildJpegQuantTables(2, 1, 0, 2550, 3300, luma, chroma), 1);
    const uint8_t l[8] = {5, 4, 4, 5, 8, 13, 17, 20}, c[8] = {6, 6, 8, 15, 32, 32, 32, 32};
    EXPECT_EQ(0, std::memcmp(luma, l, 8));
    EXPECT_EQ(0, std::memcmp(chroma, c, 8));
    EXPECT_EQ(BuildJpegQuantTables(2, 1, 0, 2550, -1, luma, chroma), 1);
    EXPECT_EQ(BuildJpegQuantTables(2, 3, 4, 2550, 3300, luma, chroma), -1);
    EXPECT_EQ(BuildJpegQuantTables(2, 2, 0, 2550, 3300, luma, chroma), -1);
    EXPECT_EQ(BuildJpegQuantTables(2, 1, 0, 2550, 3300, nullptr, chroma), -1);
}

#include "job_fixture.h"

using jobtest::JobTest;

// At debug level 3 the IO thread keeps what it read of each sheet in a dump file named
// after the (reduced) serial, in the trace folder.
TEST_F(JobTest, IoDumpFilesHoldTheSheetsAsRead) {
    rztest::TempDir saveDir;
    rztest::TempRegistry dumpReg(saveDir);
    dumpReg.WriteDriverKey("\"SAVEPATH\"=\"" + saveDir.path() + "\"\r\n\"DEBUGLEVEL\"=dword:00000003\r\n");
    ResetDriverLogForTest();
    LoadDriverConfig();
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg);
    ASSERT_TRUE(Start(jobtest::LineartRecord(1024, 100))) << ctx.lLastStatus;
    jobtest::ReadSheet(*JobPipesOf(ctx).frontIo);
    jobtest::ReadSheet(*JobPipesOf(ctx).frontIo);
    EXPECT_TRUE(EndJob(&ctx));
    CloseDriverLog();
    const std::string serial = record.szSerial;
    for (uint32_t sheet = 1; sheet <= 2; ++sheet) {
        const std::string dump = rztest::ReadFile(saveDir.file(IoDumpName(serial.c_str(), true, sheet, false)));
        const std::vector<uint8_t> page = Expected(sheet - 1, 0, 1024, 1, 100);
        EXPECT_EQ(dump, std::string(page.begin(), page.end())) << sheet;
    }
    ResetDriverLogForTest();
}
