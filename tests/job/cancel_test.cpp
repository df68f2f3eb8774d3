// Cancels and tear-down: a cancel mid-page ends the job with its packets, the page-mode
// wait is left on release or cancel, and EndJob never hangs on a thread that waits.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "job/job_cancel.h"
#include "job/job_state.h"
#include "job/page_mode_handshake.h"
#include "job_fixture.h"

using namespace jobtest;

namespace {
// Aborts the test program when a step hangs instead of letting the suite wait for ever.
class Watchdog {
public:
    explicit Watchdog(int seconds) : thread_([this, seconds] {
        for (int k = 0; k < seconds * 100 && !done_; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done_) {
            std::fprintf(stderr, "watchdog: step hung\n");
            std::abort();
        }
    }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

size_t Count(const std::vector<std::string>& v, const std::string& s) { return size_t(std::count(v.begin(), v.end(), s)); }

void Cancel(DeviceContext& ctx) {
    OsCritSecEnter(ctx.pJobCritSec);
    ctx.blCancel = 1;
    OsCritSecLeave(ctx.pJobCritSec);
}

// A batch job whose Front IO pipe holds little more than one page: the IO thread finishes
// sheet 1 and waits for room before sheet 2 (3 MB line-art pages, the cache at 2 MiB).
ScanParameter LongPages() {
    ScanParameter p = LineartRecord(2544, 9600);
    p.CacheMode = 0;
    p.CacheSize = 0x200000;
    return p;
}
// A page of unknown length longer than its Front IO pipe (sized for 4 MiB pages): the
// IO thread blocks inside the page until the test reads.
constexpr uint32_t kLongLines = 36000;
ScanParameter EndlessPage() {
    ScanParameter p = LineartRecord(2544, -1);
    p.Length = kLongLines;
    return p;
}
}  // namespace

class CancelTest : public JobTest {
protected:
    // Waits until the IO thread has reserved `sheets` sheets and no longer sends commands
    // (blocked on the full pipe).
    void WaitBlocked(size_t sheets) {
        size_t last = 0, stable = 0;
        for (int k = 0; k < 2000 && stable < 10; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::vector<std::string> c = Commands();
            const size_t reads = c.size();
            stable = (reads == last && Count(c, "RESERVE 0") == sheets) ? stable + 1 : 0;
            last = reads;
        }
        if (stable < 10u) {
            const std::vector<std::string> c = Commands();
            for (size_t k = c.size() > 8 ? c.size() - 8 : 0; k < c.size(); ++k) std::fprintf(stderr, "%s\n", c[k].c_str());
            Pipe::Sizes z = JobPipesOf(ctx).frontIo->GetSizes();
            std::fprintf(stderr, "total %lld max %lld min %lld data %lld\n", (long long)z.total, (long long)z.maximum,
                         (long long)z.minimum, (long long)z.data);
        }
        ASSERT_GE(stable, 10u) << "the IO thread should block";
    }

    // A job of endless pages whose IO thread is blocked on the full pipe in the first sheet.
    void StartEndlessJobBlocked(uint32_t sheets) {
        sim::ScannerConfig cfg;
        cfg.sheets = sheets;
        Open(cfg);
        ASSERT_TRUE(Start(EndlessPage())) << ctx.lLastStatus;
        WaitBlocked(1);
    }

