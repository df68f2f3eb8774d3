// Sizing, growth, ring positions, waits and abort of the pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/status.h"
#include "job/pipe.h"
#include "platform/block_cache.h"
#include "pipe_test_util.h"

using namespace pipetest;

namespace {
constexpr uint64_t kHuge = uint64_t(1) << 40;

// Writer and reader of a known stream through one pipe.
struct StreamEnds {
    Pipe& pipe;
    uint64_t wpos = 0, rpos = 0;
    bool Write(uint32_t n) {
        std::vector<uint8_t> b(n);
        FillStream(b.data(), n, wpos);
        wpos += n;
        return pipe.Write(n, b.data());
    }
    // Reads n and checks every byte; returns the count of good bytes.
    size_t Read(uint32_t n) {
        std::vector<uint8_t> b(n);
        if (!pipe.Read(n, b.data())) return 0;
        size_t good = CheckStream(b.data(), n, rpos);
        rpos += n;
        return good;
    }
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
bool FailEveryAlloc(size_t, unsigned long) { return true; }
}  // namespace

class PipeSizing : public PipeFixture {};

TEST_F(PipeSizing, RoundsToBlockGrainAndChoosesMode) {
    struct Case {
        int64_t minimum, maximum;
        uint32_t divider;
        uint64_t hardLimit, memory;
        int64_t wantMin, wantMax, wantTotal;
        bool file;
    } cases[] = {
        // minimum 0 is one grain, but memory mode always starts with two blocks
        {0, 0, 2, kHuge, kHuge, 2 * kMiB, 2 * kMiB, 4 * kMiB, false},
        {1, 2097151, 2, kHuge, kHuge, 2 * kMiB, 2 * kMiB, 4 * kMiB, false},
        {2097152, 1000, 2, kHuge, kHuge, 4 * kMiB, 4 * kMiB, 4 * kMiB, false},
        {5000000, 5000000, 2, kHuge, kHuge, 6 * kMiB, 6 * kMiB, 6 * kMiB, false},
        // the memory limit caps the maximum without rounding it
        {0, 100 * kMiB, 1, 5 * kMiB, kHuge, 2 * kMiB, 5 * kMiB, 4 * kMiB, false},
        // limit = memory / divider: 8 MiB / 2 = 4 MiB below a 6 MiB minimum: file of the maximum
        {5000000, 9 * kMiB, 2, kHuge, 8 * kMiB, 10 * kMiB, 10 * kMiB, 10 * kMiB, true},
        // the hard limit below the minimum: file
        {0, 3 * kMiB, 4, kMiB, kHuge, 4 * kMiB, 4 * kMiB, 4 * kMiB, true},
        // a divider of 0 is taken as 1
        {0, 0, 0, kHuge, 3 * kMiB, 2 * kMiB, 2 * kMiB, 4 * kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "min " << c.minimum << " max " << c.maximum);
        MemoryFigure() = c.memory;
        Pipe p(c.divider, c.hardLimit, c.minimum, c.maximum);
        Pipe::Sizes s = p.GetSizes();
        EXPECT_EQ(s.minimum, c.wantMin);
        EXPECT_EQ(s.maximum, c.wantMax);
        EXPECT_EQ(s.total, c.wantTotal);
        EXPECT_EQ(s.free, c.wantTotal);
        EXPECT_EQ(s.data, 0);
        EXPECT_EQ(s.fileMode, c.file);
    }
}

TEST_F(PipeSizing, GrowthStopsAtFirstBlockPastTheMemoryLimit) {
    // A 5 MiB limit lets a 4 MiB ring grow to 6 MiB and no further.
    Pipe p(1, 5 * kMiB, 0, 100 * kMiB);
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(5 * kMiB));
    EXPECT_EQ(p.GetSizes().total, 6 * kMiB);
    EXPECT_TRUE(p.IsBufferFull(2 * kMiB));   // no further growth: this write would wait
    std::thread writer([&] { s.Write(2 * kMiB); });
    SleepMs(30);
    EXPECT_EQ(p.GetSizes().total, 6 * kMiB);
    EXPECT_EQ(s.Read(5 * kMiB), size_t(5 * kMiB));
    writer.join();
    EXPECT_EQ(s.Read(2 * kMiB), size_t(2 * kMiB));
    EXPECT_EQ(p.GetSizes().total, 6 * kMiB);
}

