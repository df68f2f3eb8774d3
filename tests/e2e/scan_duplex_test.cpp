// Duplex scans end to end: front and rear pages of each sheet, byte for byte.
#include "paper_pages.h"
#include "scan_e2e_fixture.h"
#include "sim/virtual_scanner.h"

using namespace scane2e;

namespace {

struct DuplexCase {
    const char* name;
    uint32_t mode;       // 2 gray, 4 colour
    uint16_t ctrlMode;   // bit 0: page mode
    uint32_t blockSize;
};

void ScanDuplexSheets(const DuplexCase& c, uint32_t sheets) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    const uint32_t pixels = 320, lines = 200, channels = c.mode == 4 ? 3 : 1;
    ScanParameter sp = Record(c.mode, pixels, lines, 4);
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    for (uint32_t sheet = 0; sheet < sheets; ++sheet) {
        for (uint32_t side = 0; side < 2; ++side) {
            PageResult page = ScanPage(app, c.blockSize);
            ASSERT_EQ(page.startResult, 0) << c.name << " sheet " << sheet << " side " << side;
            EXPECT_EQ(page.stopResult, 0) << c.name << " sheet " << sheet << " side " << side;
            EXPECT_TRUE(page.Ended());
            EXPECT_TRUE(page.bytes == ExpectedPage(sheet, side, pixels, lines, channels))
                << c.name << " sheet " << sheet << " side " << side << ": " << page.bytes.size() << " bytes";
            const bool last = sheet + 1 == sheets && side == 1;
            EXPECT_EQ(JobRunning(app), !last) << c.name << " sheet " << sheet << " side " << side;
        }
    }
    EXPECT_EQ(ScanPage(app, c.blockSize).startResult, -2015);
}

const DuplexCase kCases[] = {
    {"gray batch", 2, 0, 32768},
    {"colour batch", 4, 0, 0},
    {"gray page mode", 2, 1, 40000},
    {"colour page mode", 4, 1, 65536},
};

}  // namespace

TEST(ScanE2E, DuplexGrayAndColourSeveralSheets) {
    int n = 0;
    for (const DuplexCase& c : kCases) {
        const std::string serial = "DUPLEX" + std::to_string(n++);
        RunScenario("count = 1\nserial = " + serial + "\nsheets = 3\n", [&](const std::string&) { ScanDuplexSheets(c, 3); });
    }
}

namespace {
struct KindCase {
    uint8_t kind;         // duplex transfer kind the scanner reports
    uint16_t unitLines;   // its demultiplex unit (kinds 1 to 3)
    uint32_t mode;
    uint16_t ctrlMode;
    uint32_t lines;
};

// Every kind, gray and colour, batch and page mode; units that leave a partial last unit
// (and kind 3's filler) on pages of 203 lines.
const KindCase kKinds[] = {
    {0, 1, 2, 0, 200}, {1, 1, 2, 0, 200}, {1, 4, 4, 1, 203}, {2, 1, 2, 0, 200}, {2, 3, 4, 0, 203},
    {2, 2, 2, 1, 203}, {3, 1, 2, 0, 200}, {3, 3, 4, 1, 203}, {3, 8, 2, 0, 203}, {4, 1, 2, 0, 200},
    {5, 1, 4, 1, 200}, {6, 1, 2, 0, 200}, {7, 1, 4, 0, 203},
};

void ScanKind(const KindCase& c, uint32_t sheets) {
    App app;
    OpenFirst(app);
    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    const uint32_t pixels = 320, channels = c.mode == 4 ? 3 : 1;
    ScanParameter sp = Record(c.mode, pixels, int32_t(c.lines), 4);
    sp.CtrlMode = c.ctrlMode;
    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    for (uint32_t sheet = 0; sheet < sheets; ++sheet) {
        for (uint32_t side = 0; side < 2; ++side) {
            PageResult page = ScanPage(app, 16384);
            ASSERT_EQ(page.startResult, 0) << "sheet " << sheet << " side " << side;
            EXPECT_EQ(page.stopResult, 0) << "sheet " << sheet << " side " << side;
            EXPECT_TRUE(page.Ended());
            EXPECT_TRUE(page.bytes == ExpectedPage(sheet, side, pixels, c.lines, channels))
                << "sheet " << sheet << " side " << side << ": " << page.bytes.size() << " bytes";
        }
    }
    EXPECT_FALSE(JobRunning(app));
}
}  // namespace

TEST(ScanE2E, EveryDuplexKindDeliversFrontAndRearByteForByte) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " unit " + std::to_string(c.unitLines) + " mode " +
                     std::to_string(c.mode) + " ctrl " + std::to_string(c.ctrlMode));
        const std::string description = "count = 1\nserial = KIND" + std::to_string(c.kind) +
                                        "\nsheets = 2\nduplex-mode = " + std::to_string(c.kind) +
                                        "\ndemux-unit = " + std::to_string(c.unitLines) + "\n";
        RunScenario(description, [&](const std::string&) { ScanKind(c, 2); });
    }
}

