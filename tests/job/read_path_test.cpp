// The callback thread and the read path over hand-fed Read pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/debug_print.h"
#include "core/driver_config.h"
#include "core/status.h"
#include "device/io_object.h"
#include "job/callback_thread.h"
#include "job/end_page.h"
#include "job/job_state.h"
#include "job/read_scan.h"
#include "job/start_page.h"
#include "scan_fixture.h"
#include "support/temp_env.h"
#include "dump_config.h"

using namespace scantest;

namespace {

void RunPage(ScanContext& s) {
    ++s.ctx.dwPageCount;
    APThread(&s.ctx);
}

// The application's answer that reads on over the first page's end and stops at the second.
int32_t StopAtTheSecondPageEnd(Recorder& r, const Block& b) {
    int ends = 0;
    for (const Block& x : r.blocks) ends += HasEvent(x.status, RZ_EVENT_END_OF_PAGE);
    return HasEvent(b.status, RZ_EVENT_END_OF_PAGE) && ends == 2 ? 1 : 0;
}

}  // namespace

TEST(ReadPath, SimplexPageInBlocksEndsOnLastBlock) {
    ScanContext s(64, 8);   // 512-byte page
    s.SetBlockSize(200);
    const auto page = PageBytes(1, 512);
    s.FeedPage(*s.front, page, 96);
    s.FeedRelease(*s.front, 0);
    StartPage(&s.ctx);
    RunPage(s);
    // 200 + 200 + 112: the page ends on the third block, with whole-line counts.
    ASSERT_EQ(s.recorder.blocks.size(), 3u);
    EXPECT_EQ(s.Delivered(), page);
    EXPECT_EQ(s.recorder.blocks[0].lines, 3);
    EXPECT_EQ(s.recorder.blocks[1].lines, 3);
    EXPECT_EQ(s.recorder.blocks[2].lines, 2);   // lines completed, none lost between blocks
    EXPECT_EQ(s.recorder.blocks[2].pixels, 64);
    EXPECT_FALSE(HasEvent(s.recorder.blocks[1].status, RZ_EVENT_END_OF_PAGE));
    EXPECT_EQ(s.recorder.blocks[2].status.lEvent[0], RZ_EVENT_END_OF_PAGE);
    EXPECT_EQ(s.ctx.dwImageHeight, 8u);
    EXPECT_EQ(s.ctx.dwImageSize, 512u);

    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blJobRunning, 0u);   // ADF empty after the sheet
    EXPECT_EQ(s.front->GetSizes().data, 0);
}

TEST(ReadPath, ShortPageEndsWherethedeviceEndedItAndRepeatsTheEnd) {
    ScanContext s(64, 8);
    s.SetBlockSize(256);
    const auto page = PageBytes(2, 320);   // 5 of 8 lines
    s.FeedPage(*s.front, page, 320);
    s.FeedRelease(*s.front, 1);
    int ends = 0;
    s.recorder.answer = [](Recorder& r, const Block& b) -> int32_t {
        if (!HasEvent(b.status, RZ_EVENT_END_OF_PAGE)) return 0;
        // Go on twice past the end: the end is repeated with empty blocks.
        int n = 0;
        for (const Block& x : r.blocks) n += HasEvent(x.status, RZ_EVENT_END_OF_PAGE);
        return n >= 3 ? 1 : 0;
    };
    StartPage(&s.ctx);
    RunPage(s);
    for (const Block& b : s.recorder.blocks) ends += HasEvent(b.status, RZ_EVENT_END_OF_PAGE);
    ASSERT_EQ(s.recorder.blocks.size(), 4u);
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(s.recorder.blocks[1].data.size(), 64u);
    EXPECT_EQ(s.recorder.blocks[2].data.size(), 0u);
    EXPECT_EQ(s.recorder.blocks[3].data.size(), 0u);
    EXPECT_EQ(s.Delivered(), page);
    EXPECT_EQ(s.ctx.dwImageHeight, 5u);
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blJobRunning, 1u);   // paper left: the next sheet follows
}