TEST_F(PipeSizing, FileFormNeverGrowsAndIsHighWithOneByte) {
    ForceFileMode();
    Pipe p(2, kHuge, 0, 3 * kMiB);
    ASSERT_TRUE(p.GetSizes().fileMode);
    EXPECT_EQ(p.GetSizes().total, 4 * kMiB);
    EXPECT_FALSE(p.IsHighUsage());
    EXPECT_FALSE(p.Enlarge(4 * kMiB)) << "no room past the file within the cap";
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(1));
    EXPECT_TRUE(p.IsHighUsage());
    // wrap around the end of the file several times
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(s.Write(3 * kMiB));
        ASSERT_EQ(s.Read(3 * kMiB), size_t(3 * kMiB));
    }
    EXPECT_EQ(s.Read(1), 1u);
    EXPECT_EQ(p.GetSizes().total, 4 * kMiB);
}

class PipeRing : public PipeFixture {};

TEST_F(PipeRing, WriteLargerThanFreeGrowsFirst) {
    Pipe p(2, kHuge, 0, 1024, 64);   // two 64-byte blocks, may grow to 1088
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(300));
    EXPECT_GE(p.GetSizes().total, 300);
    EXPECT_EQ(s.Read(300), 300u);
}

TEST_F(PipeRing, SameBlockReadAheadWaitsInsteadOfGrowing) {
    Pipe p(2, kHuge, 0, 1024, 64);
    StreamEnds s{p};
    // writer wraps into block 0 behind the reader
    ASSERT_TRUE(s.Write(100));
    ASSERT_EQ(s.Read(90), 90u);   // reader at block 1 + 26
    ASSERT_TRUE(s.Write(20));     // writer at block 1 + 56? (growth may occur before)
    int64_t total = p.GetSizes().total;
    // Drive the writer into the reader's block: fill what is free without growth.
    platform::SetAllocFailHook(&FailEveryAlloc);
    uint32_t freeNow = uint32_t(p.GetSizes().free);
    ASSERT_TRUE(s.Write(freeNow - 5));   // 5 bytes of gap stay in front of the reader
    platform::SetAllocFailHook(nullptr);
    ASSERT_EQ(p.GetSizes().total, total);
    // A write bigger than the gap must not grow into unread data: it waits.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        s.Write(40);
        done = true;
    });
    SleepMs(30);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(p.GetSizes().total, total);
    uint64_t pending = s.wpos - 40 - s.rpos;
    EXPECT_EQ(s.Read(uint32_t(pending)), pending);
    writer.join();
    EXPECT_EQ(s.Read(40), 40u);
}

TEST_F(PipeRing, ExactlyFullRingDoesNotGrowIntoUnreadData) {
    Pipe p(2, kHuge, 0, 1024, 64);
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(100));    // block0[0,64) block1[0,36)
    ASSERT_EQ(s.Read(50), 50u);   // reader at block0 + 50
    // Growth fails once, so the writer enters the reader's block and fills the ring exactly.
    platform::SetAllocFailHook(&FailEveryAlloc);
    ASSERT_TRUE(s.Write(78));
    platform::SetAllocFailHook(nullptr);
    Pipe::Sizes full = p.GetSizes();
    ASSERT_EQ(full.total, 128);
    ASSERT_EQ(full.free, 0);
    // The next write could grow (memory is back) but equal positions mean unread data
    // all around the ring: it must wait for the reader, and nothing may be overwritten.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_TRUE(s.Write(10));
        done = true;
    });
    SleepMs(30);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(s.Read(128), 128u);
    writer.join();
    EXPECT_EQ(s.Read(10), 10u);
    // and the ring still grows normally afterwards
    ASSERT_TRUE(s.Write(500));
    EXPECT_EQ(s.Read(500), 500u);
}

TEST_F(PipeRing, EnlargeCarriesTheUnreadTailOfTheWriteBlock) {
    struct Case {
        uint32_t fillAfter;   // bytes written into the reader's block behind it
    } cases[] = {{24}, {40}};   // 40: reader and writer meet, the ring is exactly full
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fillAfter);
        Pipe p(2, kHuge, 0, 128, 64);
        StreamEnds s{p};
        ASSERT_TRUE(s.Write(100));     // w = b1+36
        ASSERT_EQ(s.Read(60), 60u);    // r = b0+60
        ASSERT_EQ(s.Read(20), 20u);    // r = b1+16
        ASSERT_TRUE(s.Write(60));      // w = b0+32
        ASSERT_EQ(s.Read(58), 58u);    // r = b0+10
        ASSERT_TRUE(s.Write(80));      // w = b1+48
        ASSERT_EQ(s.Read(30), 30u);    // r = b0+40
        platform::SetAllocFailHook(&FailEveryAlloc);
        ASSERT_TRUE(s.Write(16 + c.fillAfter));   // w = b0 + fillAfter, reader ahead (or equal)
        platform::SetAllocFailHook(nullptr);
        int64_t before = p.GetSizes().total;
        ASSERT_TRUE(p.Enlarge(kHuge));
        EXPECT_EQ(p.GetSizes().total, before + 64);
        // fill the new free space completely, then find every byte in order
        ASSERT_TRUE(s.Write(uint32_t(p.GetSizes().free)));
        uint64_t pending = s.wpos - s.rpos;
        EXPECT_EQ(s.Read(uint32_t(pending)), pending);
    }
}

