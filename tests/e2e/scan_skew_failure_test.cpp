// A skew the scanner reports on a READ, where the job takes skews as errors (the default
// ExtParam0): the page ends with the error form carrying -2033 (in a block's events the code
// would read as the skew message, and the page would seem to go on), RZStopScan answers
// -2033, and the job ends there. The sheets before arrive whole; rzscan stops and says why.
#include "scan_e2e_fixture.h"

#include "rzscan_run.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
constexpr uint32_t kPixels = 400, kLines = 301;

struct SkewCase {
    const char* name;
    const char* paper;    // duplex kind and the fault's READ
    uint16_t method;      // 1 simplex, 4 duplex
    uint16_t ctrlMode;    // 0 batch, 1 page mode
};
void PrintTo(const SkewCase& c, std::ostream* os) { *os << c.name; }

// The callback's last block is the error form with -2033, and nothing precedes it as an end.
void ExpectSkewFailure(const PageResult& page) {
    ASSERT_FALSE(page.blocks.empty());
    const Block& last = page.blocks.back();
    EXPECT_EQ(last.size, 0xFFFFFFFFu) << "the error form";
    EXPECT_EQ(last.lines, -1);
    EXPECT_EQ(last.pixels, -1);
    EXPECT_EQ(last.status.lEvent[0], RZ_MSG_SKEW);
    EXPECT_FALSE(page.Ended()) << "a failed page has no end of page";
    EXPECT_EQ(page.stopResult, RZ_MSG_SKEW);
}

void ScanUntilSkew(const SkewCase& c, bool jpeg) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, kPixels, kLines, c.method);
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);
    const uint32_t sides = c.method == 4 ? 2 : 1;
    // Sheet 0 arrives whole; the skew hits sheet 1's first READ.
    for (uint32_t n = 0; n < sides; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        const PageResult page = ScanPage(app, 65536);
        ASSERT_EQ(page.startResult, 0);
        EXPECT_EQ(page.stopResult, 0);
        ASSERT_EQ(page.bytes.size(), size_t(kPixels) * kLines) << "the page is whole";
        if (n == 0) {
            EXPECT_EQ(vs->Window().Jpeg(), jpeg);
        }
        if (!jpeg) {
            EXPECT_TRUE(page.bytes == ExpectedPage(0, n, kPixels, kLines, 1));
        }
    }
    const PageResult failed = ScanPage(app, 65536);
    ASSERT_EQ(failed.startResult, 0);
    ExpectSkewFailure(failed);
    EXPECT_FALSE(JobRunning(app)) << "a skew taken as an error ends the job";
    // The skewed sheet is answered by its own page's failure: nothing was dropped.
    EXPECT_EQ(RZStopJob(0, &app.h), 0);
    EXPECT_EQ(vs->SheetsFed(), 2u);
}

class SkewOnRead : public ::testing::TestWithParam<SkewCase> {};

}  // namespace

TEST_P(SkewOnRead, EndsThePageWithTheErrorFormAndTheJob) {
    const SkewCase& c = GetParam();
    const std::string description = std::string("count = 1\nserial = SKEW\nsheets = 4\n") + c.paper +
                                    "fault = check op=read type=0 sheet=1 key=3 asc=0x80 ascq=0x1c\n";
    {
        SCOPED_TRACE("raw road");
        RunScenario(description, [&](const std::string&) { ScanUntilSkew(c, false); }, 60);
    }
    {
        SCOPED_TRACE("JPEG road");
        RunScenario(description, [&](const std::string&) { ScanUntilSkew(c, true); }, 60, kJpegRoad);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SkewOnRead,
    ::testing::Values(SkewCase{"simplex_page_mode", "", 1, 1}, SkewCase{"simplex_batch", "", 1, 0},
                      SkewCase{"duplex_packed_page_mode", "", 4, 1}, SkewCase{"duplex_eof_batch", "duplex-mode = 6\n", 4, 0},
                      SkewCase{"duplex_alternating_page_mode", "duplex-mode = 4\n", 4, 1}),
    [](const ::testing::TestParamInfo<SkewCase>& i) { return std::string(i.param.name); });

// rzscan takes the error form as the page's failure: it names the skew, keeps the whole
// pages before it and exits 1, never waiting for an end that does not come.
TEST(SkewOnReadRzscan, StopsWithTheSkewAndKeepsTheWholePages) {
    rztest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto r = rzscantest::RunRzscan(
        dir,
        "count = 1\nserial = SKEWRZ\nsheets = 3\nfault = check op=read type=0 sheet=1 key=3 asc=0x80 ascq=0x1c\n",
        "--pages=3 -x 50 -y 50 --resolution=150 -o out", "", "timeout 60");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("-2033"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("page 1:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("page 2:"), std::string::npos) << r.out;
}