TEST(ReadPath, FixedSizePageIsPaddedWithThePaddingColour) {
    ScanContext s(64, 8);
    s.ap.CtrlMode = 2;   // fixed page size
    s.Apply();
    s.ctx.blZeroPadding = 0;
    s.ctx.abyPaddingFront[0] = 0xC8;
    s.SetBlockSize(0);
    const auto page = PageBytes(3, 192);   // 3 of 8 lines
    s.FeedPage(*s.front, page, 100);
    s.FeedRelease(*s.front, 0);
    StartPage(&s.ctx);
    RunPage(s);
    ASSERT_EQ(s.recorder.blocks.size(), 1u);
    const Block& b = s.recorder.blocks[0];
    ASSERT_EQ(b.data.size(), 512u);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), b.data.begin()));
    for (size_t i = 192; i < 512; ++i) ASSERT_EQ(b.data[i], 0xC8) << i;
    EXPECT_EQ(b.lines, 8);
    EXPECT_EQ(b.status.lEvent[0], RZ_EVENT_END_OF_PAGE);
}

TEST(ReadPath, LongFixedSizePageIsCutAtItsLines) {
    ScanContext s(64, 4);
    s.ap.CtrlMode = 2;
    s.Apply();
    s.ctx.blZeroPadding = 0;
    s.SetBlockSize(100);
    const auto page = PageBytes(4, 64 * 6);
    s.FeedPage(*s.front, page, 64);
    s.FeedRelease(*s.front, 0);
    StartPage(&s.ctx);
    RunPage(s);
    const auto got = s.Delivered();
    ASSERT_EQ(got.size(), 256u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), page.begin()));
    EXPECT_TRUE(HasEvent(s.recorder.blocks.back().status, RZ_EVENT_END_OF_PAGE));
    EXPECT_TRUE(EndPage(&s.ctx));   // the rest is drained up to the release packet
    EXPECT_EQ(s.front->GetSizes().data, 0);
}

TEST(ReadPath, ErrorPacketEndsThePageWithItsStatus) {
    ScanContext s(64, 8);
    s.SetBlockSize(128);
    const auto page = PageBytes(5, 128);
    ASSERT_TRUE(s.WriteImage(*s.front, page.data(), 128));
    ASSERT_TRUE(WriteErrorPacket(*s.front, 1, -2013));
    ASSERT_TRUE(WriteEndPacket(*s.front, EopPacket, 1, 0, 0));
    s.FeedRelease(*s.front, 0, -2013, 0, true);
    StartPage(&s.ctx);
    RunPage(s);
    ASSERT_EQ(s.recorder.blocks.size(), 2u);
    EXPECT_EQ(s.recorder.blocks[0].data, page);
    EXPECT_EQ(s.recorder.blocks[1].status.lEvent[0], -2013);
    EXPECT_FALSE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.lLastStatus, -2013);
    EXPECT_EQ(s.ctx.blJobRunning, 0u);
    EXPECT_EQ(s.ctx.blJobActive, 0u);
}

TEST(ReadPath, SimplexMultiFeedMessageRidesOnItsBlockAndIsRaised) {
    ScanContext s(64, 4);
    s.SetBlockSize(128);
    const auto page = PageBytes(6, 256);
    s.FeedPage(*s.front, page, 128, RZ_MSG_MULTI_FEED);
    s.FeedRelease(*s.front, 1);
    StartPage(&s.ctx);
    RunPage(s);
    ASSERT_EQ(s.recorder.blocks.size(), 2u);
    EXPECT_EQ(s.recorder.blocks[0].status.lEvent[0], RZ_MSG_MULTI_FEED);
    EXPECT_EQ(s.Delivered(), page);
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blRaiseMessage, 1u);
    EXPECT_EQ(s.ctx.lLastMessage, RZ_MSG_MULTI_FEED);
}

TEST(ReadPath, CallbackStopMidPageLeavesTheRestForEndPage) {
    ScanContext s(64, 16);
    s.SetBlockSize(128);
    s.FeedPage(*s.front, PageBytes(7, 1024), 256);
    s.FeedRelease(*s.front, 0);
    s.recorder.answer = [](Recorder&, const Block&) -> int32_t { return 1; };
    StartPage(&s.ctx);
    RunPage(s);
    EXPECT_EQ(s.recorder.blocks.size(), 1u);
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.front->GetSizes().data, 0);
    EXPECT_EQ(s.ctx.blJobRunning, 0u);
}

