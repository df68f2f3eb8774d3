// The pages a job's end drops, counted where it reads them away: a page end stands for the
// application's pages of it (an IR+UV pass becomes the pages of its planes), and a page
// end the IO thread writes for a sheet it never read stands for none.
#include <chrono>
#include <thread>

#include "job/dropped_pages.h"
#include "job/page_mode_handshake.h"
#include "job_fixture.h"
#include "sim/inquiry_block.h"

using namespace jobtest;

namespace {

// The one model's capabilities without the device's JPEG, with the IR/UV window bits.
const int32_t kIrUvModel[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 28, 63, 0};

PacketHeader Header(uint32_t type, uint32_t size = 0, uint8_t finished = 0) {
    PacketHeader h{};
    h.type = type;
    h.dwSize = size;
    h.blJobFinished = finished;
    return h;
}

class DroppedPagesTest : public JobTest {
protected:
    // The job's IO thread has read every sheet it will, and ended.
    void WaitForIoThreadEnd() {
        while (!LoadHandshake(ctx.blIoThreadEnded)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

}  // namespace

// An end of page that follows an end of scan closes the same page; ends written for no sheet
// are taken off the latest counted ends, and only where the pipe was read to its end.
TEST(DropTally, PageEndsAndEndsForNoSheet) {
    DropTally t;
    PipeDropTally& front = t.pipe[0];
    front.See(Header(ImagePacket, 100), 2);
    front.See(Header(EosPacket), 2);
    front.See(Header(EopPacket), 2);   // the end the IO thread adds after an end of scan
    front.See(Header(ImagePacket, 100), 2);
    front.See(Header(EopPacket), 2);
    front.See(Header(EopPacket), 2);   // an end written for no sheet
    EXPECT_EQ(front.pages, 6u);
    const uint8_t none[2] = {0, 0}, one[2] = {1, 0}, two[2] = {2, 1};
    EXPECT_EQ(DroppedPages(t, none), 6u);
    EXPECT_EQ(DroppedPages(t, one), 6u) << "the pipe was not read to its end";
    front.See(Header(ReleaseUnitPacket, 0, 1), 2);
    EXPECT_EQ(DroppedPages(t, one), 4u);
    EXPECT_EQ(DroppedPages(t, two), 2u) << "the rear pipe read nothing";
    t.rearPages = 1;
    EXPECT_EQ(DroppedPages(t, two), 3u);
}

// IR/UV forms: each sheet is a normal pass and an IR+UV pass, which the splitter turns into
// the IR and UV pages the form asks for. Ended with every sheet unread, the job drops them
// all; a page end written for an IR+UV pass that never read its sheet counts for none of
// the planes.
TEST_F(DroppedPagesTest, IrUvPagesAreCountedByThePlanesTheFormTakes) {
    struct Case {
        const char* name;
        uint32_t scanMode;
        uint32_t pagesPerSheet;
        bool failSecondPass;   // the IR+UV pass of the first sheet fails at its set-up
        uint32_t dropped;
    } cases[] = {
        {"IR and UV", 0xA000002, 3, false, 6},
        {"IR", 0x8000002, 2, false, 4},
        {"UV", 0x9000002, 2, false, 4},
        {"IR and UV, second pass never read", 0xA000002, 3, true, 1},
    };
    constexpr uint32_t kSheets = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        sim::ScannerConfig cfg;
        cfg.inquiry = sim::kInquiryFull | sim::kInquiryIrUv;
        cfg.sheets = 2 * kSheets;
        Open(cfg, false, kIrUvModel);
        if (c.failSecondPass) {
            // RESERVE 2 of the job, RESERVE 0 of the first pass, then the second pass's.
            std::string error;
            ASSERT_TRUE(vs->InjectFault("check op=reserve skip=2 key=4 asc=0x44 ascq=0x01", &error)) << error;
        }
        ScanParameter p = LineartRecord(64, 21);
        p.ScanMode = c.scanMode;
        p.BitsPerPixel = 8;
        p.BytesPerLine = 64;
        ASSERT_TRUE(Start(p)) << ctx.lLastStatus;
        WaitForIoThreadEnd();
        uint32_t dropped = 0;
        EXPECT_FALSE(EndJob(&ctx, &dropped));
        EXPECT_EQ(dropped, c.dropped);
        if (!c.failSecondPass) {
            EXPECT_EQ(dropped, vs->SheetsFed() / 2 * c.pagesPerSheet);
        }
    }
}

// A sheet whose set-up fails after a sheet was read: the IO thread's end of page for it
// stands for no page, so the job's end counts the first sheet's page only.
TEST_F(DroppedPagesTest, PageEndOfASheetNeverReadIsNoDroppedPage) {
    for (const bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "packed duplex: both pipes end" : "simplex");
        Restart();
        sim::ScannerConfig cfg;
        cfg.sheets = 3;
        Open(cfg);
        std::string error;
        ASSERT_TRUE(vs->InjectFault("check op=reserve skip=2 key=4 asc=0x44 ascq=0x01", &error)) << error;
        ASSERT_TRUE(Start(LineartRecord(1024, 100, duplex ? 4 : 1))) << ctx.lLastStatus;
        WaitForIoThreadEnd();
        uint32_t dropped = 0;
        EXPECT_FALSE(EndJob(&ctx, &dropped));
        EXPECT_EQ(dropped, duplex ? 2u : 1u) << "the first sheet's pages";
    }
}
