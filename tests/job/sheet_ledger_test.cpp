// The job's account of fed sheets: each page the application takes is the next page of the
// oldest sheet still owed one; a failed page answers for its own sheet only. At the job's
// end what is owed was dropped: an IR+UV pass becomes the pages of its planes, and a sheet
// the IO thread never fed owes nothing.
#include <chrono>
#include <thread>

#include "job/sheet_ledger.h"
#include "job/page_mode_handshake.h"
#include "job_fixture.h"
#include "sim/inquiry_block.h"

using namespace jobtest;

namespace {

// The one model's capabilities without the device's JPEG, with the IR/UV window bits.
const int32_t kIrUvModel[] = {9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 28, 63, 0};

class DroppedPagesTest : public JobTest {
protected:
    // The job's IO thread has read every sheet it will, and ended.
    void WaitForIoThreadEnd() {
        while (!LoadHandshake(ctx.blIoThreadEnded)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

}  // namespace

// Sheets of one page (simplex) and of two (duplex): pages are taken in feed order; a failed
// page answers for the rest of its own sheet, and the sheets after it stay owed.
TEST(SheetLedger, PagesAreTakenInFeedOrderAndAFailureAnswersItsOwnSheetOnly) {
    struct Step {
        bool fed;        // the IO thread feeds a sheet (else the application takes a page)
        uint32_t pages;  // a sheet's pages, or whether the page taken failed (1)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t owed;
    } cases[] = {
        {"nothing fed", {}, 0},
        {"simplex: every page taken", {{true, 1}, {true, 1}, {false, 0}, {false, 0}}, 0},
        {"simplex: read ahead", {{true, 1}, {true, 1}, {true, 1}, {false, 0}}, 2},
        {"duplex: the rear page of the last sheet", {{true, 2}, {false, 0}}, 1},
        {"duplex: a failed front page answers its rear", {{true, 2}, {true, 2}, {false, 1}, {false, 0}, {false, 0}}, 0},
        {"duplex: a failure answers its own sheet, not the next", {{true, 2}, {true, 2}, {false, 1}}, 2},
        {"a page taken where nothing is owed answers nothing", {{false, 1}, {true, 1}}, 1},
        {"an IR+UV pass owes its planes", {{true, 1}, {true, 2}, {false, 0}, {false, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetLedger ledger;
        uint32_t fed = 0;
        for (const Step& s : c.steps) {
            if (s.fed) {
                ledger.Fed(s.pages);
                ++fed;
            } else {
                ledger.Taken(s.pages != 0);
            }
        }
        EXPECT_EQ(ledger.Owed(), c.owed);
        EXPECT_EQ(ledger.SheetsFed(), fed);
    }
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