TEST(ReadPath, WholePageWithoutBlockSizeDeliversWhatHasArrived) {
    ScanContext s(64, 8);
    s.SetBlockSize(0);
    const auto part = PageBytes(8, 192);
    ASSERT_TRUE(s.WriteImage(*s.front, part.data(), 192));
    // Nothing more has arrived: the block ends early, zero-padded.
    ReadScanRequest rq{};
    rq.pBuffer = s.ctx.pAPBuffer;
    rq.dwBufferSize = 512;
    StartPage(&s.ctx);
    EXPECT_TRUE(ReadScanInternal(&s.ctx, &rq));
    EXPECT_EQ(rq.dwEffectiveSize, 192u);
    EXPECT_EQ(rq.blEOP, 0u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), s.ctx.pAPBuffer));
    for (int i = 192; i < 512; ++i) ASSERT_EQ(s.ctx.pAPBuffer[i], 0) << i;
}

// The read path's trace lines are level-1 lines: the level where a block's story is told.
TEST(ReadPath, ReadScanInternalTracesAtLevelOne) {
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    ResetDriverLogForTest();
    reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() +
                       "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n\"BUFFERED_LOG\"=dword:00000000\r\n");
    LoadDriverConfig();
    {
        ScanContext s(64, 8);
        s.SetBlockSize(0);
        const auto part = PageBytes(8, 192);
        ASSERT_TRUE(s.WriteImage(*s.front, part.data(), 192));
        ReadScanRequest rq{};
        rq.pBuffer = s.ctx.pAPBuffer;
        rq.dwBufferSize = 512;
        StartPage(&s.ctx);
        EXPECT_TRUE(ReadScanInternal(&s.ctx, &rq));
    }
    std::vector<std::string> lines;
    const std::regex prefix("^[0-9a-f]+-[0-9a-f]+:[0-9]+\\.[0-9]{3} : ");
    for (auto& l : rztest::SplitCrLf(rztest::ReadFile(dir.file("RZDrv.txt"))))
        lines.push_back(std::regex_replace(l, prefix, ""));
    ResetDriverLogForTest();
    const std::vector<std::string> want = {"=> ReadScanInternal",
                                           "ReadScanInternal: ->dwBufferSize=512",
                                           "=>GetImageToBuffer",
                                           "=>GetImageToBufferPageScan",
                                           " (Front) Get Packet type=0 ",
                                           " (Front) Get Packet dwSize=192 ",
                                           "ReadScanInternal : Copy from pipe to AP buffer size = 192",
                                           "Not enought data!!",
                                           "ReadScanInternal : Do useless data padding to AP buffer size = 320",
                                           "ReadScanInternal : ->dwEffectiveSize = 192",
                                           "<= ReadScanInternal ret=1"};
    auto at = lines.begin();
    for (const std::string& w : want) {
        at = std::find(at, lines.end(), w);
        ASSERT_NE(at, lines.end()) << "missing or out of order: \"" << w << "\"";
        ++at;
    }
}

TEST(ReadPath, DuplexRawRearPageIsAsLongAsTheFrontPage) {
    ScanContext s(64, 8);
    s.ap.ScanMethod = 4;
    s.Apply();
    s.ctx.pJob->duplex.kind = DuplexKind::Paired;   // the rear as raw bytes beside the front
    s.SetBlockSize(256);
    const auto frontPage = PageBytes(10, 384);
    const auto rearPage = PageBytes(11, 384);
    s.FeedPage(*s.front, frontPage, 128);
    // The rear bytes travel without headers, paired with the front's image packets.
    ASSERT_TRUE(s.rear->Write(384, rearPage.data()));
    s.FeedRelease(*s.front, 0);
    StartPage(&s.ctx);
    RunPage(s);
    EXPECT_EQ(s.Delivered(), frontPage);
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.pJob->page.blRearPageNext, 1u);
    EXPECT_EQ(s.ctx.blJobRunning, 1u);

    s.recorder.blocks.clear();
    StartPage(&s.ctx);
    RunPage(s);
    EXPECT_EQ(s.Delivered(), rearPage);
    EXPECT_TRUE(HasEvent(s.recorder.blocks.back().status, RZ_EVENT_END_OF_PAGE));
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blJobRunning, 0u);   // the sheet's ADF status said empty
    EXPECT_EQ(s.rear->GetSizes().data, 0);
}