// Growth for a reader that waits for more than the pipe holds stays within the job's limits:
// memory up to the pipe's memory limit (the hard limit here), then a temporary file of the
// caller's cap that takes the unread bytes over in order, then nothing. A ring the reader is
// ahead in (its unread bytes wrap), or a file from the start, moves as well.
TEST_F(PipeRing, EnlargeKeepsToTheMemoryLimitThenMovesToAFileWithinTheCap) {
    struct Case {
        const char* what;
        bool fileFirst;       // memory short at creation: a file from the start
        bool wrapped;         // the reader is ahead of the writer in the write block
        uint64_t hardLimit;   // the memory the pipe may hold
        int64_t cap;
        int64_t wantMemory;   // storage when memory growth ends (0: none)
        bool wantFile;        // the bytes end in a file of the cap
    } cases[] = {
        {"memory then file", false, false, 256, 640, 256, true},
        {"wrapped ring then file", false, true, 256, 640, 256, true},
        {"cap inside the memory limit", false, false, 1024, 320, 320, false},
        {"file then larger file", true, false, kHuge, 1024, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fileFirst) ForceFileMode();
        Pipe p(1, c.hardLimit, 0, 100, 64);
        ASSERT_EQ(p.GetSizes().fileMode, c.fileFirst);
        StreamEnds s{p};
        ASSERT_TRUE(s.Write(100));
        if (c.wrapped) {
            ASSERT_EQ(s.Read(90), 90u);   // r = b1+26
            ASSERT_TRUE(s.Write(28));     // w = b0+0 ... b0+0 wrap: the writer behind the reader
            ASSERT_TRUE(s.Write(10));     // w = b0+10, unread b1+26..b1+64, b0+0..b0+10
        }
        while (p.GetSizes().total < c.wantMemory) {
            const int64_t before = p.GetSizes().total;
            ASSERT_TRUE(p.Enlarge(c.cap));
            EXPECT_EQ(p.GetSizes().total, before + 64);
            EXPECT_FALSE(p.GetSizes().fileMode);
        }
        if (c.wantFile) {
            ASSERT_TRUE(p.Enlarge(c.cap));
            EXPECT_TRUE(p.GetSizes().fileMode);
            EXPECT_EQ(p.GetSizes().total, c.cap);
        }
        EXPECT_FALSE(p.Enlarge(c.cap)) << "nothing past the cap";
        const Pipe::Sizes z = p.GetSizes();
        EXPECT_EQ(z.free + z.data, z.total);
        // Every byte in order, also after the file has wrapped several times.
        ASSERT_TRUE(s.Write(uint32_t(z.free)));
        for (int i = 0; i < 4; ++i) {
            const uint64_t pending = s.wpos - s.rpos;
            ASSERT_EQ(s.Read(uint32_t(pending)), pending);
            ASSERT_TRUE(s.Write(uint32_t(z.total * 3 / 4)));
        }
        EXPECT_EQ(s.Read(uint32_t(s.wpos - s.rpos)), size_t(z.total * 3 / 4));
        MemoryFigure() = kHuge;
    }
}

// A file that cannot be made leaves the pipe as it was; an aborted pipe does not grow.
TEST_F(PipeRing, EnlargeThatCannotMakeItsFileChangesNothing) {
    Pipe p(1, 128, 0, 100, 64);
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(100));
    platform::SetTempFileFaultHook([](platform::TempFileOp op, size_t*) { return op == platform::TempFileOp::Reserve ? 28 : 0; });
    EXPECT_FALSE(p.Enlarge(4096));
    platform::SetTempFileFaultHook(nullptr);
    EXPECT_FALSE(p.GetSizes().fileMode);
    EXPECT_EQ(p.GetSizes().total, 128);
    EXPECT_EQ(s.Read(100), 100u);
    p.Abort();
    EXPECT_FALSE(p.Enlarge(4096));
}

TEST_F(PipeRing, WriteLargerThanTheMaximumGrowsInsteadOfWaitingForever) {
    Pipe p(2, kHuge, 0, 100, 64);   // max 128
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(10));
    std::thread writer([&] { EXPECT_TRUE(s.Write(1000)); });
    EXPECT_EQ(s.Read(10), 10u);
    EXPECT_EQ(s.Read(1000), 1000u);
    writer.join();
}

