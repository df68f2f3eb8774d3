// The IO thread's writer in page-by-page duplex with raw rear bytes: nobody reads the rear
// pipe until the front page has ended, and that end comes behind the rear bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device/device_context.h"
#include "job/io_packet_writer.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "pipe_test_util.h"

using namespace pipetest;

namespace {

class IoPacketWriterTest : public PipeFixture {};

// A rear pipe left with unread bytes (or a ring that cannot grow where its reader
// stands) must not hold the IO thread: the front reader waits for the sheet's end
// behind the rear bytes. The writer grows the rear pipe instead, within a page of room.
TEST_F(IoPacketWriterTest, RearBytesOfAPageNeverWaitForTheRearReader) {
    constexpr int64_t kGrain = 4096, kBlock = 2048, kBlocks = 24;
    Pipe front(1, uint64_t(1) << 30, 4 * kGrain, 4 * kGrain, kGrain);
    Pipe rear(1, uint64_t(1) << 30, 2 * kGrain, 2 * kGrain, kGrain);
    DeviceContext ctx{};
    struct FreeJob {
        DeviceContext& c;
        ~FreeJob() { FreeJobState(&c); }
    } freeJob{ctx};
    std::vector<uint8_t> frontBuf(kBlock), rearBuf(kBlocks * kBlock);
    FillStream(rearBuf.data(), rearBuf.size(), 0);
    JobStateOf(&ctx).pipes.frontIo = &front;
    JobStateOf(&ctx).pipes.rearIo = &rear;
    ctx.pFrontIoBuffer = frontBuf.data();
    ctx.llPageImageSize = kBlocks * kBlock;
    // Unread rear bytes from before: the pipe holds less than a page of free room.
    std::vector<uint8_t> old(kGrain, 0xAB);
    ASSERT_TRUE(rear.Write(uint32_t(old.size()), old.data()));

    std::atomic<bool> written{false}, ok{true};
    std::thread io([&] {
        IoPacketWriter w(&ctx);
        for (int64_t k = 0; k < kBlocks && ok; ++k) {
            ctx.pRearIoBuffer = rearBuf.data() + k * kBlock;   // this block's rear bytes at offset 0
            ok = w.Plain(true, k + 1 == kBlocks, uint32_t(kBlock), uint32_t(kBlock), 0);
        }
        written = true;
    });
    // The application reads the front page; the rear waits for it.
    std::atomic<int64_t> frontPackets{0};
    std::thread app([&] {
        PacketHeader h{};
        while (frontPackets < kBlocks && ReadPacketHeader(front, &h) && SkipPacketPayload(front, h)) ++frontPackets;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(written && frontPackets == kBlocks) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = written;
    if (!ended) {   // the writer waits on the rear pipe: end the test instead of hanging
        front.Abort();
        rear.Abort();
    }
    app.join();
    io.join();
    ASSERT_TRUE(ended) << "the writer waited for a rear reader that cannot run";
    EXPECT_TRUE(ok);
    EXPECT_EQ(frontPackets, kBlocks);
    // The rear page follows whole, after the bytes that were there before.
    std::vector<uint8_t> got(old.size() + rearBuf.size());
    ASSERT_TRUE(rear.Read(uint32_t(got.size()), got.data()));
    EXPECT_TRUE(std::equal(old.begin(), old.end(), got.begin()));
    EXPECT_EQ(CheckStream(got.data() + old.size(), rearBuf.size(), 0), rearBuf.size());
}

}  // namespace