    // A page-mode job of two sheets whose first sheet has been read; the IO thread waits
    // for the application's next page.
    void StartPageModeJobAndWait(std::vector<Packet>* firstSheet) {
        sim::ScannerConfig cfg;
        cfg.sheets = 2;
        Open(cfg);
        ScanParameter p = LineartRecord(1024, 100);
        p.CtrlMode = 1;   // page mode
        ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
        *firstSheet = ReadSheet(*JobPipesOf(ctx).frontIo);
        while (!LoadHandshake(ctx.blIoThreadWaiting)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(CancelTest, CancelMidPageEndsTheJob) {
    Watchdog dog(60);
    ASSERT_NO_FATAL_FAILURE(StartEndlessJobBlocked(2));
    Cancel(ctx);
    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_GE(sheet.size(), 3u);
    const std::vector<uint8_t> got = ImageBytes(sheet);
    EXPECT_LT(got.size(), size_t(318) * kLongLines) << "the page was cut short";
    const std::vector<uint8_t> page = Expected(0, 0, 2544, 1, kLongLines);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), page.begin())) << "what was read is the page's start";
    const PacketHeader& err = sheet[sheet.size() - 3].h;
    EXPECT_TRUE(IsErrorPacket(err));
    EXPECT_EQ(err.lStatusLong, -2010);
    EXPECT_EQ(err.blJobFinished, 1);
    EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
    EXPECT_EQ(sheet.back().h.type, uint32_t(ReleaseUnitPacket));
    EXPECT_EQ(sheet.back().h.blJobFinished, 1);
    EXPECT_TRUE(EndReadJob());
    // The model stops at once on a cancel and tells the scanner so (control link 1); no
    // media check follows and no further sheet is fed.
    const std::vector<std::string> c = Commands();
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[c.size() - 2], "RELEASE 1");
    EXPECT_EQ(c.back(), "RELEASE 2");
    EXPECT_EQ(Count(c, "RESERVE 0"), 1u);
    EXPECT_EQ(vs->SheetsFed(), 1u);
}

TEST_F(CancelTest, EndJobWhileTheIoThreadWaitsForRoomDoesNotHang) {
    Watchdog dog(60);
    sim::ScannerConfig cfg;
    cfg.sheets = 3;
    Open(cfg);
    ASSERT_TRUE(Start(LongPages())) << ctx.lLastStatus;
    WaitBlocked(1);   // sheet 1 read, waiting for room before sheet 2
    // Sheet 1's page never reached the application: the job's end says it dropped it.
    uint32_t dropped = 0;
    EXPECT_FALSE(EndJob(&ctx, &dropped));
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(ctx.lLastStatus, -2010);
    EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::Io));
    EXPECT_EQ(ctx.blJobActive, 0u);
    const std::vector<std::string> c = Commands();
    EXPECT_EQ(c.back(), "RELEASE 2");
    EXPECT_EQ(Count(c, "RESERVE 0"), 1u) << "no sheet is fed once the job ends";
}

TEST_F(CancelTest, EndJobWhileTheIoThreadIsBlockedMidPageDoesNotHang) {
    Watchdog dog(60);
    ASSERT_NO_FATAL_FAILURE(StartEndlessJobBlocked(1));
    uint32_t dropped = 0;
    EXPECT_FALSE(EndJob(&ctx, &dropped));
    EXPECT_EQ(dropped, 1u) << "the sheet the cancel cut";
    EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::Io));
    const std::vector<std::string> c = Commands();
    EXPECT_EQ(c.back(), "RELEASE 2");
}

TEST_F(CancelTest, PageModeWaitsBeforeTheSecondSheetUntilReleased) {
    Watchdog dog(60);
    std::vector<Packet> first;
    ASSERT_NO_FATAL_FAILURE(StartPageModeJobAndWait(&first));
    EXPECT_EQ(first.back().h.blJobFinished, 0);
    EXPECT_EQ(Count(Commands(), "RESERVE 0"), 1u) << "the second sheet waits for the next page";
    ReleaseWaitingIoThread(&ctx, 1);
    std::vector<Packet> second = ReadSheet(*JobPipesOf(ctx).frontIo);
    EXPECT_EQ(ImageBytes(second), Expected(1, 0, 1024, 1, 100));
    EXPECT_EQ(second.back().h.blJobFinished, 1);
    EXPECT_TRUE(EndReadJob());
}

TEST_F(CancelTest, CancelDuringThePageModeWaitEndsWithoutARelease) {
    Watchdog dog(60);
    std::vector<Packet> first;
    ASSERT_NO_FATAL_FAILURE(StartPageModeJobAndWait(&first));
    Cancel(ctx);
    ReleaseWaitingIoThread(&ctx, 1);
    std::vector<Packet> end = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].h.type, uint32_t(ReleaseUnitPacket));
    EXPECT_EQ(end[0].h.blJobFinished, 1);
    EXPECT_EQ(end[0].h.lStatusLong, 0);
    const size_t before = Commands().size();
    EXPECT_TRUE(EndReadJob());
    const std::vector<std::string> c = Commands();
    ASSERT_EQ(c.size(), before + 1);
    EXPECT_EQ(c.back(), "RELEASE 2");
    EXPECT_EQ(c[c.size() - 2], "MEDIA 5") << "no release command after the wait";
}

