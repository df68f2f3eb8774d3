// One writer and one reader thread move a known byte stream of pseudo-random pieces
// through a pipe; every byte must arrive, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "job/pipe.h"
#include "pipe_test_util.h"

using namespace pipetest;

namespace {
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    uint32_t Upto(uint32_t n) { return 1 + Next() % n; }   // 1..n
};

// Fails about one allocation in three: growth then fails now and then.
bool FlakyAlloc(size_t, unsigned long i) { return (i * 2654435761ul >> 7) % 3 == 0; }

struct StressCase {
    const char* name;
    bool file;
    int64_t block, minimum, maximum;
    uint32_t maxWrite;     // record sizes 1..maxWrite
    bool framed;           // reader follows the records (in pieces); else free-running sizes
    uint32_t maxRead;      // free-running reads 1..maxRead (maxRead + maxWrite <= the ring at its start: such a
                           // read may wait for bytes of a write that itself waits for room)
    bool enlarge;          // writer enlarges when the record does not fit (as the demultiplexer does)
    bool flakyAlloc;
    uint64_t total;
    bool reserve = false;  // writer fills reserved room where it gets it (a prefix, the rest by Write)
    uint64_t memoryCap = uint64_t(1) << 40;   // the job's hard limit: past it Enlarge moves to a file
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class PipeStress : public PipeFixture, public ::testing::WithParamInterface<StressCase> {};

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}
}  // namespace