// A page of unknown length larger than the rear pipe's maximum: the rear side is read only
// after the front page, so the demultiplexer must grow the rear pipe instead of waiting.
TEST(ScanE2E, InterleavedPageOfUnknownLengthLargerThanTheRearPipe) {
    for (uint8_t kind : {1, 2, 3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const uint32_t pixels = 2544, lines = 3300;   // about 8 MB a side, past 4 MiB
        RunScenario("count = 1\nserial = UNKNOWN" + std::to_string(kind) + "\nsheets = 1\nsheet-lines = 3300\n" +
                        "duplex-mode = " + std::to_string(kind) + "\ndemux-unit = 7\n",
                    [&](const std::string&) {
                        App app;
                        OpenFirst(app);
                        ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                        ScanParameter sp = Record(2, pixels, -1, 4);
                        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                        for (uint32_t side = 0; side < 2; ++side) {
                            PageResult page = ScanPage(app, 1 << 20);
                            ASSERT_EQ(page.startResult, 0) << "side " << side;
                            EXPECT_EQ(page.stopResult, 0) << "side " << side;
                            EXPECT_TRUE(page.bytes == ExpectedPage(0, side, pixels, lines, 1))
                                << "side " << side << ": " << page.bytes.size() << " bytes";
                        }
                    },
                    60);
    }
}

// A cancel in the middle of an interleaved front page ends the job without a hang; the next
// job scans the next sheet's sides whole.
TEST(ScanE2E, InterleavedCancelMidPageEndsTheJobAndTheNextJobScansOn) {
    for (uint8_t kind : {1, 2, 3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        RunScenario("count = 1\nserial = DMXCANCEL" + std::to_string(kind) + "\nsheets = 3\nduplex-mode = " +
                        std::to_string(kind) + "\ndemux-unit = 3\n",
                    [&](const std::string&) {
                        const uint32_t pixels = 320, lines = 203;
                        App app;
                        OpenFirst(app);
                        ScanParameter sp = Record(2, pixels, int32_t(lines), 4);
                        sp.CtrlMode = 1;   // page mode: no later sheet is read ahead
                        ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                        app.answerAfterBytes = 20000;
                        app.answer = 2;
                        PageResult cancelled = ScanPage(app, 8192);
                        ASSERT_EQ(cancelled.startResult, 0);
                        EXPECT_FALSE(JobRunning(app));
                        const auto front = ExpectedPage(0, 0, pixels, lines, 1);
                        ASSERT_LE(cancelled.bytes.size(), front.size());
                        EXPECT_TRUE(std::equal(cancelled.bytes.begin(), cancelled.bytes.end(), front.begin()));
                        app.answerAfterBytes = 0;
                        ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                        ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                        for (uint32_t side = 0; side < 2; ++side) {
                            PageResult page = ScanPage(app, 8192);
                            ASSERT_EQ(page.startResult, 0) << "side " << side;
                            EXPECT_TRUE(page.bytes == ExpectedPage(1, side, pixels, lines, 1))
                                << "side " << side << ": " << page.bytes.size() << " bytes";
                        }
                        EXPECT_EQ(RZStopJob(0, &app.h), 0);
                    });
    }
}

// A rear pipe that may not grow (the cache limit) fails the page with -2006 instead of
// waiting for a rear reader that comes only after the front page; the job ends cleanly.
TEST(ScanE2E, InterleavedRearThatCannotGrowFailsThePageWithNoMemory) {
    RunScenario("count = 1\nserial = NOGROW\nsheets = 2\nsheet-lines = 3300\nduplex-mode = 1\n",
                [](const std::string& dir) {
                    App app;
                    OpenFirst(app);
                    ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                    ScanParameter sp = Record(2, 2544, -1, 4);
                    sp.CacheSize = 2 << 20;   // the rear side may hold 1 MiB
                    ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                    PageResult front = ScanPage(app, 1 << 20);
                    ASSERT_EQ(front.startResult, 0);
                    EXPECT_TRUE(front.HasCode(-2006));
                    EXPECT_FALSE(JobRunning(app));
                    EXPECT_NE(rztest::ReadFile(dir + "/RZDrv.txt").find("DeMuxThread: rear pipe cannot grow"),
                              std::string::npos);
                },
                20, "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
}

namespace {
struct ContinuousDuplexCase {
    uint8_t kind;
    uint32_t mode;   // ScanMode: 0 lineart, 2 gray, 4 colour
    uint8_t bits;
    uint32_t pixels;
};
}  // namespace

// Continuous scanning of duplex sheets hands every sheet's front and rear to the
// application as pages of their own, or refuses the job at its start with the reason: never
// a front page with its rear side dropped, nor pages of the wrong lines.
TEST(ScanE2E, ContinuousDuplexDeliversBothSidesOrIsRefusedAtTheStart) {
    const ContinuousDuplexCase cases[] = {
        {0, 2, 8, 1000}, {1, 2, 8, 1000}, {2, 2, 8, 1000}, {3, 2, 8, 1000},
        {0, 4, 24, 336}, {2, 4, 24, 336}, {0, 0, 1, 1000}, {3, 0, 1, 1000},
    };
    const uint32_t sheets = 3, lines = 101;
    for (const ContinuousDuplexCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " mode " + std::to_string(c.mode));
        const std::string description = "count = 1\nserial = CONTDUP" + std::to_string(c.kind) +
                                        "\nsheets = 3\nduplex-mode = " + std::to_string(c.kind) + "\n";
        RunScenario(
            description,
            [&](const std::string& dir) {
                App app;
                OpenFirst(app);
                auto vs = sim::ScannerSet::Instance().At(0);
                ASSERT_TRUE(vs);
                ASSERT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
                ScanParameter sp = Record(c.mode, c.pixels, int32_t(lines), 4);
                sp.BitsPerPixel = c.bits;
                sp.BytesPerLine = c.pixels * c.bits / 8;
                sp.CtrlMode = 4;   // continuous
                ASSERT_EQ(RZSetParameter(0, &app.h, &sp), 0);
                PageResult page = ScanPage(app, 8192);
                if (page.startResult == -2005) {
                    EXPECT_EQ(vs->SheetsFed(), 0u) << "no sheet is scanned";
                    EXPECT_FALSE(JobRunning(app));
                    EXPECT_NE(rztest::ReadFile(dir + "/RZDrv.txt").find("Job refused: continuous duplex"),
                              std::string::npos);
                    return;
                }
                for (uint32_t sheet = 0; sheet < sheets; ++sheet) {
                    for (uint32_t side = 0; side < 2; ++side) {
                        if (sheet || side) page = ScanPage(app, 8192);
                        ASSERT_EQ(page.startResult, 0) << "sheet " << sheet << " side " << side;
                        EXPECT_EQ(page.stopResult, 0) << "sheet " << sheet << " side " << side;
                        EXPECT_TRUE(page.Ended()) << "sheet " << sheet << " side " << side;
                        EXPECT_TRUE(page.bytes == DevicePage(sheet, side, c.pixels, c.bits, lines))
                            << "sheet " << sheet << " side " << side << ": " << page.bytes.size() << " bytes";
                    }
                }
                EXPECT_FALSE(JobRunning(app));
            },
            20, "\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    }
}

namespace {
// The pages of one job of `method` (4 duplex, 5 rear sides only) over the whole paper.
std::vector<std::vector<uint8_t>> ScanAllPages(App& app, uint16_t method, uint32_t pixels, uint32_t lines) {
    std::vector<std::vector<uint8_t>> pages;
    EXPECT_EQ(RZStartJob(0, &app.h, 0, 0), 0);
    ScanParameter sp = Record(2, pixels, int32_t(lines), method);
    EXPECT_EQ(RZSetParameter(0, &app.h, &sp), 0);
    for (;;) {
        const PageResult page = ScanPage(app, 65536);
        if (page.startResult != 0) break;
        EXPECT_EQ(page.stopResult, 0) << "page " << pages.size();
        pages.push_back(page.bytes);
        if (pages.size() > 10) break;
    }
    EXPECT_FALSE(JobRunning(app));
    return pages;
}
}  // namespace

// Paper printed on both sides (PNM files: odd ones fronts, even ones backs): a job of rear
// sides only takes each sheet's back from the paper as a duplex job does, the missing back of
// the last odd file a white page.
TEST(ScanE2E, RearSidesOfPaperAreTheDuplexJobsRearPages) {
    constexpr uint32_t kFiles = 5, kPixels = 320, kLines = 40;
    rztest::TempDir paper;
    WritePaper(paper.path(), kFiles, kPixels, kLines, 1);
    RunScenario("count = 1\nserial = REAR\npages = " + paper.path() + "\n", [&](const std::string&) {
        App app;
        OpenFirst(app);
        auto vs = sim::ScannerSet::Instance().At(0);
        ASSERT_TRUE(vs);
        const std::vector<std::vector<uint8_t>> duplex = ScanAllPages(app, 4, kPixels, kLines);
        ASSERT_EQ(duplex.size(), 6u) << "three sheets, front and rear";
        vs->LoadPaper(0);  // the folder's stack again
        const std::vector<std::vector<uint8_t>> rear = ScanAllPages(app, 5, kPixels, kLines);
        ASSERT_EQ(rear.size(), 3u) << "one page a sheet";
        for (uint32_t sheet = 0; sheet < 3; ++sheet) {
            EXPECT_TRUE(rear[sheet] == duplex[2 * sheet + 1]) << "sheet " << sheet;
            const std::vector<uint8_t> back = sheet < 2 ? PaperPage(2 * sheet + 1, kPixels, kLines, 1)
                                                        : std::vector<uint8_t>(size_t(kPixels) * kLines, 255);
            EXPECT_TRUE(rear[sheet] == back) << "sheet " << sheet;
        }
    });
}