TEST_F(CancelTest, EndJobReleasesTheWaitingIoThread) {
    Watchdog dog(60);
    std::vector<Packet> first;
    ASSERT_NO_FATAL_FAILURE(StartPageModeJobAndWait(&first));
    EXPECT_TRUE(EndReadJob());
    EXPECT_EQ(Count(Commands(), "RESERVE 0"), 1u);
}

TEST_F(CancelTest, CancelButtonFailsTheSheetWithItsStatus) {
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg);
    sim::Fault button;
    button.kind = sim::FaultKind::CheckCondition;
    button.op = 0xA8;
    button.dataType = 0;
    button.skip = 1;
    button.key = 11;   // aborted: the scanner's cancel button
    vs->InjectFault(button);
    ASSERT_TRUE(Start(LineartRecord(2544, 1000))) << ctx.lLastStatus;
    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
    int errors = 0;
    for (const Packet& k : sheet)
        if (IsErrorPacket(k.h)) {
            EXPECT_EQ(k.h.lStatusLong, -2010);
            ++errors;
        }
    EXPECT_EQ(errors, 2) << "the failed block, then the cancel of the sheet";
    EXPECT_EQ(sheet.back().h.lStatusLong, -2010);
    EXPECT_EQ(sheet.back().h.blJobFinished, 1);
    EXPECT_TRUE(EndReadJob());
    const std::vector<std::string> c = Commands();
    EXPECT_EQ(c[c.size() - 2], "RELEASE 1");
}

TEST_F(CancelTest, ApplicationEndingThePageStopsItsSheetOnly) {
    Watchdog dog(60);
    ASSERT_NO_FATAL_FAILURE(StartEndlessJobBlocked(2));
    OsCritSecEnter(ctx.pJobCritSec);
    JobStateOf(&ctx).dwIoEndingPage = 1;   // the application ended page 1 early
    OsCritSecLeave(ctx.pJobCritSec);
    std::vector<Packet> first = ReadSheet(*JobPipesOf(ctx).frontIo);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[first.size() - 2].h.type, uint32_t(EopPacket));
    EXPECT_EQ(first.back().h.blJobFinished, 0) << "the job goes on with the next sheet";
    EXPECT_EQ(first.back().h.lStatusLong, 0);
    for (const Packet& k : first) EXPECT_FALSE(IsErrorPacket(k.h));
    OsCritSecEnter(ctx.pJobCritSec);
    EXPECT_EQ(JobStateOf(&std::as_const(ctx)).dwIoEndingPage, 0u);
    OsCritSecLeave(ctx.pJobCritSec);
    WaitBlocked(2);
    TakeReadPages(1);   // the application's first page, ended early
    uint32_t dropped = 0;
    EXPECT_FALSE(EndJob(&ctx, &dropped));
    EXPECT_EQ(dropped, 1u) << "the second sheet, cut by the job's end";
    const std::vector<std::string> c = Commands();
    auto rel = std::find(c.begin(), c.end(), "RELEASE 0");
    ASSERT_NE(rel, c.end());
    ASSERT_LT(rel + 2, c.end());
    EXPECT_EQ(rel[1], "MEDIA 5");
    EXPECT_EQ(rel[2], "WINDOW 96");
}