TEST(ReadPath, PackedDuplexSidesReadTheirOwnPipes) {
    ScanContext s(64, 8);
    s.ap.ScanMethod = 4;
    s.Apply();
    s.ctx.pJob->duplex.kind = DuplexKind::Packed;
    s.SetBlockSize(512);
    const auto frontPage = PageBytes(12, 512);
    const auto rearPage = PageBytes(13, 448);
    s.FeedPage(*s.front, frontPage, 256);
    s.FeedPage(*s.rear, rearPage, 256);
    s.FeedRelease(*s.front, 1, 0, 0, false);
    s.FeedRelease(*s.rear, 1, 0, 0, false);
    StartPage(&s.ctx);
    RunPage(s);
    EXPECT_EQ(s.Delivered(), frontPage);
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.pJob->page.blRearPageNext, 1u);
    EXPECT_EQ(s.ctx.blJobActive, 1u);
    s.recorder.blocks.clear();
    StartPage(&s.ctx);
    RunPage(s);
    EXPECT_EQ(s.Delivered(), rearPage);
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blJobRunning, 1u);   // paper left
    EXPECT_EQ(s.front->GetSizes().data, 0);
    EXPECT_EQ(s.rear->GetSizes().data, 0);
}

TEST(ReadPath, AbortedPipeEndsThePageWithAnErrorInsteadOfWaiting) {
    ScanContext s(64, 8);
    s.SetBlockSize(128);
    s.front->Abort();
    StartPage(&s.ctx);
    RunPage(s);
    ASSERT_EQ(s.recorder.blocks.size(), 1u);
    EXPECT_LT(s.recorder.blocks[0].status.lEvent[0], 0);
    EXPECT_FALSE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blJobRunning, 0u);
}

TEST(ReadPath, ContinuousPagesFollowEachOtherInOneThread) {
    ScanContext s(64, 4);
    JobStateOf(&s.ctx).blContinuousScan = 1;
    s.SetBlockSize(64);
    const auto p1 = PageBytes(20, 256), p2 = PageBytes(21, 192);
    s.FeedPage(*s.front, p1, 128);
    s.FeedPage(*s.front, p2, 64);
    s.FeedRelease(*s.front, 0, 0, 0, true);
    ResetReadPathContinuous(&s.ctx);
    // Go on over the first page's end; stop at the second.
    s.recorder.answer = StopAtTheSecondPageEnd;
    s.ctx.dwPageCount = 1;
    APThread(&s.ctx);
    std::vector<uint8_t> both = p1;
    both.insert(both.end(), p2.begin(), p2.end());
    EXPECT_EQ(s.Delivered(), both);
    EXPECT_EQ(s.ctx.dwPageCount, 3u);
}

// At debug level 3 each page of a continuous stream that the application reads on in one
// thread lands in its own dump file, named by the page count the stream raised.
TEST(ReadPath, ContinuousPagesEachGetTheirOwnDumpFile) {
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
    jobtest::LoadDumpConfig(reg, dir);
    const auto p1 = PageBytes(22, 256), p2 = PageBytes(23, 192);
    {
        ScanContext s(64, 4);
        struct NoDeviceIo : IoObject {
            NoDeviceIo() : IoObject(1) {}
            bool DoIo(uint8_t*, uint8_t*, uint32_t, uint32_t) override { return false; }
        } io;
        s.ctx.pIo.reset(&io);   // lent: taken back below
        JobStateOf(&s.ctx).blContinuousScan = 1;
        s.SetBlockSize(64);
        s.FeedPage(*s.front, p1, 128);
        s.FeedPage(*s.front, p2, 64);
        s.FeedRelease(*s.front, 0, 0, 0, true);
        ResetReadPathContinuous(&s.ctx);
        StartPage(&s.ctx);
        s.recorder.answer = StopAtTheSecondPageEnd;
        s.ctx.dwPageCount = 1;
        APThread(&s.ctx);
        s.ctx.pIo.release();
    }
    CloseDriverLog();
    const std::string first = rztest::ReadFile(dir.file("-APRawFront001.raw"));
    const std::string second = rztest::ReadFile(dir.file("-APRawFront002.raw"));
    ResetDriverLogForTest();
    EXPECT_TRUE(first == std::string(p1.begin(), p1.end())) << first.size() << " bytes in page 1's file";
    EXPECT_TRUE(second == std::string(p2.begin(), p2.end())) << second.size() << " bytes in page 2's file";
}

