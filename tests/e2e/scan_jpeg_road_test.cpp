// The default road of colour and gray pages: the scanner sends JPEG, the driver decodes it
// and the application gets raw pages of exactly the asked size, within a JPEG's loss of
// what lay on the scanner.
#include "scan_e2e_fixture.h"

#include <sys/stat.h>

#include "paper_pages.h"
#include "imaging/jpeg_helpers.h"
#include "improc/stage_ids.h"
#include "sim/scanner_set.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

const std::string kDefaultRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";

// Nothing but the ends of page, file and scan.
bool OnlyPageEvents(const CallbackStatus& s) {
    for (int32_t e : s.lEvent)
        if (e != 0 && e != kEndOfPage && e != kEndOfScan && e != -2038) return false;
    return true;
}

// Opens the first scanner and starts a job of the record.
void StartRecordJob(App& app, ScanParameter sp) {
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
}

struct RoadCase {
    const char* name;
    uint32_t mode;      // 2 gray, 4 colour
    uint16_t method;    // 1 simplex, 4 duplex
    uint32_t pixels, lines;
    uint32_t blockSize;
    uint16_t dpi = 300;   // 200: the scanner scans 300 x 200 dpi and the stage chain scales
};
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class JpegRoad : public ::testing::TestWithParam<RoadCase> {};

}  // namespace

TEST_P(JpegRoad, PagesOfTheAskedSizeCloseToThePaper) {
    const RoadCase& c = GetParam();
    const uint32_t channels = c.mode == 4 ? 3 : 1, sheets = 2;
    const uint32_t sides = c.method == 4 ? 2 : 1;
    // Paper of 300 dpi as large as the page; at 200 dpi the scanner scans it at 300 x 200.
    const uint32_t devicePixels = c.pixels * 300 / c.dpi, paperLines = c.lines * 300 / c.dpi;
    rztest::TempDir paper;
    WritePaper(paper.path(), sheets * sides, devicePixels, paperLines, channels);
    const std::string description = "count = 1\nserial = JPEG\npages = " + paper.path() + "\nduplex-mode = 7\n";
    RunScenario(
        description,
        [&](const std::string&) {
            ScanParameter sp = Record(c.mode, c.pixels, int32_t(c.lines), c.method);
            sp.XRes = sp.YRes = c.dpi;
            sp.Width = devicePixels;
            sp.Length = c.lines * 300 / c.dpi;
            App app;
            StartRecordJob(app, sp);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            auto vs = sim::ScannerSet::Instance().At(0);
            for (uint32_t page = 0; page < sheets * sides; ++page) {
                SCOPED_TRACE("page " + std::to_string(page));
                PageResult got = ScanPage(app, c.blockSize);
                ASSERT_EQ(got.startResult, 0);
                EXPECT_EQ(got.stopResult, 0);
                EXPECT_TRUE(got.Ended());
                if (page == 0) {
                    EXPECT_TRUE(vs->Window().Jpeg()) << "the scanner was asked for JPEG";
                }
                for (const Block& b : got.blocks) EXPECT_TRUE(OnlyPageEvents(b.status)) << "no status or message";
                const std::vector<uint8_t> paperPage = PaperPage(page, devicePixels, paperLines, channels);
                const std::vector<uint8_t> want =
                    c.dpi == 300 ? paperPage
                                 : ScaledPage(PaperAsScanned(paperPage, devicePixels, paperLines, channels, 300, 300,
                                                             200, devicePixels, c.lines),
                                              devicePixels, c.lines, 8 * channels, c.pixels, c.lines,
                                              kStageBilinearScale);
                ASSERT_EQ(got.bytes.size(), want.size());
                EXPECT_GE(qxtest::psnr(got.bytes, want), kMinJpegPsnr);
            }
            RZStopJob(0, &app.h);
        },
        60, kDefaultRoad);
}

