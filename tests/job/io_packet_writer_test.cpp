// The IO thread's writer in page-by-page duplex with raw rear bytes (nobody reads the rear
// pipe until the front page has ended, and that end comes behind the rear bytes), and in
// packed duplex, where blocks are read straight into their side's pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/status.h"
#include "device/device_context.h"
#include "job/io_packet_writer.h"
#include "job/job_state.h"
#include "job/packet_io.h"
#include "job/pipe.h"
#include "pipe_test_util.h"

using namespace pipetest;

namespace {

class IoPacketWriterTest : public PipeFixture {};

// A device context whose job has these IO pipes and front IO buffer.
struct WriterContext {
    DeviceContext ctx{};
    WriterContext(Pipe* front, Pipe* rear, uint8_t* frontIoBuffer) {
        JobState& job = MakeJobState(&ctx);
        job.pipes.frontIo = front;
        job.pipes.rearIo = rear;
        job.pFrontIoBuffer = frontIoBuffer;
    }
    ~WriterContext() { FreeJobState(&ctx); }
};

// A rear pipe left with unread bytes (or a ring that cannot grow where its reader
// stands) must not hold the IO thread: the front reader waits for the sheet's end
// behind the rear bytes. The writer grows the rear pipe instead, within a page of room.
TEST_F(IoPacketWriterTest, RearBytesOfAPageNeverWaitForTheRearReader) {
    constexpr int64_t kGrain = 4096, kBlock = 2048, kBlocks = 24;
    Pipe front(1, uint64_t(1) << 30, 4 * kGrain, 4 * kGrain, kGrain);
    Pipe rear(1, uint64_t(1) << 30, 2 * kGrain, 2 * kGrain, kGrain);
    std::vector<uint8_t> frontBuf(kBlock), rearBuf(kBlocks * kBlock);
    FillStream(rearBuf.data(), rearBuf.size(), 0);
    WriterContext wc(&front, &rear, frontBuf.data());
    DeviceContext& ctx = wc.ctx;
    JobStateOf(&ctx).llPageImageSize = kBlocks * kBlock;
    // Unread rear bytes from before: the pipe holds less than a page of free room.
    std::vector<uint8_t> old(kGrain, 0xAB);
    ASSERT_TRUE(rear.Write(uint32_t(old.size()), old.data()));

    std::atomic<bool> written{false}, ok{true};
    std::thread io([&] {
        IoPacketWriter w(&ctx);
        for (int64_t k = 0; k < kBlocks && ok; ++k) {
            JobStateOf(&ctx).pRearIoBuffer = rearBuf.data() + k * kBlock;   // this block's rear bytes at offset 0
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

// Packed duplex: sides take turns block by block. A block read into the room reserved in
// its side's pipe becomes that side's packet as it stands; a block the pipe gave no room
// for, or whose room was reserved in the other pipe, comes from the IO buffer as before,
// and the other pipe's room is given up unseen.
TEST_F(IoPacketWriterTest, PackedBlocksGoStraightIntoTheirSidesPipe) {
    constexpr uint32_t kBlock = 1000, kBlocks = 6;
    constexpr int64_t kGrain = 4096;
    Pipe front(1, uint64_t(1) << 30, 4 * kGrain, 4 * kGrain, kGrain);
    Pipe rear(1, uint64_t(1) << 30, 4 * kGrain, 4 * kGrain, kGrain);
    std::vector<uint8_t> ioBuf(kBlock);
    WriterContext wc(&front, &rear, ioBuf.data());
    IoPacketWriter w(&wc.ctx);
    enum class Read { Straight, IoBuffer, OtherPipe };
    const Read how[kBlocks] = {Read::Straight, Read::Straight, Read::IoBuffer,
                               Read::OtherPipe, Read::Straight, Read::Straight};
    for (uint32_t k = 0; k < kBlocks; ++k) {
        const int side = k % 2 == 0 ? 1 : 0;  // front first
        uint8_t* to = ioBuf.data();
        if (how[k] != Read::IoBuffer) {
            uint8_t* room = w.Reserve(how[k] == Read::Straight ? side == 1 : side != 1, kBlock);
            ASSERT_NE(room, nullptr) << "block " << k;
            if (how[k] == Read::Straight) to = room;
        }
        FillStream(to, kBlock, uint64_t(k) * kBlock);
        ASSERT_TRUE(w.Packed(side, k + 2 >= kBlocks, kBlock, kBlock - k, 0)) << "block " << k;
        w.EndBlock();
    }
    for (int side : {1, 0}) {
        Pipe& pipe = side == 1 ? front : rear;
        for (uint32_t k = side == 1 ? 0 : 1; k < kBlocks; k += 2) {
            PacketHeader h{};
            ASSERT_TRUE(ReadPacketHeader(pipe, &h)) << "block " << k;
            EXPECT_EQ(h.type, uint32_t(ImagePacket));
            EXPECT_EQ(h.dwSize, kBlock);
            EXPECT_EQ(h.dwEffectiveSize, kBlock - k);
            EXPECT_EQ(h.blLastImagePacket, k + 2 >= kBlocks ? 1 : 0);
            std::vector<uint8_t> got(kBlock);
            ASSERT_TRUE(ReadPacketPayload(pipe, h, got.data(), kBlock));
            EXPECT_EQ(CheckStream(got.data(), kBlock, uint64_t(k) * kBlock), kBlock) << "block " << k;
        }
        EXPECT_EQ(pipe.GetSizes().data, 0) << "side " << side;
    }
}

// Packed duplex page by page: the rear side's reader takes it only after the sheet's release
// packet, which the front pipe gets behind the whole rear side. A rear side longer than the
// rear pipe (each packet with its header, each page-end packet carrying the whole read) must
// not hold the writer: it grows the rear pipe instead.
TEST_F(IoPacketWriterTest, PackedRearSideLongerThanTheRearPipeNeverHoldsTheWriter) {
    constexpr int64_t kGrain = 4096;
    constexpr uint32_t kBlock = 1000, kBlocksPerSide = 20, kLast = 300;   // the page ends 300 bytes into its last read
    Pipe front(1, uint64_t(1) << 30, 2 * kGrain, 2 * kGrain, kGrain);
    Pipe rear(1, uint64_t(1) << 30, 2 * kGrain, 2 * kGrain, kGrain);
    std::vector<uint8_t> ioBuf(kBlock);
    WriterContext wc(&front, &rear, ioBuf.data());
    JobStateOf(&wc.ctx).duplex.kind = DuplexKind::Packed;
    JobStateOf(&wc.ctx).llPageImageSize = (kBlocksPerSide - 1) * kBlock + kLast;
    const int64_t rearBytes = int64_t(kBlocksPerSide) * (kPacketHeaderSize + kBlock) + kPacketHeaderSize;
    ASSERT_GT(rearBytes, rear.GetSizes().maximum) << "the rear side must not fit the pipe as made";

    std::atomic<bool> written{false}, ok{true};
    std::atomic<int32_t> failure{0};
    std::thread io([&] {
        IoPacketWriter w(&wc.ctx);
        w.StartSheet();
        for (uint32_t k = 0; k < 2 * kBlocksPerSide && ok; ++k) {
            const int side = k % 2 == 0 ? 1 : 0;
            const bool last = k + 2 >= 2 * kBlocksPerSide;
            FillStream(ioBuf.data(), kBlock, uint64_t(k) * kBlock);
            ok = w.Packed(side, last, kBlock, last ? kLast : kBlock, 0) &&
                 (!last || w.PageEnd(side == 1 ? &front : &rear, EopPacket, 0));
        }
        ok = ok && WriteReleaseUnitPacket(front, 1, 0, 0, false);
        failure = w.Failure();
        written = true;
    });
    // The front page, then its wait for the sheet's release packet.
    std::atomic<bool> released{false};
    std::thread app([&] {
        PacketHeader h{};
        while (ReadPacketHeader(front, &h) && SkipPacketPayload(front, h))
            if (h.type == ReleaseUnitPacket) {
                released = true;
                return;
            }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(written && released) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = written && released;
    if (!ended) {   // the writer waits on the rear pipe: end the test instead of hanging
        front.Abort();
        rear.Abort();
    }
    app.join();
    io.join();
    ASSERT_TRUE(ended) << "the writer waited for a rear reader that runs only after the sheet";
    EXPECT_TRUE(ok);
    // The rear side follows whole: its packets in order, the whole read in the page-end packet.
    EXPECT_EQ(rear.GetSizes().data, rearBytes);
    for (uint32_t k = 1; k < 2 * kBlocksPerSide; k += 2) {
        PacketHeader h{};
        ASSERT_TRUE(ReadPacketHeader(rear, &h)) << "block " << k;
        EXPECT_EQ(h.dwSize, kBlock);
        std::vector<uint8_t> got(kBlock);
        ASSERT_TRUE(ReadPacketPayload(rear, h, got.data(), kBlock));
        EXPECT_EQ(CheckStream(got.data(), kBlock, uint64_t(k) * kBlock), kBlock) << "block " << k;
    }
    PacketHeader end{};
    ASSERT_TRUE(ReadPacketHeader(rear, &end));
    EXPECT_EQ(end.type, uint32_t(EopPacket));
    EXPECT_EQ(failure, 0);
}

// Where the rear pipe cannot grow (a file as large as the job's limits let it be), room can
// only come from bytes of earlier sheets that the reader takes without this sheet's end: the
// write may then wait for them; beyond them a wait would never end, and the writer fails with
// "no memory" at once.
TEST_F(IoPacketWriterTest, RearPipeThatCannotGrowWaitsOnlyForEarlierSheets) {
    ForceFileMode();
    constexpr int64_t kGrain = 4096;
    Pipe front(1, uint64_t(1) << 30, kGrain, kGrain, kGrain);
    Pipe rear(1, uint64_t(1) << 30, kGrain, kGrain, kGrain);
    ASSERT_TRUE(rear.GetSizes().fileMode);
    const int64_t total = rear.GetSizes().total;
    std::vector<uint8_t> ioBuf(16);
    WriterContext wc(&front, &rear, ioBuf.data());
    JobStateOf(&wc.ctx).duplex.kind = DuplexKind::Packed;
    JobStateOf(&wc.ctx).PipeDiskModeHardLimit = uint64_t(total);
    IoPacketWriter w(&wc.ctx);
    std::vector<uint8_t> bytes(size_t(total / 2), 0x5A);
    ASSERT_TRUE(rear.Write(uint32_t(bytes.size()), bytes.data()));   // the earlier sheet's rear side
    w.StartSheet();
    ASSERT_TRUE(rear.Write(uint32_t(total / 4), bytes.data()));      // this sheet's so far
    const int64_t free = total - total / 2 - total / 4;
    struct Row {
        int64_t bytes;
        bool room;
    } rows[] = {{free, true}, {free + 1, true}, {free + total / 2, true}, {free + total / 2 + 1, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(w.RearRoom(uint32_t(r.bytes)), r.room) << r.bytes << " bytes";
        EXPECT_EQ(w.Failure(), r.room ? 0 : RZ_ERR_NO_MEMORY);
    }
    EXPECT_EQ(rear.GetSizes().total, total) << "the file is as large as the limits let it be";
}

// A packed rear side, held for its sheet's end, grows its pipe within the job's limits: in
// memory up to the pipe's memory limit, then in a temporary file up to the job's hard limit
// (the side arrives whole, in order), and past that the sheet fails with "no memory".
TEST_F(IoPacketWriterTest, RearSidePastTheMemoryLimitMovesToAFileThenFailsPastTheHardLimit) {
    constexpr int64_t kGrain = 4096, kHardLimit = 64 * 1024;
    constexpr uint32_t kBlock = 1000;
    struct Row {
        uint32_t blocksPerSide;
        bool whole;
    } rows[] = {{40, true}, {70, false}};   // 40 and 70 packets of 1028 bytes: under and over 64 KiB
    for (const Row& r : rows) {
        SCOPED_TRACE(r.blocksPerSide);
        Pipe front(1, uint64_t(1) << 30, 64 * kGrain, 64 * kGrain, kGrain);
        Pipe rear(1, 3 * kGrain, kGrain, kGrain, kGrain);   // memory for three blocks
        std::vector<uint8_t> ioBuf(kBlock);
        WriterContext wc(&front, &rear, ioBuf.data());
        JobStateOf(&wc.ctx).duplex.kind = DuplexKind::Packed;
        JobStateOf(&wc.ctx).PipeDiskModeHardLimit = kHardLimit;
        IoPacketWriter w(&wc.ctx);
        w.StartSheet();
        EXPECT_EQ(w.SideLimit(), kHardLimit);
        bool ok = true;
        uint32_t k = 0;
        for (; k < 2 * r.blocksPerSide && ok; ++k) {
            FillStream(ioBuf.data(), kBlock, uint64_t(k) * kBlock);
            ok = w.Packed(k % 2 == 0 ? 1 : 0, false, kBlock, kBlock, 0);
        }
        const Pipe::Sizes z = rear.GetSizes();
        EXPECT_LE(z.total, kHardLimit);
        if (!r.whole) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(w.Failure(), RZ_ERR_NO_MEMORY);
            EXPECT_GT(uint64_t(k) * (kPacketHeaderSize + kBlock) / 2, uint64_t(kHardLimit) - kBlock - kPacketHeaderSize);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_TRUE(z.fileMode) << "past the memory limit the side is in a file";
        EXPECT_EQ(z.total, kHardLimit);
        for (uint32_t b = 1; b < 2 * r.blocksPerSide; b += 2) {
            PacketHeader h{};
            ASSERT_TRUE(ReadPacketHeader(rear, &h)) << "block " << b;
            std::vector<uint8_t> got(kBlock);
            ASSERT_TRUE(ReadPacketPayload(rear, h, got.data(), kBlock));
            ASSERT_EQ(CheckStream(got.data(), kBlock, uint64_t(b) * kBlock), kBlock) << "block " << b;
        }
        EXPECT_EQ(rear.GetSizes().data, 0);
    }
}

// Only the device's end ends a capped pass (both sides of a sheet that no page's end stops and
// no byte count limits): its image bytes may come to twice the side limit, and a device that
// sends more is taken never to end the sheet: the writes fail with "no memory". An uncapped
// pass is not counted.
TEST_F(IoPacketWriterTest, ACappedSheetFailsPastTwiceTheSideLimit) {
    constexpr int64_t kGrain = 4096, kHardLimit = 32 * 1024;
    constexpr uint32_t kBlock = 1024;
    for (bool capped : {true, false}) {
        SCOPED_TRACE(capped ? "capped" : "not capped");
        Pipe front(1, uint64_t(1) << 30, 64 * kGrain, 64 * kGrain, kGrain);
        Pipe rear(1, uint64_t(1) << 30, kGrain, kGrain, kGrain);
        std::vector<uint8_t> ioBuf(kBlock, 7);
        WriterContext wc(&front, &rear, ioBuf.data());
        JobStateOf(&wc.ctx).duplex.kind = DuplexKind::Eof;
        JobStateOf(&wc.ctx).PipeDiskModeHardLimit = kHardLimit;
        IoPacketWriter w(&wc.ctx);
        w.StartSheet(capped);
        uint32_t written = 0;
        // The front side of an EOF-duplex sheet that never reaches its end of file.
        while (written < 3 * kHardLimit && w.EofDuplex(0, false, kBlock, kBlock, 0)) written += kBlock;
        if (capped) {
            EXPECT_EQ(written, 2 * kHardLimit);
            EXPECT_EQ(w.Failure(), RZ_ERR_NO_MEMORY);
            EXPECT_EQ(w.Reserve(true, kBlock), nullptr) << "no room is handed out past the cap";
            // The next sheet starts counting afresh.
            w.StartSheet(true);
            EXPECT_TRUE(w.EofDuplex(0, false, kBlock, kBlock, 0));
        } else {
            EXPECT_EQ(written, 3 * kHardLimit);
            EXPECT_EQ(w.Failure(), 0);
        }
    }
}

}  // namespace
