// Simplex scans end to end: every byte the callback gets is the virtual scanner's page.
#include "scan_e2e_fixture.h"

using namespace scane2e;

// Three sheets each give one gray page. The loop checks each page byte for byte, its line count
// and its image information, then one more start must find the feeder empty.
TEST(ScanE2E, SimplexGrayPagesUntilTheFeederIsEmpty) {
    RunScenario("count = 1\nserial = SIMPLEXG\nsheets = 3\n", [](const std::string&) {
        App app;
        OpenFirst(app);
        ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
        // This asks for 512 pixels by 300 lines in mode 2, so ImageSize must be 512 × 300 = 153600
        // bytes, one byte a pixel.
        ScanParameter sp = Record(2, 512, 300, 1);
        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
        for (uint32_t sheet = 0; sheet < 3; ++sheet) {
            // Blocks here hold up to 65536 bytes, so a 153600-byte page comes in several blocks,
            // and their line counts must add up to 300.
            PageResult page = ScanPage(app, 65536);
            ASSERT_EQ(page.startResult, 0) << "sheet " << sheet;
            EXPECT_EQ(page.stopResult, 0) << "sheet " << sheet;
            EXPECT_TRUE(page.Ended()) << "sheet " << sheet;
            EXPECT_TRUE(page.bytes == ExpectedPage(sheet, 0, 512, 300, 1)) << "sheet " << sheet;
            // Whole lines in every block.
            int32_t lines = 0;
            for (const Block& b : page.blocks) lines += b.lines;
            EXPECT_EQ(lines, 300);
            ImageInformation* info = nullptr;
            // The driver hands back an image-information record, which is freed below with
            // RZMemFree.
            ASSERT_EQ(RZRequestImageInfo(0, &app.h, &info, 0), 0);
            EXPECT_EQ(info->Width, 512u);
            EXPECT_EQ(info->Height, 300u) << "sheet " << sheet;
            EXPECT_EQ(info->ImageSize, 512u * 300u);
            EXPECT_EQ(info->ScanMode, 2u);
            RZMemFree(0, info);
            // The job runs on while paper remains: true after sheets 0 and 1, false after sheet 2,
            // the last.
            EXPECT_EQ(JobRunning(app), sheet < 2) << "sheet " << sheet;
        }
        // The feeder is empty: a new job finds no paper.
        PageResult none = ScanPage(app, 65536);
        EXPECT_EQ(none.startResult, -2015);
        EXPECT_EQ(RZStopJob(0, &app.h), 0);
        EXPECT_EQ(RZTerminateDevice(0, &app.h), 0);
    });
}

TEST(ScanE2E, SimplexColourWholePagesAndAnUnknownHandle) {
    RunScenario("count = 1\nserial = SIMPLEXC\nsheets = 2\n", [](const std::string&) {
        App app;
        OpenFirst(app);
        // Handle 99 was never opened, so the start answers -2019 and leaves the real device
        // untouched.
        HDevice bad = 99;
        EXPECT_EQ(RZStartJob(0, &bad, 0, 0), -2019);
        ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
        // Mode 4 is colour, three bytes a pixel (the last argument of ExpectedPage), so each block
        // must be a multiple of 400 × 3 = 1200 bytes.
        ScanParameter sp = Record(4, 400, 250, 1);
        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
        for (uint32_t sheet = 0; sheet < 2; ++sheet) {
            PageResult page = ScanPage(app, 0);   // whole pages
            ASSERT_EQ(page.startResult, 0);
            EXPECT_EQ(page.stopResult, 0);
            EXPECT_TRUE(page.bytes == ExpectedPage(sheet, 0, 400, 250, 3)) << "sheet " << sheet;
            // Without a block size a block brings what has arrived: whole lines, the page in order.
            int32_t lines = 0;
            for (const Block& b : page.blocks) {
                EXPECT_EQ(b.size % (400 * 3), 0u);
                lines += b.lines;
            }
            EXPECT_EQ(lines, 250);
        }
        // With both sheets scanned, the job has ended by itself, without RZStopJob.
        EXPECT_FALSE(JobRunning(app));
    });
}

TEST(ScanE2E, DebugLevelThreeDumpsTheApplicationsPageData) {
    // The trailing setting turns on DEBUGLEVEL 3, under which each page the callback receives is
    // written to a file in dir.
    RunScenario(
        "count = 1\nserial = DUMPS\nsheets = 2\n",
        [](const std::string& dir) {
            App app;
            OpenFirst(app);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = Record(2, 256, 40, 1);
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            for (uint32_t sheet = 0; sheet < 2; ++sheet) {
                PageResult page = ScanPage(app, 4096);
                ASSERT_EQ(page.startResult, 0);
                // The page's file holds what the callback got, named by the serial and page.
                char name[64];
                // Files count pages from 1, so sheet 0 is "/DUMPS_vs-APRawFront001.raw".
                std::snprintf(name, sizeof name, "/DUMPS_vs-APRawFront%03u.raw", sheet + 1);
                const std::string dump = rztest::ReadFile(dir + name);
                EXPECT_EQ(dump, std::string(page.bytes.begin(), page.bytes.end())) << name;
                // The dump and the callback's bytes are both the 256 × 40 = 10240-byte gray page.
                EXPECT_EQ(page.bytes, ExpectedPage(sheet, 0, 256, 40, 1));
            }
        },
        60, "\"DEBUGLEVEL\"=dword:00000003\r\n");
}
