// Every message the scanner sends with a page (a multiple feed, a blank page, a skew) reaches
// the application in the callback's events of that page, on the raw and the JPEG road, in
// simplex, duplex (packed and paired), page mode, batch and continuous scanning: whether the
// callback stops at the page's last byte or waits for its end event, and wherever the
// scanner reports the message (with a READ, with the page's end, at the sheet's release,
// before the sheet's first READ). RZStopScan keeps its answer: the multiple feed of a page
// scan, 0 for the other messages.
#include "scan_e2e_fixture.h"

#include "improc/stage_ids.h"

using namespace scane2e;

namespace {

const std::string kJpegRoad = "\"LLDScanRealRaw\"=dword:00000000\r\n";
constexpr uint32_t kSkewAsMessage = 1u << 6;   // ExtParam0 bits 6-8 = 1
constexpr int32_t kBlank = RZ_MSG_BLANK_PAGE, kMultiFeed = RZ_MSG_MULTI_FEED, kSkew = RZ_MSG_SKEW;

// A page that carries messages, and what RZStopScan answers for it. Every other page has
// none and its RZStopScan answers 0.
struct PageMessages {
    uint32_t page;
    std::vector<int32_t> codes;   // in any order
    int32_t stop;
};

struct MsgCase {
    const char* name;
    std::string paper;   // description lines: sheets, faults, duplex mode
    uint32_t mode;       // 2 gray, 4 colour
    int32_t lines;       // a multiple of 3: the block reader takes a third of the page
    uint16_t dpi;        // 150: the scanner scans 300 x 200 dpi and the stage chain scales
    uint16_t method;     // 1 simplex, 4 duplex
    uint16_t ctrlMode;   // 0 batch, 1 page mode, 4 continuous
    uint32_t extParam0;
    uint32_t pages;
    bool jpegRoad;       // the case runs on the JPEG road too
    std::vector<PageMessages> expect;
};
void PrintTo(const MsgCase& c, std::ostream* os) { *os << c.name; }

// How the application reads its pages.
enum class Reader {
    StopsAtLastByte,   // the whole page in one block; the callback stops once it has every byte
    WaitsForEnd,       // blocks of a third of the page; the callback stops at the end event
};

// Pages 4 inches wide.
uint32_t Pixels(const MsgCase& c) { return 4 * c.dpi; }
uint32_t DeviceLines(const MsgCase& c) { return c.dpi == 300 ? uint32_t(c.lines) : uint32_t(c.lines) * 200 / c.dpi; }

// The page as the application must get it from the generated sheet.
std::vector<uint8_t> WantedPage(const MsgCase& c, uint32_t bits, uint32_t sheet, uint32_t side) {
    if (c.dpi == 300) return DevicePage(sheet, side, Pixels(c), bits, uint32_t(c.lines));
    return ScaledDevicePage(sheet, side, 1200, DeviceLines(c), bits, Pixels(c), uint32_t(c.lines), kStageBilinearScale);
}

// The codes of a page other than its ends, each once.
std::vector<int32_t> Codes(const PageResult& p) {
    std::vector<int32_t> out;
    for (const Block& b : p.blocks)
        for (int32_t e : b.status.lEvent)
            if (e != 0 && e != kEndOfPage && e != kEndOfScan && std::find(out.begin(), out.end(), e) == out.end())
                out.push_back(e);
    std::sort(out.begin(), out.end());
    return out;
}

void ScanPages(const MsgCase& c, Reader reader, bool jpeg) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(c.mode, Pixels(c), c.lines, c.method);
    sp.XRes = sp.YRes = c.dpi;
    sp.Width = 1200;
    sp.Length = uint32_t(c.lines) * 300 / c.dpi;
    sp.CtrlMode = c.ctrlMode;
    sp.ExtParam0 = c.extParam0;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    auto vs = sim::ScannerSet::Instance().At(0);
    const uint64_t pageBytes = uint64_t(sp.BytesPerLine) * uint32_t(c.lines);
    const uint32_t sides = c.method == 4 ? 2 : 1;
    for (uint32_t n = 0; n < c.pages; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        app.answerAfterBytes = reader == Reader::StopsAtLastByte ? pageBytes : 0;
        app.answer = 1;
        PageResult page = ScanPage(app, reader == Reader::StopsAtLastByte ? 0 : uint32_t(pageBytes / 3));
        ASSERT_EQ(page.startResult, 0);
        if (n == 0) {
            EXPECT_EQ(vs->Window().Jpeg(), jpeg);
        }
        std::vector<int32_t> want;
        int32_t stop = 0;
        for (const PageMessages& m : c.expect)
            if (m.page == n) {
                want = m.codes;
                stop = m.stop;
            }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Codes(page), want);
        EXPECT_EQ(page.stopResult, stop);
        EXPECT_TRUE(page.Ended());
        ASSERT_EQ(page.bytes.size(), pageBytes) << "the page is whole";
        if (!jpeg) {
            EXPECT_TRUE(page.bytes == WantedPage(c, sp.BitsPerPixel, n / sides, n % sides));
        }
    }
    EXPECT_FALSE(JobRunning(app)) << "the job ends with the last page";
    EXPECT_EQ(RZStopJob(0, &app.h), 0);
}

