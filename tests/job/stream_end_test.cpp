// The end of a stream: once the thread that writes a pipe has ended and everything it
// wrote is read, no reader waits on it any more (page end, read path, the workers in
// between, which pass the end on). A watchdog aborts the pipes of a test that would hang.
#include <gtest/gtest.h>

#include <chrono>

#include "core/status.h"
#include "job/callback_thread.h"
#include "job/end_page.h"
#include "job/job_cancel.h"
#include "job/packet_worker.h"
#include "job/start_page.h"
#include "scan_fixture.h"
#include "stream_fixture.h"

using namespace scantest;
using splittest::Watchdog;

namespace {
constexpr std::chrono::seconds kLimit{10};
}  // namespace

// RZStopJob's cancel reaches the IO thread in its page-mode wait just as the next page
// starts: the job's last packet goes to that page's read path, the IO thread ends, and the
// page end that follows has nothing more to read. It ends the job instead of waiting.
TEST(StreamEnd, PageEndAfterTheReadPathTookTheJobsLastPacketEndsTheJob) {
    ScanContext s(64, 8);
    s.SetBlockSize(0);
    s.recorder.answer = [](Recorder&, const Block&) -> int32_t { return 1; };
    s.ctx.dwPageCount = 1;
    StartPage(&s.ctx);
    ++s.ctx.dwPageCount;
    WriteJobCancel(&s.ctx, true);
    s.FeedRelease(*s.front, 0, 0, 0, true);
    s.front->EndWriting();
    Watchdog dog({s.front.get(), s.rear.get()}, kLimit);
    APThread(&s.ctx);
    ASSERT_EQ(s.front->GetSizes().data, 0);   // the read path took the release packet
    const bool result = EndPage(&s.ctx);
    ASSERT_FALSE(dog.Stop()) << "a reader waited for a packet that never comes";
    EXPECT_TRUE(result);
    EXPECT_EQ(s.ctx.blJobActive, 0u);
    EXPECT_EQ(s.ctx.blJobRunning, 0u);
    EXPECT_EQ(s.ctx.lLastStatus, 0);
}

// The rear page of the duplex modes whose rear side has packets of its own reads the rear
// pipe up to the sheet's release packet; an ended rear stream ends that wait.
TEST(StreamEnd, RearPageEndOnAnEndedRearStreamEndsTheJob) {
    for (const bool eofDuplex : {true, false}) {
        SCOPED_TRACE(eofDuplex ? "EOF duplex" : "packed duplex");
        ScanContext s(64, 8);
        s.ap.ScanMethod = 4;
        s.Apply();
        s.ctx.pJob->duplex.kind = eofDuplex ? DuplexKind::Eof : DuplexKind::Packed;
        s.ctx.pJob->page.blRearPageNext = 1;
        s.ctx.dwPageCount = 2;
        s.rear->EndWriting();
        Watchdog dog({s.front.get(), s.rear.get()}, kLimit);
        const bool result = EndPage(&s.ctx);
        ASSERT_FALSE(dog.Stop()) << "the rear page end waited for ever";
        EXPECT_TRUE(result);
        EXPECT_EQ(s.ctx.blJobActive, 0u);
        EXPECT_EQ(s.ctx.blJobRunning, 0u);
    }
}

// A page whose stream ends without its end packet: the read path reports the broken
// page through the callback instead of waiting, and the page end fails it.
TEST(StreamEnd, ReadPathOnAnEndedStreamReportsTheBrokenPage) {
    ScanContext s(64, 8);
    s.SetBlockSize(128);
    const auto page = PageBytes(1, 200);
    ASSERT_TRUE(ScanContext::WriteImage(*s.front, page.data(), 200));
    s.front->EndWriting();
    Watchdog dog({s.front.get(), s.rear.get()}, kLimit);
    StartPage(&s.ctx);
    ++s.ctx.dwPageCount;
    APThread(&s.ctx);
    ASSERT_FALSE(dog.Stop()) << "the read path waited for ever";
    ASSERT_EQ(s.recorder.blocks.size(), 2u);
    EXPECT_EQ(s.recorder.blocks[0].data, std::vector<uint8_t>(page.begin(), page.begin() + 128));
    EXPECT_EQ(s.recorder.blocks[1].status.lEvent[0], RZ_ERR_OTHER);
    EXPECT_FALSE(EndPage(&s.ctx));
    EXPECT_EQ(s.ctx.blJobRunning, 0u);
}

namespace {
// A worker that passes the stream on until it breaks, as every kind does.
void PassOn(PacketWorker& w) {
    PacketHeader h;
    std::vector<uint8_t> payload;
    while (ReadPacketHeader(*w.in[0], &h)) {
        payload.resize(h.dwSize);
        if (!ReadPacketPayload(*w.in[0], h, payload.data(), h.dwSize) || !WritePacket(*w.out[0], h, payload.data()))
            return;
    }
}
const WorkerKind kPassOn = {"PassOnThread", PassOn};
}  // namespace

// A worker whose input ends without the job's last packet ends too, and its reader
// downstream learns it: the end travels from the IO thread to the read path, with the
// failure of a broken input.
TEST(StreamEnd, WorkerPassesTheEndOfItsInputOn) {
    for (const int32_t status : {0, int32_t(RZ_ERR_SYSTEM)}) {
        SCOPED_TRACE(status);
        auto in = splittest::MakePipe(1 << 20), out = splittest::MakePipe(1 << 20);
        ASSERT_TRUE(WriteImagePacket(*in, 1, "abcd", 4, 4, false));
        in->EndWriting(status);
        PacketWorker w;
        w.kind = &kPassOn;
        w.in[0] = in.get();
        w.out[0] = out.get();
        Watchdog dog({in.get(), out.get()}, kLimit);
        RunPacketWorker(&w);
        ASSERT_FALSE(dog.Stop()) << "the worker waited for ever";
        EXPECT_TRUE(out->WritingEnded());
        EXPECT_EQ(out->Status(), status);
        PacketHeader h;
        if (status == 0) {
            ASSERT_TRUE(ReadPacketHeader(*out, &h));   // what came through is still there
            EXPECT_TRUE(SkipPacketPayload(*out, h));
        }
        EXPECT_FALSE(ReadPacketHeader(*out, &h));
    }
}