TEST_F(PipeRing, WriteThatCanNeverFitFailsWithStatus) {
    // A 128-byte file, or a 128-byte ring that cannot get memory to grow.
    for (bool file : {true, false}) {
        SCOPED_TRACE(file ? "file" : "memory");
        MemoryFigure() = file ? 0 : kHuge;
        Pipe p(2, kHuge, 0, 100, 64);
        ASSERT_EQ(p.GetSizes().fileMode, file);
        if (!file) platform::SetAllocFailHook(&FailEveryAlloc);
        std::vector<uint8_t> big(200);
        EXPECT_TRUE(p.Write(100, big.data()));
        std::thread reader([&] { EXPECT_TRUE(p.Read(100, big.data())); });
        EXPECT_FALSE(p.Write(129, big.data()));   // waits for the pipe to empty, then fails
        reader.join();
        EXPECT_EQ(p.Status(), RZ_ERR_NO_MEMORY);
        EXPECT_FALSE(p.Write(1, big.data()));
        EXPECT_FALSE(p.Read(1, big.data()));
        platform::SetAllocFailHook(nullptr);
    }
}

TEST_F(PipeRing, NonBlockingReadAndDiscard) {
    Pipe p(2, kHuge, 0, 0, 64);
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(20));
    p.SetNonBlockingRead(true);
    uint8_t buf[28];
    EXPECT_FALSE(p.Read(28, buf));   // too few: false, nothing consumed
    Pipe::Sizes after = p.GetSizes();
    EXPECT_EQ(after.data, 20);
    EXPECT_EQ(after.free, after.total - 20);
    ASSERT_TRUE(p.Read(5, nullptr));   // discard
    s.rpos += 5;
    EXPECT_EQ(s.Read(15), 15u);
    EXPECT_FALSE(p.Read(1, buf));
}

TEST_F(PipeRing, ReservedRoomIsContiguousUnseenUntilCommitAndGivenUpByWrite) {
    Pipe p(2, kHuge, 0, 0, 64);   // two 64-byte blocks, no growth
    StreamEnds s{p};
    p.SetNonBlockingRead(true);
    // Room that crosses a block end or exceeds the free space is refused.
    EXPECT_EQ(p.Reserve(65), nullptr);
    ASSERT_TRUE(s.Write(40));
    EXPECT_EQ(p.Reserve(30), nullptr);   // 40 + 30 crosses the block end
    uint8_t* room = p.Reserve(24);       // exactly up to the block end
    ASSERT_NE(room, nullptr);
    FillStream(room, 24, s.wpos);
    uint8_t one;
    EXPECT_EQ(s.Read(40), 40u);
    EXPECT_FALSE(p.Read(1, &one));   // nothing of the room is readable yet
    const uint32_t pieces[2] = {10, 14};
    ASSERT_TRUE(p.Commit(pieces, 2));
    s.wpos += 24;
    EXPECT_FALSE(p.Commit(pieces, 1));   // the room is used up
    EXPECT_EQ(s.Read(24), 24u);
    // The write position moved on to the next block.
    room = p.Reserve(64);
    ASSERT_NE(room, nullptr);
    std::memset(room, 0xEE, 64);
    ASSERT_TRUE(s.Write(5));   // a Write gives the room up and lands where it was
    EXPECT_FALSE(p.Commit(pieces, 1));
    EXPECT_EQ(s.Read(5), 5u);
    // More than the room, a stopped pipe, and the file form give nothing.
    room = p.Reserve(8);
    ASSERT_NE(room, nullptr);
    const uint32_t tooMuch = 9;
    EXPECT_FALSE(p.Commit(&tooMuch, 1));
    p.Abort();
    EXPECT_EQ(p.Reserve(8), nullptr);
    ForceFileMode();
    Pipe f(2, kHuge, 0, 100, 64);
    ASSERT_TRUE(f.GetSizes().fileMode);
    EXPECT_EQ(f.Reserve(8), nullptr);
}