TEST_F(CancelTest, WithoutImmediateStopTheCancelledPageIsReadToItsEnd) {
    Watchdog dog(60);
    // The one model's capabilities without 61 (stop at once on a cancel).
    static const int32_t kCaps[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 67, 64, 65, 28, 0};
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg, false, kCaps);
    ASSERT_TRUE(Start(EndlessPage())) << ctx.lLastStatus;
    WaitBlocked(1);
    Cancel(ctx);
    std::vector<Packet> sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
    EXPECT_EQ(ImageBytes(sheet), Expected(0, 0, 2544, 1, kLongLines)) << "the whole page";
    ASSERT_GE(sheet.size(), 4u);
    EXPECT_EQ(sheet[sheet.size() - 3].h.type, uint32_t(EopPacket));
    EXPECT_TRUE(IsErrorPacket(sheet[sheet.size() - 2].h));
    EXPECT_EQ(sheet[sheet.size() - 2].h.lStatusLong, -2010);
    EXPECT_EQ(sheet.back().h.blJobFinished, 1);
    EXPECT_TRUE(EndReadJob());
    const std::vector<std::string> c = Commands();
    EXPECT_EQ(c[c.size() - 2], "RELEASE 0");
}

// A sheet the scanner never ends has no end to read to: a stop from outside (RZStopJob, a
// reset, the driver's stop, the job's tear-down) cuts it at once even where the model does
// not stop a cancelled page at once.
class EndlessSheetStopTest : public CancelTest {
protected:
    void Run(bool endJob) {
        static const int32_t kCaps[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 67, 64, 65, 28, 0};
        Watchdog dog(60);
        sim::ScannerConfig cfg;
        cfg.sheets = 2;
        cfg.sheetLines = 4000000000u;
        Open(cfg, false, kCaps);
        ASSERT_TRUE(Start(LineartRecord(2544, -1))) << ctx.lLastStatus;
        WaitBlocked(1);
        if (endJob) {
            uint32_t dropped = 0;
            EXPECT_FALSE(EndJob(&ctx, &dropped));
            EXPECT_EQ(dropped, 1u) << "the sheet the stop cut";
        } else {
            std::vector<Packet> sheet;
            {
                const JobEndRequest stop(&ctx);
                sheet = ReadSheet(*JobPipesOf(ctx).frontIo);
            }
            ASSERT_GE(sheet.size(), 3u);
            EXPECT_TRUE(IsErrorPacket(sheet[sheet.size() - 3].h));
            EXPECT_EQ(sheet[sheet.size() - 3].h.lStatusLong, -2010);
            EXPECT_EQ(sheet[sheet.size() - 2].h.type, uint32_t(EopPacket));
            EXPECT_EQ(sheet.back().h.blJobFinished, 1);
            const std::vector<uint8_t> got = ImageBytes(sheet);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), Expected(0, 0, 2544, 1, uint32_t(got.size() / 318)).begin()))
                << "what was read is the page's start";
            EXPECT_TRUE(EndReadJob());
        }
        EXPECT_FALSE(JobThreadStarted(ctx, ThreadKind::Io));
        const std::vector<std::string> c = Commands();
        ASSERT_GE(c.size(), 2u);
        EXPECT_EQ(c[c.size() - 2], "RELEASE 0") << "the model has no release that says the sheet was cut";
        EXPECT_EQ(c.back(), "RELEASE 2");
        EXPECT_EQ(vs->SheetsFed(), 1u);
    }
};

TEST_F(EndlessSheetStopTest, AStopRequestCutsTheSheetWithoutImmediateStop) { Run(false); }
TEST_F(EndlessSheetStopTest, TheJobsEndCutsTheSheetWithoutImmediateStop) { Run(true); }

TEST_F(JobTest, JobPagesEndTheJobAtItsCount) {
    sim::ScannerConfig cfg;
    cfg.sheets = 3;
    Open(cfg);
    ScanParameter p = LineartRecord(1024, 100);
    p.JobPages = 2;
    ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
    EXPECT_EQ(ReadSheet(*JobPipesOf(ctx).frontIo).back().h.blJobFinished, 0);
    EXPECT_EQ(ReadSheet(*JobPipesOf(ctx).frontIo).back().h.blJobFinished, 1);
    EXPECT_TRUE(EndReadJob());
    const std::vector<std::string> c = Commands();
    EXPECT_EQ(c[c.size() - 2], "RELEASE 0") << "no media check once the count is reached";
    EXPECT_EQ(vs->SheetsFed(), 2u);
}