// Pages of several bands and blocks; lengths need no whole MCU.
INSTANTIATE_TEST_SUITE_P(
    Scans, JpegRoad,
    ::testing::Values(RoadCase{"colour_simplex", 4, 1, 1200, 1500, 256 * 1024},
                      RoadCase{"gray_simplex", 2, 1, 1208, 1501, 64 * 1024},
                      RoadCase{"colour_duplex_kind7", 4, 4, 1000, 1100, 128 * 1024},
                      RoadCase{"gray_duplex_kind7", 2, 4, 1000, 1100, 32 * 1024},
                      RoadCase{"colour_200dpi_simplex", 4, 1, 800, 1000, 128 * 1024, 200},
                      RoadCase{"gray_200dpi_simplex", 2, 1, 800, 1000, 64 * 1024, 200},
                      RoadCase{"colour_200dpi_duplex_kind7", 4, 4, 800, 700, 64 * 1024, 200},
                      RoadCase{"gray_200dpi_duplex_kind7", 2, 4, 800, 700, 32 * 1024, 200}),
    [](const ::testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

// A scanner whose JPEG pages end early: each page still arrives whole (the decoder goes on
// over the missing data) with a message saying so, and nothing hangs.
TEST(JpegRoadFaults, TruncatedDeviceJpegDeliversThePageWithAWarning) {
    const uint32_t pixels = 1208, lines = 1501;
    rztest::TempDir paper;
    WritePaper(paper.path(), 2, pixels, lines, 1);
    const std::string description = "count = 1\nserial = JPEG\npages = " + paper.path() +
                                     "\njpeg-cut = 30\n";
    RunScenario(
        description,
        [&](const std::string&) {
            App app;
            StartRecordJob(app, Record(2, pixels, int32_t(lines), 1));
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            for (uint32_t page = 0; page < 2; ++page) {
                SCOPED_TRACE("page " + std::to_string(page));
                PageResult got = ScanPage(app, 64 * 1024);
                ASSERT_EQ(got.startResult, 0);
                EXPECT_EQ(got.stopResult, 0);
                EXPECT_TRUE(got.Ended());
                EXPECT_TRUE(got.HasCode(RZ_MSG_IMAGE_DAMAGED));
                for (const Block& b : got.blocks)
                    for (int32_t e : b.status.lEvent)
                        EXPECT_TRUE(e == 0 || e == kEndOfPage || e == RZ_MSG_IMAGE_DAMAGED) << e;
                const std::vector<uint8_t> want = PaperPage(page, pixels, lines, 1);
                ASSERT_EQ(got.bytes.size(), want.size());
                // The lines before the cut are the paper's.
                const size_t head = size_t(pixels) * (lines / 3);
                EXPECT_GE(qxtest::psnr(std::vector<uint8_t>(got.bytes.begin(), got.bytes.begin() + head),
                                       std::vector<uint8_t>(want.begin(), want.begin() + head)),
                          kMinJpegPsnr);
            }
            RZStopJob(0, &app.h);
        },
        60, kDefaultRoad);
}

// A page-end sense that reports a height of 0 is a device fault (the page has lines): on
// every JPEG road the page fails with a status instead of arriving empty as a success.
TEST(JpegRoadFaults, PageEndSenseWithAHeightOf0FailsThePage) {
    struct Case {
        const char* name;
        uint32_t mode;   // 2 gray, 4 colour
        int kind;        // -1 simplex, else the duplex kind
    };
    const Case cases[] = {{"gray", 2, -1}, {"colour", 4, -1}, {"gray duplex kind 7", 2, 7}, {"colour duplex kind 6", 4, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string description = "count = 1\nserial = ZEROH\nsheets = 2\nfault = zero-height sheet=0\n";
        if (c.kind >= 0) description += "duplex-mode = " + std::to_string(c.kind) + "\n";
        RunScenario(
            description,
            [&](const std::string&) {
                App app;
                StartRecordJob(app, Record(c.mode, 320, 1600, c.kind < 0 ? 1 : 4));
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                PageResult got = ScanPage(app, 64 * 1024);
                ASSERT_EQ(got.startResult, 0);
                EXPECT_TRUE(got.HasCode(RZ_ERR_OTHER)) << got.bytes.size() << " bytes in " << got.blocks.size() << " blocks";
                for (const Block& b : got.blocks)
                    EXPECT_FALSE(b.status.lEvent[0] == kEndOfPage) << "an end of page with status 0";
                RZStopJob(0, &app.h);
            },
            60, kDefaultRoad);
    }
}

// The tallest pages of the JPEG road. The decoder takes at most 65500 lines, a JPEG frame
// 65535; the scanner's page is the asked lines rounded up to its multiple of 8. A page the
// job can decode arrives whole; a taller one is refused at the job's start with the reason in
// the trace, before a sheet is fed (a fed sheet would only bring a failed page).
TEST(JpegRoadFaults, PagesTallerThanTheDecoderTakesAreRefusedAtTheStart) {
    constexpr uint32_t kPixels = 64, kPaperLines = 65536;
    constexpr const char* kDecoder = "Job refused: the JPEG decoder takes pages of at most 65500 lines";
    constexpr const char* kFrame = "Job refused: a JPEG page cannot be taller than 65535 lines";
    const struct Row {
        int32_t lines;
        const char* refusal;   // null: the page arrives
    } rows[] = {
        {65496, nullptr},   // the scanner's page of 65496 lines
        {65497, kDecoder},  // 65504
        {65528, kDecoder},  // 65528
        {65529, kFrame},    // 65536
        {65535, kFrame},
        {65536, kFrame},
    };
    rztest::TempDir paper;
    WritePaper(paper.path(), 1, kPixels, kPaperLines, 1);
    for (const Row& r : rows) {
        SCOPED_TRACE("LineNum " + std::to_string(r.lines));
        RunScenario(
            "count = 1\nserial = TALL\npages = " + paper.path() + "\n",
            [&](const std::string& dir) {
                App app;
                StartRecordJob(app, Record(2, kPixels, r.lines, 1));
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                auto vs = sim::ScannerSet::Instance().At(0);
                PageResult got = ScanPage(app, 0);
                if (r.refusal) {
                    EXPECT_EQ(got.startResult, -2005);
                    EXPECT_FALSE(JobRunning(app));
                    EXPECT_EQ(vs->SheetsFed(), 0u);
                    EXPECT_NE(rztest::ReadFile(dir + "/RZDrv.txt").find(r.refusal), std::string::npos);
                } else {
                    ASSERT_EQ(got.startResult, 0);
                    EXPECT_EQ(got.stopResult, 0);
                    EXPECT_TRUE(vs->Window().Jpeg());
                    EXPECT_TRUE(got.Ended());
                    for (const Block& b : got.blocks) EXPECT_TRUE(OnlyPageEvents(b.status)) << "no status or message";
                    std::vector<uint8_t> want = PaperPage(0, kPixels, kPaperLines, 1);
                    want.resize(size_t(kPixels) * uint32_t(r.lines));
                    ASSERT_EQ(got.bytes.size(), want.size());
                    EXPECT_GE(qxtest::psnr(got.bytes, want), kMinJpegPsnr);
                }
                RZStopJob(0, &app.h);
            },
            60, kDefaultRoad + "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    }
}

// From debug level 5 the imaging library keeps its own log in SAVEPATH, private to the user;
// below it writes none. The driver's trace shows each library call the decode thread makes;
// the bands are decoded straight into the pipe, so no buffer of the library's is freed.
TEST(JpegRoadLibrary, DebugLevelFiveWritesTheLibraryLog) {
    for (const int level : {4, 5}) {
        SCOPED_TRACE("debug level " + std::to_string(level));
        RunScenario(
            "count = 1\nserial = QXLOG\nsheets = 1\n",
            [&](const std::string& dir) {
                App app;
                StartRecordJob(app, Record(4, 320, 120, 1));
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                PageResult got = ScanPage(app, 64 * 1024);
                ASSERT_EQ(got.startResult, 0);
                EXPECT_EQ(got.bytes.size(), size_t(320) * 3 * 120);
                RZStopJob(0, &app.h);
                RZTerminateDriver();
                const std::string trace = rztest::ReadFile(dir + "/RZDrv.txt");
                for (const char* line : {"*** Use Quorvix static library.", "=> Quorvix - JpegDecoder",
                                         "<= Quorvix - JpegDecoder"})
                    EXPECT_NE(trace.find(std::string(line) + "\r\n"), std::string::npos) << line;
                EXPECT_EQ(trace.find("=> Quorvix - FreeMemory"), std::string::npos);
                const std::string libraryLog = dir + "/QXJPGDebugLog.Log";
                if (level < 5) {
                    EXPECT_FALSE(rztest::Exists(libraryLog));
                    return;
                }
                struct stat st {};
                ASSERT_EQ(lstat(libraryLog.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_mode & 0777, 0600u);
                const std::string text = rztest::ReadFile(libraryLog);
                EXPECT_NE(text.find("=> Start time:"), std::string::npos);
                EXPECT_NE(text.find("JpegDecoder In\n"), std::string::npos);
                EXPECT_NE(text.find("JpegDecoder Out: Msg=0, Status=0\n"), std::string::npos);
                EXPECT_NE(text.find("] TerminateLib In: TerminateLib\n"), std::string::npos);
            },
            60,
            kDefaultRoad + "\"DEBUGLEVEL\"=dword:0000000" + std::to_string(level) +
                "\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    }
}