// Room of at least a least size: up to the block's end when the whole does not fit there.
TEST_F(PipeRing, ReserveUpToTheBlocksEndGivesTheRoomThereIsIfEnough) {
    Pipe p(2, kHuge, 0, 0, 64);   // two 64-byte blocks, no growth
    StreamEnds s{p};
    ASSERT_TRUE(s.Write(40));
    uint32_t got = 99;
    EXPECT_EQ(p.Reserve(30, 25, &got), nullptr);   // 24 bytes to the block's end
    EXPECT_EQ(got, 24u);
    uint8_t* room = p.Reserve(30, 24, &got);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(got, 24u);
    FillStream(room, 24, s.wpos);
    const uint32_t all = 24;
    EXPECT_EQ(s.Read(40), 40u);
    ASSERT_TRUE(p.Commit(&all, 1));
    s.wpos += 24;
    EXPECT_EQ(s.Read(24), 24u);
    // The whole when it fits; the free bytes bound the room too (the next block, then the
    // first, which the reader has left: 64 + 64 free).
    room = p.Reserve(50, 10, &got);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(got, 50u);
    ASSERT_TRUE(s.Write(60));   // gives the room up
    EXPECT_EQ(p.Reserve(64, 5, &got), nullptr);   // 4 bytes left in this block, 68 free in all
    EXPECT_EQ(got, 4u);
    EXPECT_NE(p.Reserve(64, 4, &got), nullptr);
    EXPECT_EQ(got, 4u);
    // A least above the count, a stopped pipe and the file form give nothing.
    EXPECT_EQ(p.Reserve(4, 5, &got), nullptr);
    p.Abort();
    EXPECT_EQ(p.Reserve(4, 1, &got), nullptr);
    EXPECT_EQ(got, 0u);
    ForceFileMode();
    Pipe f(2, kHuge, 0, 100, 64);
    ASSERT_TRUE(f.GetSizes().fileMode);
    EXPECT_EQ(f.Reserve(8, 1, &got), nullptr);
    EXPECT_EQ(got, 0u);
}

TEST_F(PipeRing, AnEmptyRingStartsAgainAtTheHeadOfItsWriteBlock) {
    Pipe p(2, kHuge, 0, 0, 64);   // two 64-byte blocks
    StreamEnds s{p};
    uint8_t* head = p.Reserve(8);
    ASSERT_NE(head, nullptr);
    // Stream pieces that never fill the ring keep to the head of one block, so a ring sized
    // for more than the stream holds at once never touches the rest.
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(s.Write(40));
        ASSERT_EQ(s.Read(40), 40u);
    }
    EXPECT_EQ(p.Reserve(8), head);
    // Not while bytes are unread: the next room follows them.
    ASSERT_TRUE(s.Write(40));
    EXPECT_EQ(p.Reserve(8), head + 40);
    EXPECT_EQ(s.Read(40), 40u);
}

// A reader that keeps up frees blocks behind the writer: the writer goes on in the
// memory of those (already resident) instead of touching every block of a ring sized for
// more, across the ring's wrap. Seen in the rooms it is handed: all in a few blocks.
TEST_F(PipeRing, AWriterFollowedCloselyKeepsToTheMemoryItTouchedBefore) {
    Pipe p(2, kHuge, 16 * 64, 16 * 64, 64);   // seventeen 64-byte blocks
    ASSERT_EQ(p.GetSizes().total, 17 * 64);
    StreamEnds s{p};
    std::vector<uintptr_t> rooms;
    for (int round = 0; round < 200; ++round) {
        // A plain write now and then: its blocks keep to the same memory too.
        if (round % 5 == 4) {
            ASSERT_TRUE(s.Write(32));
        } else {
            std::vector<uint8_t> b(32);
            FillStream(b.data(), 32, s.wpos);
            uint8_t* room = p.Reserve(32);
            ASSERT_NE(room, nullptr);
            rooms.push_back(reinterpret_cast<uintptr_t>(room));
            std::memcpy(room, b.data(), 32);
            const uint32_t piece = 32;
            ASSERT_TRUE(p.Commit(&piece, 1));
            s.wpos += 32;
        }
        // The reader stays a little behind: some bytes are always unread.
        if (round > 0) {
            ASSERT_EQ(s.Read(32), 32u);
        }
    }
    EXPECT_EQ(s.Read(32), 32u);
    // Rooms 32 bytes apart share a block; separate blocks lie further apart.
    std::sort(rooms.begin(), rooms.end());
    rooms.erase(std::unique(rooms.begin(), rooms.end()), rooms.end());
    size_t blocks = 0;
    for (size_t i = 0; i < rooms.size(); ++i) blocks += i == 0 || rooms[i] - rooms[i - 1] > 32 ? 1 : 0;
    EXPECT_LE(blocks, 3u);
    EXPECT_LE(p.GetSizes().touchedBlocks, 3u);
}