class Messages : public ::testing::TestWithParam<std::tuple<MsgCase, Reader>> {};

}  // namespace

TEST_P(Messages, ReachTheApplicationWithTheirPage) {
    const MsgCase& c = std::get<0>(GetParam());
    const Reader reader = std::get<1>(GetParam());
    const std::string description = std::string("count = 1\nserial = MSGS\n") + c.paper;
    {
        SCOPED_TRACE("raw road");
        RunScenario(description, [&](const std::string&) { ScanPages(c, reader, false); }, 60);
    }
    if (c.jpegRoad) {
        SCOPED_TRACE("JPEG road");
        RunScenario(description, [&](const std::string&) { ScanPages(c, reader, true); }, 60, kJpegRoad);
    }
}

// Pages of 603 lines take three READs on the raw road and one on the JPEG road; sheets are as
// long as the page unless the paper says otherwise, so a page's last byte comes before the
// packet that ends it. Sheets and pages count from 0; a fault's sheet is the sheet it hits.
const char* const kSkewAtRead = "fault = check op=read type=0 sheet=0 key=3 asc=0x80 ascq=0x1c\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, Messages,
    ::testing::Combine(
        ::testing::Values(
            // A blank page: the scanner's end of the page says so.
            MsgCase{"blank_simplex_batch", "sheets = 2\nfault = blank sheet=0\n", 2, 603, 300, 1, 0, 0, 2, true,
                    {{0, {kBlank}, 0}}},
            MsgCase{"blank_simplex_page_mode_colour", "sheets = 2\nfault = blank sheet=1\n", 4, 603, 300, 1, 1, 0, 2,
                    true, {{1, {kBlank}, 0}}},
            MsgCase{"blank_simplex_stage_chain_150dpi", "sheets = 2\nfault = blank sheet=0\n", 2, 603, 150, 1, 0, 0, 2,
                    true, {{0, {kBlank}, 0}}},
            MsgCase{"blank_duplex_packed_page_mode", "sheets = 2\nfault = blank sheet=1\n", 2, 603, 300, 4, 1, 0, 4,
                    true, {{2, {kBlank}, 0}}},
            MsgCase{"blank_duplex_paired_batch", "sheets = 2\nduplex-mode = 0\nfault = blank sheet=0\n", 2, 603, 300,
                    4, 0, 0, 4, false, {{0, {kBlank}, 0}}},
            MsgCase{"blank_continuous", "sheets = 3\nfault = blank sheet=1\n", 2, 603, 300, 1, 4, 0, 3, true,
                    {{1, {kBlank}, 0}}},
            MsgCase{"blank_duplex_eof_kind_page_mode", "sheets = 2\nduplex-mode = 6\nfault = blank sheet=1\n", 2, 603,
                    300, 4, 1, 0, 4, true, {{2, {kBlank}, 0}}},
            // A multiple feed with a READ, at the sheet's release, at the media check between
            // continuous pages and after the last one.
            MsgCase{"multifeed_read_simplex_batch", "sheets = 2\nfault = multifeed op=read type=0 sheet=1\n", 2, 603,
                    300, 1, 0, 0, 2, true, {{1, {kMultiFeed}, kMultiFeed}}},
            MsgCase{"multifeed_read_duplex_paired_page_mode",
                    "sheets = 2\nduplex-mode = 0\nfault = multifeed op=read type=0 sheet=1\n", 2, 603, 300, 4, 1, 0, 4,
                    false, {{2, {kMultiFeed}, kMultiFeed}}},
            // Raised on a READ of the rear side (the sheet's second READ). Packed (the default
            // kind: each side in packets of its own): the rear page's event only, and neither
            // page's RZStopScan answers it. Paired: the front page reads on to the sheet's
            // release, past the rear side's READs, and takes it with its answer.
            MsgCase{"multifeed_rear_read_duplex_packed_page_mode",
                    "sheets = 2\nfault = multifeed op=read type=0 sheet=1 skip=1\n", 2, 603, 300, 4, 1, 0, 4, true,
                    {{3, {kMultiFeed}, 0}}},
            MsgCase{"multifeed_rear_read_duplex_packed_batch",
                    "sheets = 2\nfault = multifeed op=read type=0 sheet=1 skip=1\n", 2, 603, 300, 4, 0, 0, 4, true,
                    {{3, {kMultiFeed}, 0}}},
            MsgCase{"multifeed_rear_read_duplex_paired_page_mode",
                    "sheets = 2\nduplex-mode = 0\nfault = multifeed op=read type=0 sheet=1 skip=1\n", 2, 603, 300, 4, 1,
                    0, 4, false, {{2, {kMultiFeed}, kMultiFeed}}},
            MsgCase{"multifeed_release_simplex_page_mode",
                    "sheets = 2\nfault = multifeed op=release type=-1 sheet=0\n", 2, 603, 300, 1, 1, 0, 2, true,
                    {{0, {kMultiFeed}, kMultiFeed}}},
            MsgCase{"multifeed_release_duplex_packed", "sheets = 2\nfault = multifeed op=release type=-1 sheet=0\n", 2,
                    603, 300, 4, 0, 0, 4, true, {{0, {kMultiFeed}, kMultiFeed}}},
            MsgCase{"multifeed_read_continuous", "sheets = 3\nfault = multifeed op=read type=0 sheet=2\n", 2, 603, 300,
                    1, 4, 0, 3, true, {{2, {kMultiFeed}, 0}}},
            MsgCase{"multifeed_media_check_between_continuous_pages",
                    "sheets = 2\nfault = multifeed op=media type=-1 skip=1\n", 2, 603, 300, 1, 4, 0, 2, true,
                    {{1, {kMultiFeed}, 0}}},
            MsgCase{"multifeed_media_check_after_the_last_continuous_page",
                    "sheets = 2\nfault = multifeed op=media type=-1 skip=2\n", 2, 603, 300, 1, 4, 0, 2, true,
                    {{1, {kMultiFeed}, 0}}},
            // Two messages on one page: each arrives.
            MsgCase{"multifeed_and_blank_one_page",
                    "sheets = 2\nfault = multifeed op=read type=0 sheet=0\nfault = blank sheet=0\n", 2, 603, 300, 1, 0,
                    0, 2, false, {{0, {kMultiFeed, kBlank}, kMultiFeed}}},
            // A skew, taken as a message, with a READ and at the sheet's release.
            MsgCase{"skew_read_simplex", std::string("sheets = 2\n") + kSkewAtRead, 2, 603, 300, 1, 0,
                    kSkewAsMessage, 2, false, {{0, {kSkew}, 0}}},
            MsgCase{"skew_release_simplex_page_mode",
                    "sheets = 2\nfault = check op=release sheet=1 key=3 asc=0x80 ascq=0x1c\n", 2, 603, 300, 1, 1,
                    kSkewAsMessage, 2, true, {{1, {kSkew}, 0}}},
            MsgCase{"skew_release_stage_chain_150dpi",
                    "sheets = 2\nfault = check op=release sheet=0 key=3 asc=0x80 ascq=0x1c\n", 4, 603, 150, 1, 0,
                    kSkewAsMessage, 2, true, {{0, {kSkew}, 0}}},
            MsgCase{"skew_release_duplex_paired",
                    "sheets = 2\nduplex-mode = 0\nfault = check op=release sheet=0 key=3 asc=0x80 ascq=0x1c\n", 2, 603,
                    300, 4, 1, kSkewAsMessage, 4, false, {{0, {kSkew}, 0}}},
            MsgCase{"skew_release_duplex_packed_colour",
                    "sheets = 2\nfault = check op=release sheet=1 key=3 asc=0x80 ascq=0x1c\n", 4, 603, 300, 4, 0,
                    kSkewAsMessage, 4, true, {{2, {kSkew}, 0}}},
            // Reported while the sheet was fed, before its first READ, which then ends the page
            // (one READ holds it) as blank or with the end of the scan.
            MsgCase{"held_multifeed_blank_page",
                    "sheets = 2\nsheet-lines = 21\nfault = multifeed op=reserve type=-1 skip=1\n"
                    "fault = blank sheet=0\n",
                    2, 21, 300, 1, 0, 0, 2, true, {{0, {kMultiFeed, kBlank}, kMultiFeed}}},
            MsgCase{"held_multifeed_end_of_scan",
                    "sheets = 2\nsheet-lines = 21\nfault = multifeed op=reserve type=-1 skip=1\n"
                    "fault = eos sheet=0\n",
                    2, 21, 300, 1, 1, 0, 2, true, {{0, {kMultiFeed}, kMultiFeed}}}),
        ::testing::Values(Reader::StopsAtLastByte, Reader::WaitsForEnd)),
    [](const ::testing::TestParamInfo<std::tuple<MsgCase, Reader>>& i) {
        return std::string(std::get<0>(i.param).name) +
               (std::get<1>(i.param) == Reader::StopsAtLastByte ? "_stops_at_last_byte" : "_waits_for_end");
    });