TEST(ReadPath, PageOfUnknownLengthEndsWhereTheScannerEndsIt) {
    ScanContext s(64, 8);
    s.ap.LineNum = -1;
    s.Apply();
    s.SetBlockSize(256);
    const auto page = PageBytes(30, 64 * 13);   // 13 lines
    s.FeedPage(*s.front, page, 200);
    s.FeedRelease(*s.front, 0);
    StartPage(&s.ctx);
    RunPage(s);
    EXPECT_EQ(s.Delivered(), page);
    EXPECT_TRUE(HasEvent(s.recorder.blocks.back().status, RZ_EVENT_END_OF_PAGE));
    EXPECT_EQ(s.ctx.dwImageHeight, 13u);
}

// Without a block size only the first header of a block is waited for. One that has not come
// yet leaves the block with the bytes already in it: a page that began after another's end
// (the next continuous page, a rear page of its own packets) does not lose them.
TEST(ReadPath, HeaderNotYetComeKeepsTheBytesAfterAPageEnd) {
    ScanContext s(64, 8);
    JobStateOf(&s.ctx).blContinuousScan = 1;
    s.SetBlockSize(0);
    ResetReadPathContinuous(&s.ctx);   // as after a page's end
    const auto part = PageBytes(45, 192);
    ASSERT_TRUE(s.WriteImage(*s.front, part.data(), 192));
    ReadScanRequest rq{};
    rq.pBuffer = s.ctx.pAPBuffer;
    rq.dwBufferSize = 512;
    EXPECT_TRUE(ReadScanInternal(&s.ctx, &rq));
    EXPECT_EQ(rq.dwEffectiveSize, 192u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), s.ctx.pAPBuffer));
}

// A block that brings two messages (a multi-feed on the page's data, a blank page on its end)
// lists both, and the multi-feed stays RZStopScan's answer although another came after it.
TEST(ReadPath, BlockListsEveryMessageAndTheMultiFeedStaysTheAnswer) {
    ScanContext s(64, 8);
    s.SetBlockSize(512);
    const auto page = PageBytes(46, 320);   // 5 of 8 lines: the end comes in the block
    ASSERT_TRUE(s.WriteImage(*s.front, page.data(), 320, true, RZ_MSG_MULTI_FEED));
    ImageInfoPayload info{};
    ASSERT_TRUE(WriteImageInfoPacket(*s.front, 1, info));
    ASSERT_TRUE(WriteEndPacket(*s.front, EopPacket, 1, 0, RZ_MSG_BLANK_PAGE));
    s.FeedRelease(*s.front, 1);
    StartPage(&s.ctx);
    RunPage(s);
    ASSERT_EQ(s.recorder.blocks.size(), 1u);
    const int32_t* e = s.recorder.blocks[0].status.lEvent;
    EXPECT_EQ(std::vector<int32_t>(e, e + 4),
              (std::vector<int32_t>{RZ_MSG_MULTI_FEED, RZ_MSG_BLANK_PAGE, RZ_EVENT_END_OF_PAGE, 0}));
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blRaiseMessage, 1u);
    EXPECT_EQ(s.ctx.lLastMessage, RZ_MSG_MULTI_FEED);
}