TEST_P(PipeStress, EveryByteInOrder) {
    const StressCase c = GetParam();
    if (c.file) ForceFileMode();
    Pipe pipe(2, c.memoryCap, c.minimum, c.maximum, c.block);
    ASSERT_EQ(pipe.GetSizes().fileMode, c.file);
    if (c.flakyAlloc) platform::SetAllocFailHook(&FlakyAlloc);

    uint64_t writerSum = 0xcbf29ce484222325ull, readerSum = writerSum;
    bool writeOk = true;
    std::thread writer([&] {
        Rng sizes(7), ops(11);
        std::vector<uint8_t> buf(c.maxWrite);
        uint64_t pos = 0;
        while (pos < c.total) {
            uint32_t n = uint32_t(std::min<uint64_t>(sizes.Upto(c.maxWrite), c.total - pos));
            FillStream(buf.data(), n, pos);
            writerSum = Fnv(writerSum, buf.data(), n);
            if (c.enlarge && ops.Next() % 2)
                while (pipe.IsBufferFull(n) && pipe.Enlarge(64 * c.block)) {
                }
            uint32_t done = 0;
            if (c.reserve && ops.Next() % 4 != 0) {
                if (uint8_t* room = pipe.Reserve(n)) {
                    std::memcpy(room, buf.data(), n);
                    // A prefix of the room in one or two pieces; Write brings the rest.
                    const uint32_t first = ops.Next() % 3 == 0 ? ops.Upto(n) : n;
                    const uint32_t pieces[2] = {first / 2, first - first / 2};
                    if (!pipe.Commit(pieces, 2)) {
                        writeOk = false;
                        return;
                    }
                    done = first;
                }
            }
            if (done < n && !pipe.Write(n - done, buf.data() + done)) {
                writeOk = false;
                return;
            }
            pos += n;
        }
    });

    Rng sizes(7), ops(23);
    std::vector<uint8_t> buf(std::max(c.maxWrite, c.maxRead));
    uint64_t pos = 0;
    size_t bad = 0;
    bool readOk = true;
    auto take = [&](uint32_t n) {
        bool discard = ops.Next() % 8 == 0;
        if (!pipe.Read(n, discard ? nullptr : buf.data())) return false;
        if (discard) FillStream(buf.data(), n, pos);   // the bytes it skipped
        else if (CheckStream(buf.data(), n, pos) != n) ++bad;
        readerSum = Fnv(readerSum, buf.data(), n);
        pos += n;
        return true;
    };
    while (readOk && pos < c.total) {
        if (c.framed) {
            // one record, in up to three pieces
            uint32_t rec = uint32_t(std::min<uint64_t>(sizes.Upto(c.maxWrite), c.total - pos));
            while (rec && readOk) {
                uint32_t piece = ops.Next() % 2 ? rec : std::min(rec, ops.Upto(rec));
                readOk = take(piece);
                rec -= piece;
            }
        } else {
            readOk = take(uint32_t(std::min<uint64_t>(ops.Upto(c.maxRead), c.total - pos)));
        }
    }
    writer.join();
    EXPECT_TRUE(writeOk);
    EXPECT_TRUE(readOk);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(pos, c.total);
    EXPECT_EQ(readerSum, writerSum);
    Pipe::Sizes s = pipe.GetSizes();
    EXPECT_EQ(s.data, 0);
    EXPECT_EQ(s.free, s.total);
    EXPECT_EQ(pipe.Status(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeStress,
    ::testing::Values(
        // small blocks: many wraps, growth up to the maximum, waits on both sides
        StressCase{"grow_framed", false, 256, 0, 4096, 700, true, 0, false, false, 3 << 20},
        StressCase{"grow_free_running", false, 256, 0, 4096, 200, false, 300, false, false, 3 << 20},
        // growth failing now and then: the writer enters the reader's block, exact-full rings
        StressCase{"flaky_growth", false, 64, 0, 2048, 100, false, 28, false, true, 2 << 20},
        // (records stay within the first two blocks: a record that cannot fit once growth
        // has failed fails the pipe, see PipeRing)
        StressCase{"flaky_growth_framed", false, 64, 0, 4096, 128, true, 0, false, true, 2 << 20},
        // Enlarge past the maximum while the reader runs (reader-ahead moves included)
        StressCase{"enlarge", false, 64, 0, 128, 120, true, 0, true, true, 2 << 20},
        StressCase{"enlarge_large_records", false, 64, 0, 128, 300, true, 0, true, false, 2 << 20},
        // records larger than the maximum: the ring grows past it rather than hang
        StressCase{"records_over_maximum", false, 256, 0, 512, 3000, true, 0, false, false, 2 << 20},
        // writes long enough for a waiting reader to copy behind the writer: across small
        // blocks, with reads of other sizes, and with the writer enlarging the ring
        StressCase{"followed_writes", false, 65536, 0, 4 * kMiB, 1 << 20, true, 0, false, false, 24 << 20},
        StressCase{"followed_free_running", false, 4096, 2 * kMiB, 4 * kMiB, 600 << 10, false, 700 << 10, false, false, 24 << 20},
        StressCase{"followed_enlarge", false, 65536, 0, 128 << 10, 700 << 10, true, 0, true, false, 16 << 20},
        // Enlarge past the memory limit: the unread bytes move to a file while the reader
        // waits or reads (from a ring the reader is ahead in, or from a smaller file)
        StressCase{"enlarge_into_file", false, 64, 0, 128, 120, true, 0, true, false, 2 << 20, false, 448},
        StressCase{"enlarge_into_file_reserve", false, 64, 0, 128, 60, false, 60, true, false, 2 << 20, true, 256},
        StressCase{"enlarge_file", true, 4096, 0, 16384, 9000, true, 0, true, false, 3 << 20},
        // real 2 MiB blocks, records up to 3 MiB
        StressCase{"real_blocks", false, kPipeBlockSize, 0, 8 * kMiB, 3 << 20, true, 0, false, false, 48 << 20},
        // the temporary-file form, wrapping around the end of the file
        StressCase{"file", true, 4096, 0, 16384, 9000, true, 0, false, false, 3 << 20},
        StressCase{"file_free_running", true, 4096, 0, 16384, 5000, false, 7000, false, false, 3 << 20},
        // the writer reads into reserved room where the ring gives it at once
        StressCase{"reserve_framed", false, 256, 0, 4096, 200, true, 0, false, false, 3 << 20, true},
        StressCase{"reserve_free_running", false, 256, 0, 4096, 100, false, 300, false, false, 3 << 20, true},
        StressCase{"reserve_flaky_growth", false, 64, 0, 2048, 60, false, 28, false, true, 2 << 20, true},
        StressCase{"reserve_file", true, 4096, 0, 16384, 5000, true, 0, false, false, 1 << 20, true}),
    [](const ::testing::TestParamInfo<StressCase>& i) { return std::string(i.param.name); });