TEST_F(PipeRing, BlocksFromTheDeviceCacheGoBackToItAndServeTheNextPipe) {
    platform::BlockCache cache{size_t(kPipeBlockSize)};
    cache.Keep(3);
    {
        Pipe p(2, kHuge, 5 * kMiB, 5 * kMiB, kPipeBlockSize, &cache);   // three blocks
        StreamEnds s{p};
        ASSERT_TRUE(s.Write(5 * kMiB));
        EXPECT_EQ(s.Read(5 * kMiB), size_t(5 * kMiB));
    }
    EXPECT_EQ(cache.Held(), 3u);
    {
        // The next pipe starts on the kept blocks, grows past them, and its stream is whole
        // across blocks that held the last pipe's bytes.
        Pipe p(2, kHuge, 5 * kMiB, 20 * kMiB, kPipeBlockSize, &cache);
        EXPECT_EQ(cache.Held(), 0u);
        StreamEnds s{p};
        ASSERT_TRUE(s.Write(5 * kMiB));
        ASSERT_TRUE(s.Write(7 * kMiB));
        EXPECT_EQ(p.GetSizes().total, 12 * kMiB);
        EXPECT_EQ(s.Read(12 * kMiB), size_t(12 * kMiB));
    }
    EXPECT_EQ(cache.Held(), 3u);   // the growth went back to the system
    // A pipe of another block size leaves the cache alone.
    {
        Pipe small(2, kHuge, 0, 0, 64, &cache);
        EXPECT_EQ(cache.Held(), 3u);
    }
}

class PipeWaits : public PipeFixture {};

TEST_F(PipeWaits, AbortWakesBlockedReaderAndWriter) {
    Pipe reading(2, kHuge, 0, 0, 64);
    Pipe writing(2, kHuge, 0, 0, 64);   // 128 bytes, max 64: never grows
    std::vector<uint8_t> buf(200);
    ASSERT_TRUE(writing.Write(128, buf.data()));
    std::atomic<int> finished{0};
    bool readOk = true, writeOk = true, waitOk = true;
    std::thread r([&] { readOk = reading.Read(10, buf.data()); ++finished; });
    std::thread w([&] { writeOk = writing.Write(10, buf.data() + 100); ++finished; });
    std::thread lw([&] { waitOk = writing.WaitFree(64); ++finished; });
    SleepMs(30);
    EXPECT_EQ(finished.load(), 0);
    reading.Abort();
    writing.Abort();
    r.join();
    w.join();
    lw.join();
    EXPECT_FALSE(readOk);
    EXPECT_FALSE(writeOk);
    EXPECT_FALSE(waitOk);
    EXPECT_FALSE(reading.Write(1, buf.data()));
    EXPECT_FALSE(writing.Read(1, buf.data()));
}