namespace {

// The codes of a block other than 0, in their order.
std::vector<int32_t> Events(const Block& b) {
    std::vector<int32_t> out;
    for (int32_t e : b.status.lEvent)
        if (e != 0) out.push_back(e);
    return out;
}

// One page whose data carry a multi-feed, whose end says blank and whose sheet's release
// brings a skew, written the IO thread's way; `extra` bytes past the page come before the
// end (a sheet a little longer than the page), the last with a status when `tailStatus`.
void FeedMessagePage(ScanContext& s, Pipe& p, const std::vector<uint8_t>& page, uint32_t extra, int32_t tailStatus,
                     int32_t releaseMessage) {
    ASSERT_TRUE(ScanContext::WriteImage(p, page.data(), 256, false, RZ_MSG_MULTI_FEED));
    ASSERT_TRUE(ScanContext::WriteImage(p, page.data() + 256, uint32_t(page.size() - 256)));
    if (extra) {
        const std::vector<uint8_t> more(extra, 0x5A);
        ASSERT_TRUE(ScanContext::WriteImage(p, more.data(), extra, true));
    }
    if (tailStatus) {
        ASSERT_TRUE(WriteErrorPacket(p, 1, tailStatus));
    }
    ImageInfoPayload info{};
    info.dwImageWidth = s.ap.PixelNum;
    info.dwBytesPerLine = s.ap.BytesPerLine;
    ASSERT_TRUE(WriteImageInfoPacket(p, 1, info));
    ASSERT_TRUE(WriteEndPacket(p, EopPacket, 1, 0, RZ_MSG_BLANK_PAGE));
    ASSERT_TRUE(WriteReleaseUnitPacket(p, 1, tailStatus, releaseMessage, false));
}

}  // namespace