// Continuous scanning: the job's release-unit packet, read after the last page for the
// message it may carry, still brings the job's end its failure: a jam at the release is the
// last page's RZStopScan answer, whether the callback stopped at the page's last byte or not.
TEST(ContinuousJobEnd, FailureAtTheLastReleaseIsTheLastPagesAnswer) {
    for (const Reader reader : {Reader::StopsAtLastByte, Reader::WaitsForEnd}) {
        RunScenario("count = 1\nserial = MSGS\nsheets = 2\nfault = jam op=release type=-1\n", [&](const std::string&) {
            App app;
            OpenFirst(app);
            ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
            ScanParameter sp = Record(2, 1200, 603, 1);
            sp.CtrlMode = 4;
            ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
            const uint64_t pageBytes = uint64_t(1200) * 603;
            for (uint32_t n = 0; n < 2; ++n) {
                app.answerAfterBytes = reader == Reader::StopsAtLastByte ? pageBytes : 0;
                app.answer = 1;
                PageResult page = ScanPage(app, reader == Reader::StopsAtLastByte ? 0 : uint32_t(pageBytes / 3));
                ASSERT_EQ(page.startResult, 0);
                EXPECT_EQ(page.bytes.size(), pageBytes);
                EXPECT_EQ(page.stopResult, n == 1 ? RZ_ERR_PAPER_JAM : 0) << "page " << n;
            }
            EXPECT_FALSE(JobRunning(app));
            RZStopJob(0, &app.h);
        });
    }
}