// Each side remembers the room it last saw the other leave (free bytes, unread bytes) and
// may move bytes without looking again: a stopped pipe still takes and gives nothing.
TEST_F(PipeWaits, AStoppedPipeRefusesWritesAndReadsThatNeedNoWait) {
    struct Case {
        const char* name;
        void (*stop)(Pipe&);
    };
    const Case cases[] = {
        {"abort", [](Pipe& p) { p.Abort(); }},
        {"failed end", [](Pipe& p) { p.EndWriting(RZ_ERR_SYSTEM); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p(2, kHuge, 0, 0, 64);   // 128 bytes
        std::vector<uint8_t> buf(64);
        ASSERT_TRUE(p.Write(20, buf.data()));
        ASSERT_TRUE(p.Write(20, buf.data()));
        ASSERT_TRUE(p.Read(10, buf.data()));
        c.stop(p);
        EXPECT_FALSE(p.Write(5, buf.data()));
        EXPECT_FALSE(p.Read(5, buf.data()));
        EXPECT_EQ(p.GetSizes().data, 30);
        EXPECT_EQ(p.GetSizes().free, 98);
    }
}

// A writer's end reaches a reader that waits, and one that comes later: what was written
// is still read, a read asking for more than is left fails at once. A failed end carries
// its status to the reader.
TEST_F(PipeWaits, EndOfWritingReleasesTheReaderAfterTheLastBytes) {
    Pipe p(2, kHuge, 0, 0, 64);
    StreamEnds ends{p};
    std::atomic<bool> done{false};
    size_t good = 0;
    bool moreOk = true;
    std::thread r([&] {
        good = ends.Read(20);          // waits for the 20 bytes
        moreOk = p.Read(4, nullptr);   // waits for bytes that never come
        done = true;
    });
    ASSERT_TRUE(ends.Write(20));
    SleepMs(30);
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(p.WritingEnded());
    ASSERT_TRUE(ends.Write(3));
    p.EndWriting();
    // A hang here is the fault: the reader is released by the end alone.
    for (int i = 0; i < 500 && !done.load(); ++i) SleepMs(10);
    if (!done.load()) p.Abort();
    r.join();
    EXPECT_TRUE(p.WritingEnded());
    EXPECT_EQ(good, 20u);
    EXPECT_FALSE(moreOk);
    EXPECT_EQ(ends.Read(3), 3u);                // written before the end: still there
    EXPECT_FALSE(p.Read(1, nullptr));           // nothing left, no wait
    EXPECT_EQ(p.Status(), 0);

    Pipe failed(2, kHuge, 0, 0, 64);
    failed.EndWriting(RZ_ERR_SYSTEM);
    EXPECT_FALSE(failed.Read(1, nullptr));
    EXPECT_EQ(failed.Status(), RZ_ERR_SYSTEM);
}

// A reader that waits when a long write begins copies its bytes behind the writer: bytes
// published before it, all or part of the write, or more than it brings (no following: the
// read waits for the next write).
TEST_F(PipeWaits, AReaderWaitingForALongWriteGetsEveryByte) {
    struct Case {
        uint32_t before, read, write, after;
    };
    const Case cases[] = {
        {0, 1 << 20, 1 << 20, 0},              // exactly the write
        {0, 300 << 10, 1 << 20, 0},            // its head
        {1000, 1000 + (500 << 10), 1 << 20, 0},  // published bytes, then into the write
        {0, (1 << 20) + 1, 1 << 20, 7},        // more than it brings
        {70000, 70000 + (3 << 20), 3 << 20, 0},  // across many ring blocks, from mid-block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        Pipe p(2, kHuge, 4 * kMiB, 8 * kMiB, 65536);   // room for every case: no growth
        StreamEnds ends{p};
        if (c.before) {
            ASSERT_TRUE(ends.Write(c.before));
        }
        size_t good = 0;
        std::thread r([&] { good = ends.Read(c.read); });
        SleepMs(20);   // the reader waits when the write begins
        bool wrote = ends.Write(c.write) && (!c.after || ends.Write(c.after));
        EXPECT_TRUE(wrote);
        if (!wrote) p.Abort();
        r.join();
        EXPECT_EQ(good, c.read);
        const uint32_t rest = c.before + c.write + c.after - c.read;
        EXPECT_EQ(ends.Read(rest), rest);
        EXPECT_EQ(p.GetSizes().data, 0);
        EXPECT_EQ(p.Status(), 0);
    }
}

TEST_F(PipeWaits, PageLimitHoldsTheWriterUntilTheReaderCatchesUp) {
    Pipe p(2, kHuge, 0, 0, 256);   // min = max = 256, two blocks: low size 256
    p.SetMaximumPageCount(2);
    std::vector<uint8_t> page(156);
    // two pages; the page boundary is counted by the writer
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(p.Write(156, page.data()));
        p.IncreasePageCount();
    }
    ASSERT_TRUE(p.Write(150, page.data()));   // free 50 < low size
    EXPECT_TRUE(p.IsHighUsage());
    std::atomic<bool> released{false};
    std::thread io([&] {
        EXPECT_TRUE(p.WaitLowUsage());
        released = true;
    });
    SleepMs(30);
    EXPECT_FALSE(released.load());
    ASSERT_TRUE(p.Read(156, nullptr));
    p.DecreasePageCount();   // one page held, but space below the low size: still waits
    SleepMs(30);
    EXPECT_FALSE(released.load());
    ASSERT_TRUE(p.Read(156, nullptr));
    p.DecreasePageCount();
    io.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(p.GetSizes().pageCount, 0u);
}

TEST_F(PipeWaits, WaitFreeAndPageCountDoesNotWaitWhenSpaceSuffices) {
    Pipe p(2, kHuge, 0, 0, 64);
    p.SetMaximumPageCount(1);
    p.IncreasePageCount();
    p.IncreasePageCount();
    EXPECT_TRUE(p.IsHighUsage());
    EXPECT_TRUE(p.WaitFreeAndPageCount(64, 1));   // 128 free: returns at once
    EXPECT_TRUE(p.WaitLowUsage());
    p.DecreasePageCount();
    p.DecreasePageCount();
    p.DecreasePageCount();   // never below 0
    EXPECT_EQ(p.GetSizes().pageCount, 0u);
}

TEST_F(PipeWaits, EmptyPipeReleasesAPageWaitEvenIfCountsDrifted) {
    Pipe p(2, kHuge, 256, 256, 256);
    p.SetMaximumPageCount(1);
    std::vector<uint8_t> data(400);
    ASSERT_TRUE(p.Write(400, data.data()));
    for (int i = 0; i < 3; ++i) p.IncreasePageCount();   // a reader that never uncounts
    std::thread io([&] { EXPECT_TRUE(p.WaitFreeAndPageCount(256, 1)); });
    SleepMs(20);
    ASSERT_TRUE(p.Read(400, nullptr));
    io.join();
}

// A reader that asked for a batch still gets every byte it asked for, in order, however
// the writer goes on: batch writes that fill the batch, batch writes that stop short of it
// (the reader's wait runs out), a write not marked batch (a page end), the writer's end,
// and a writer that waits for room in a ring smaller than the batch. A hang is the fault.
TEST_F(PipeWaits, ABatchingReaderGetsItsBytesWhateverTheWriterDoes) {
    enum class Then { FillBatch, StopShort, UnbatchedWrite, EndWriting, WriterWaitsForRoom };
    for (Then then : {Then::FillBatch, Then::StopShort, Then::UnbatchedWrite, Then::EndWriting,
                      Then::WriterWaitsForRoom}) {
        SCOPED_TRACE(int(then));
        Pipe p(2, kHuge, 0, 0, 64);   // 128 bytes that never grow
        p.SetReadBatch(then == Then::WriterWaitsForRoom ? 1000 : 100);
        std::vector<uint8_t> stream(400);
        FillStream(stream.data(), 400, 0);
        const uint32_t want = then == Then::WriterWaitsForRoom ? 400 : 30;
        std::atomic<bool> done{false};
        size_t good = 0;
        std::thread r([&] {
            std::vector<uint8_t> got(10);
            for (uint32_t at = 0; at < want; at += 10) {
                if (!p.Read(10, got.data())) break;
                good += CheckStream(got.data(), 10, at);
            }
            done = true;
        });
        SleepMs(20);   // the reader waits before the first byte comes
        switch (then) {
        case Then::FillBatch: ASSERT_TRUE(p.Write(100, stream.data(), true)); break;
        case Then::StopShort: ASSERT_TRUE(p.Write(30, stream.data(), true)); break;
        case Then::UnbatchedWrite:
            ASSERT_TRUE(p.Write(20, stream.data(), true));
            ASSERT_TRUE(p.Write(10, stream.data() + 20));
            break;
        case Then::EndWriting:
            ASSERT_TRUE(p.Write(30, stream.data(), true));
            p.EndWriting();
            break;
        case Then::WriterWaitsForRoom:
            for (uint32_t at = 0; at < 400; at += 50) ASSERT_TRUE(p.Write(50, stream.data() + at, true));
            break;
        }
        for (int i = 0; i < 500 && !done.load(); ++i) SleepMs(10);
        if (!done.load()) p.Abort();
        r.join();
        EXPECT_EQ(good, want);
    }
}

// A writer that waits for room goes on once its need is free, whatever the reader does then:
// it frees more, waits for the writer's bytes, or reads nothing more (busy elsewhere); and
// the same for WaitFree. A hang is the fault; every byte is checked.
TEST_F(PipeWaits, AWriterWaitingForRoomGoesOnWhateverTheReaderDoes) {
    enum class Then { FreeMore, FreeTheNeedThenWaitForBytes, FreeTheNeedThenStop, WaitFreeThenStop };
    for (Then then : {Then::FreeMore, Then::FreeTheNeedThenWaitForBytes, Then::FreeTheNeedThenStop,
                      Then::WaitFreeThenStop}) {
        SCOPED_TRACE(int(then));
        Pipe p(2, kHuge, 0, 0, 64);   // 128 bytes that never grow
        std::vector<uint8_t> stream(138);
        FillStream(stream.data(), 138, 0);
        ASSERT_TRUE(p.Write(128, stream.data()));
        std::atomic<bool> done{false};
        bool wrote = false;
        std::thread w([&] {
            wrote = then == Then::WaitFreeThenStop ? p.WaitFree(10) : p.Write(10, stream.data() + 128);
            done = true;
        });
        SleepMs(20);   // the writer waits for room
        EXPECT_FALSE(done.load());
        std::vector<uint8_t> got(138);
        uint32_t read = 0;
        switch (then) {
        case Then::FreeMore:
            ASSERT_TRUE(p.Read(40, got.data()));
            read = 40;
            break;
        case Then::FreeTheNeedThenWaitForBytes:
            ASSERT_TRUE(p.Read(10, got.data()));
            ASSERT_TRUE(p.Read(128, got.data() + 10));   // 118 are there, 10 come from the waiting write
            read = 138;
            break;
        case Then::FreeTheNeedThenStop:
        case Then::WaitFreeThenStop:
            ASSERT_TRUE(p.Read(10, got.data()));
            read = 10;
            break;
        }
        for (int i = 0; i < 500 && !done.load(); ++i) SleepMs(10);
        if (!done.load()) p.Abort();
        w.join();
        EXPECT_TRUE(wrote);
        EXPECT_EQ(CheckStream(got.data(), read, 0), read);
        // What is left is the rest of the stream, the waiting write's bytes last.
        const uint32_t left = (then == Then::WaitFreeThenStop ? 128 : 138) - read;
        if (left) {
            ASSERT_TRUE(p.Read(left, got.data()));
            EXPECT_EQ(CheckStream(got.data(), left, read), left);
        }
        EXPECT_EQ(p.GetSizes().data, 0);
    }
}