// A page whose last byte fills the application's block comes before the packets that end it
// and the sheet's release: they are read with that block, so every message the scanner sent
// with the page reaches a callback that stops there. What EndPage decides from them (the
// multi-feed RZStopScan answers, a status after the page's bytes, the next sheet) stays.
TEST(ReadPath, LastBlockCarriesTheMessagesOfThePagesEndAndItsRelease) {
    const struct {
        const char* name;
        uint32_t blockSize;   // 0: the whole page in one block
        uint32_t extra;       // bytes of the sheet past the page
        int32_t tailStatus;   // a failure past the page's bytes
        std::vector<int32_t> lastEvents;
    } cases[] = {
        {"whole page", 0, 0, 0, {RZ_MSG_MULTI_FEED, RZ_MSG_BLANK_PAGE, RZ_MSG_SKEW, RZ_EVENT_END_OF_PAGE}},
        {"blocks of a quarter", 128, 0, 0, {RZ_MSG_BLANK_PAGE, RZ_MSG_SKEW, RZ_EVENT_END_OF_PAGE}},
        {"sheet longer than the page", 0, 128, 0,
         {RZ_MSG_MULTI_FEED, RZ_MSG_BLANK_PAGE, RZ_MSG_SKEW, RZ_EVENT_END_OF_PAGE}},
        {"failure past the page's bytes", 0, 128, -2013, {RZ_MSG_MULTI_FEED, RZ_MSG_BLANK_PAGE, RZ_EVENT_END_OF_PAGE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanContext s(64, 8);
        s.SetBlockSize(c.blockSize);
        const auto page = PageBytes(40, 512);
        FeedMessagePage(s, *s.front, page, c.extra, c.tailStatus, c.tailStatus ? 0 : RZ_MSG_SKEW);
        // The application stops once it has every byte of its page.
        s.recorder.answer = [](Recorder& r, const Block&) -> int32_t {
            size_t n = 0;
            for (const Block& b : r.blocks) n += b.data.size();
            return n >= 512 ? 1 : 0;
        };
        StartPage(&s.ctx);
        RunPage(s);
        EXPECT_EQ(s.Delivered(), page);
        ASSERT_FALSE(s.recorder.blocks.empty());
        EXPECT_EQ(Events(s.recorder.blocks.back()), c.lastEvents);
        if (c.blockSize != 0) {
            EXPECT_EQ(Events(s.recorder.blocks[0]), std::vector<int32_t>{RZ_MSG_MULTI_FEED});
        }

        EXPECT_EQ(EndPage(&s.ctx), c.tailStatus == 0);
        EXPECT_EQ(s.front->GetSizes().data, 0) << "the sheet is read to its release";
        if (c.tailStatus == 0) {
            EXPECT_EQ(s.ctx.blRaiseMessage, 1u) << "RZStopScan answers the multi-feed";
            EXPECT_EQ(s.ctx.lLastMessage, RZ_MSG_MULTI_FEED);
            EXPECT_EQ(s.ctx.blJobRunning, 1u) << "paper follows";
        } else {
            EXPECT_EQ(s.ctx.lLastStatus, c.tailStatus) << "RZStopScan answers the failure";
            EXPECT_EQ(s.ctx.blJobRunning, 0u);
        }
    }
}

// Where both sides' pipes carry the sheet's release, its message is the sheet's: it goes
// with the front page, not again with the rear page.
TEST(ReadPath, PackedDuplexSheetMessageGoesWithTheFrontPageOnce) {
    ScanContext s(64, 8);
    s.ap.ScanMethod = 4;
    s.Apply();
    s.ctx.pJob->duplex.kind = DuplexKind::Packed;
    s.SetBlockSize(0);
    const auto frontPage = PageBytes(41, 512), rearPage = PageBytes(42, 512);
    s.FeedPage(*s.front, frontPage, 256);
    s.FeedPage(*s.rear, rearPage, 256);
    s.FeedRelease(*s.front, 0, 0, RZ_MSG_SKEW, true);
    s.FeedRelease(*s.rear, 0, 0, RZ_MSG_SKEW, true);
    StartPage(&s.ctx);
    RunPage(s);
    ASSERT_EQ(s.recorder.blocks.size(), 1u);
    EXPECT_EQ(Events(s.recorder.blocks[0]), (std::vector<int32_t>{RZ_MSG_SKEW, RZ_EVENT_END_OF_PAGE}));
    EXPECT_TRUE(EndPage(&s.ctx));
    ASSERT_EQ(s.ctx.pJob->page.blRearPageNext, 1u);
    s.recorder.blocks.clear();
    StartPage(&s.ctx);
    RunPage(s);
    EXPECT_EQ(s.Delivered(), rearPage);
    ASSERT_EQ(s.recorder.blocks.size(), 1u);
    EXPECT_EQ(Events(s.recorder.blocks[0]), std::vector<int32_t>{RZ_EVENT_END_OF_PAGE});
    EXPECT_TRUE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blJobRunning, 0u);
    EXPECT_EQ(s.rear->GetSizes().data, 0);
}

// Continuous scanning, one block a page: the block that brings a page's last byte takes the
// page's end (and the messages on it) with it, so an application that stops at the last byte
// leaves nothing of its page to the next one, which starts with its own bytes.
TEST(ReadPath, ContinuousPageEndComesWithItsLastByte) {
    ScanContext s(64, 4);
    JobStateOf(&s.ctx).blContinuousScan = 1;
    s.SetBlockSize(0);
    const auto p1 = PageBytes(43, 256), p2 = PageBytes(44, 256);
    ASSERT_TRUE(s.WriteImage(*s.front, p1.data(), 256));
    ImageInfoPayload info{};
    ASSERT_TRUE(WriteImageInfoPacket(*s.front, 1, info));
    ASSERT_TRUE(WriteEndPacket(*s.front, EopPacket, 1, 0, RZ_MSG_BLANK_PAGE));
    ASSERT_TRUE(s.WriteImage(*s.front, p2.data(), 256));
    ASSERT_TRUE(WriteImageInfoPacket(*s.front, 0, info));
    ASSERT_TRUE(WriteEndPacket(*s.front, EopPacket, 0, 0, 0));
    // After the last page the job's release brings the media check's multi-feed.
    s.FeedRelease(*s.front, 0, 0, RZ_MSG_MULTI_FEED, true);
    ResetReadPathContinuous(&s.ctx);
    s.recorder.answer = [](Recorder& r, const Block&) -> int32_t { return r.blocks.back().data.size() == 256 ? 1 : 0; };
    for (uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        s.recorder.blocks.clear();
        s.ctx.dwPageCount = n + 1;
        APThread(&s.ctx);
        ASSERT_EQ(s.recorder.blocks.size(), 1u);
        EXPECT_EQ(s.Delivered(), n == 0 ? p1 : p2);
        EXPECT_EQ(Events(s.recorder.blocks[0]),
                  (std::vector<int32_t>{n == 0 ? RZ_MSG_BLANK_PAGE : RZ_MSG_MULTI_FEED, RZ_EVENT_END_OF_PAGE}));
    }
}
