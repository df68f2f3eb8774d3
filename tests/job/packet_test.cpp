// Packet records, the writer and reader helpers, and page counting across a chain of pipes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "job/packet_io.h"
#include "job/pipe.h"
#include "pipe_test_util.h"

using namespace pipetest;

namespace {
// 2^40 bytes.
constexpr uint64_t kHuge = uint64_t(1) << 40;

template <class T>
std::vector<uint8_t> Bytes(const T& v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
}  // namespace

class Packets : public PipeFixture {};

TEST_F(Packets, HeaderBytesAndRoundTrip) {
    Pipe p(2, kHuge, 0, 0, 256);
    ASSERT_TRUE(WriteReleaseUnitPacket(p, 0x01, -2010, -3101, true));
    // raw bytes as they lie in the pipe, host (little-endian) order, padding zero
    std::vector<uint8_t> raw(28);
    ASSERT_TRUE(p.Read(28, raw.data()));
    const uint8_t want[28] = {4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x26, 0xF8, 0xFF, 0xFF, 0xE3, 0xF3, 0xFF, 0xFF, 1, 0, 0, 0};
    EXPECT_EQ(raw, std::vector<uint8_t>(want, want + 28));

    ASSERT_TRUE(WriteImagePacket(p, 0, "abcdef", 6, 5, true));
    PacketHeader h;
    ASSERT_TRUE(ReadPacketHeader(p, &h));
    EXPECT_EQ(h.type, uint32_t(ImagePacket));
    EXPECT_EQ(h.dwSize, 6u);
    EXPECT_EQ(h.dwEffectiveSize, 5u);
    EXPECT_EQ(h.blLastImagePacket, 1);
    EXPECT_TRUE(IsImagePacket(h));
    // The buffer is zeroed and larger than the 6-byte payload, so it stays terminated for
    // EXPECT_STREQ.
    char data[8] = {};
    ASSERT_TRUE(ReadPacketPayload(p, h, data, sizeof data));
    EXPECT_STREQ(data, "abcdef");
}

TEST_F(Packets, ErrorPacketAndEmptyImagePacketAreNotImagePackets) {
    Pipe p(2, kHuge, 0, 0, 256);
    ASSERT_TRUE(WriteErrorPacket(p, 1, -2006));
    ASSERT_TRUE(WriteImagePacket(p, 1, nullptr, 0, 0, true));   // a page event with no bytes
    PacketHeader h;
    ASSERT_TRUE(ReadPacketHeader(p, &h));
    EXPECT_TRUE(IsErrorPacket(h));
    EXPECT_FALSE(IsImagePacket(h));
    EXPECT_EQ(h.lStatusLong, -2006);
    ASSERT_TRUE(ReadPacketHeader(p, &h));
    EXPECT_FALSE(IsErrorPacket(h));
    EXPECT_FALSE(IsImagePacket(h));
    // Neither packet left any payload bytes in the pipe.
    EXPECT_EQ(p.GetSizes().data, 0);
}

TEST_F(Packets, ImageInfoPayloadLayout) {
    ImageInfoPayload info;
    std::memset(&info, 0, sizeof info);
    info.dwImageWidth = 0x11223344;
    info.wImageJPEGDRI = 0xA1B2;
    info.dwBytesPerLine = 0x55667788;
    info.dwImageScanMode = 0x80;
    for (int i = 0; i < 64; ++i) {
        info.luminanceTable[i] = uint8_t(i);
        info.chrominanceTable[i] = uint8_t(100 + i);
    }
    std::vector<uint8_t> b = Bytes(info);
    // The payload is 150 bytes with no gaps. The width sits at offset 0 in little-endian order,
    // the DRI at 12, the line pitch at 14 and the scan mode at 18. The luminance table runs from
    // 22 to 85 and the chrominance table from 86 to 149.
    ASSERT_EQ(b.size(), 150u);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(b[12], 0xB2);
    EXPECT_EQ(b[13], 0xA1);
    EXPECT_EQ(b[14], 0x88);
    EXPECT_EQ(b[17], 0x55);
    EXPECT_EQ(b[18], 0x80);
    EXPECT_EQ(b[22], 0);
    EXPECT_EQ(b[85], 63);
    EXPECT_EQ(b[86], 100);
    EXPECT_EQ(b[149], 163);

    Pipe p(2, kHuge, 0, 0, 256);
    ASSERT_TRUE(WriteImageInfoPacket(p, 1, info));
    PacketHeader h;
    ASSERT_TRUE(ReadPacketHeader(p, &h));
    EXPECT_EQ(h.type, uint32_t(ImageInfoPacket));
    EXPECT_EQ(h.dwSize, 150u);
    ImageInfoPayload back;
    ASSERT_TRUE(ReadImageInfoPayload(p, h, &back));
    EXPECT_EQ(Bytes(back), b);
}

TEST_F(Packets, ImageTypeBitsFromModeAndDepth) {
    struct Case {
        uint32_t mode, bpp, bits;
    } cases[] = {
        {0, 1, 0x1},    {3, 1, 0x1},    {1, 1, 0x2},    {5, 1, 0x4},     {2, 4, 0x8},
        {2, 8, 0x10},   {2, 16, 0x20},  {2, 12, 0},     {4, 8, 0x40},    {4, 24, 0x80},
        {4, 32, 0x100}, {4, 48, 0x200}, {4, 16, 0},     {6, 8, 0x400},   {7, 8, 0x800},
        {8, 8, 0},      {0x01000002, 8, 0x10},   // only the low 24 bits are the mode
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageTypeBits(c.mode, c.bpp), c.bits) << "mode " << c.mode << " bpp " << c.bpp;
}

TEST_F(Packets, ReadersConsumeExactlyTheirPayload) {
    Pipe p(2, kHuge, 0, 0, 4096);
    // MICR payloads of the wrong length, an image info of the wrong length, a payload
    // larger than the reader's buffer: each is consumed whole, the next packet is found.
    std::vector<uint8_t> payload(120);
    // The 120 payload bytes carry a known stream from offset 0, so the MICR check below can tell
    // exactly how many bytes were copied.
    FillStream(payload.data(), payload.size(), 0);
    struct Step {
        uint32_t type, size;
    } steps[] = {{MicrPacket, 100}, {MicrPacket, 40}, {ImageInfoPacket, 120}, {ImagePacket, 120}};
    for (const Step& s : steps) {
        PacketHeader h;
        std::memset(&h, 0, sizeof h);
        h.type = s.type;
        h.dwSize = s.size;
        ASSERT_TRUE(WritePacket(p, h, payload.data()));
        // The page end after each packet carries -2039, so finding it next shows that the reader
        // consumed exactly its own payload.
        ASSERT_TRUE(WriteEndPacket(p, EopPacket, 0, 0, -2039));
    }
    for (const Step& s : steps) {
        SCOPED_TRACE(s.type);
        PacketHeader h;
        ASSERT_TRUE(ReadPacketHeader(p, &h));
        ASSERT_EQ(h.type, s.type);
        if (s.type == MicrPacket) {
            MicrRecord m;
            ASSERT_TRUE(ReadMicrPayload(p, h, &m));
            // The MICR reader copies at most 96 bytes, and the rest of the record stays zero: 100
            // bytes give 96, and 40 bytes give 40 followed by 56 zeros.
            uint32_t took = s.size < 96 ? s.size : 96;
            std::vector<uint8_t> b = Bytes(m);
            EXPECT_EQ(CheckStream(b.data(), took, 0), took);
            for (size_t i = took; i < 96; ++i) EXPECT_EQ(b[i], 0);
        } else if (s.type == ImageInfoPacket) {
            ImageInfoPayload info;
            // A payload of the wrong length is rejected but still consumed.
            EXPECT_FALSE(ReadImageInfoPayload(p, h, &info));
        } else {
            uint8_t small[64];
            EXPECT_FALSE(ReadPacketPayload(p, h, small, sizeof small));
        }
        ASSERT_TRUE(ReadPacketHeader(p, &h));
        EXPECT_EQ(h.type, uint32_t(EopPacket));
        EXPECT_EQ(h.lMessageStatusLong, -2039);
    }
    // Each page end was counted when written and uncounted when read, so both figures are back to
    // 0.
    EXPECT_EQ(p.GetSizes().data, 0);
    EXPECT_EQ(p.GetSizes().pageCount, 0u);
}

TEST_F(Packets, EveryPageEndPacketIsCountedAndUncounted) {
    Pipe p(2, kHuge, 0, 0, 4096);
    ASSERT_TRUE(WriteImagePacket(p, 1, "x", 1, 1, false));
    ASSERT_TRUE(WriteImageInfoPacket(p, 1, ImageInfoPayload{}));
    ASSERT_TRUE(WriteEndPacket(p, EofPacket, 1, 0, 0));
    ASSERT_TRUE(WriteImageInfoPacket(p, 1, ImageInfoPayload{}));
    ASSERT_TRUE(WriteEndPacket(p, EosPacket, 1, 0, 0));
    ASSERT_TRUE(WriteEndPacket(p, EopPacket, 1, 0, 0));   // added after an end of scan
    ASSERT_TRUE(WriteReleaseUnitPacket(p, 0, 0, 0, true));
    // The end-of-file, end-of-scan and end-of-page packets each count as one; the release unit
    // does not.
    EXPECT_EQ(p.GetSizes().pageCount, 3u);   // never for the release-unit packet

    // A non-blocking header read with a partial header consumes and uncounts nothing.
    Pipe q(2, kHuge, 0, 0, 4096);
    ASSERT_TRUE(WriteEndPacket(q, EopPacket, 0, 0, 0));
    std::vector<uint8_t> part(10);
    // The 28 header bytes are discarded with a raw read, which does not go through
    // ReadPacketHeader, so the page count stays at 1.
    ASSERT_TRUE(q.Read(28, nullptr));
    q.SetNonBlockingRead(true);
    ASSERT_TRUE(q.Write(10, part.data()));
    PacketHeader h;
    EXPECT_FALSE(ReadPacketHeader(q, &h));
    // The failed header read left the 10 partial bytes in the pipe.
    EXPECT_EQ(q.GetSizes().data, 10);
    EXPECT_EQ(q.GetSizes().pageCount, 1u);

    uint32_t types[] = {ImagePacket, ImageInfoPacket, EofPacket, ImageInfoPacket,
                        EosPacket,   EopPacket,       ReleaseUnitPacket};
    // These are the counts after each read: they drop by one at EOF, EOS and EOP and stay at 0 for
    // the release unit.
    uint32_t counts[] = {3, 3, 2, 2, 1, 0, 0};
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(ReadPacketHeader(p, &h));
        EXPECT_EQ(h.type, types[i]);
        ASSERT_TRUE(SkipPacketPayload(p, h));
        EXPECT_EQ(p.GetSizes().pageCount, counts[i]);
    }
}

// An IO-thread-like writer with a page limit on its pipe, a worker that passes every
// packet on to a second pipe, and a slow final reader: the writer's back-pressure wait
// must always end, every byte must arrive, and both counts must end at 0.
TEST_F(Packets, PageLimitedChainNeverStalls) {
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "memory");
        // A memory figure of 0 selects the "file" case and kHuge the "memory" case.
        MemoryFigure() = file ? 0 : kHuge;
        Pipe front(2, kHuge, 0, 6000, 1024);
        Pipe out(2, kHuge, 0, 3000, 1024);
        // A limit of two pages on the front pipe makes the writer reach high usage and wait.
        front.SetMaximumPageCount(2);
        const int kSheets = 40;
        const uint32_t kChunk = 700;

        // A failure in a thread aborts both pipes so that no side stays blocked.
        auto must = [&](bool ok) {
            if (!ok) {
                ADD_FAILURE() << "pipe operation failed";
                front.Abort();
                out.Abort();
            }
            return ok;
        };
        int highUsage = 0;
        std::atomic<bool> sawHigh{false};
        std::thread io([&] {
            std::vector<uint8_t> buf(kChunk);
            uint64_t pos = 0;
            // `pos` runs on across all sheets, so the final reader can check that the stream is
            // continuous over every chunk.
            for (int sheet = 0; sheet < kSheets; ++sheet) {
                if (front.IsHighUsage()) {
                    ++highUsage;
                    sawHigh = true;
                    if (!must(front.WaitLowUsage())) return;
                }
                // Each sheet has 1 to 4 chunks, cycling with the sheet number.
                for (int c = 0; c < 1 + sheet % 4; ++c) {
                    FillStream(buf.data(), kChunk, pos);
                    pos += kChunk;
                    if (!must(WriteImagePacket(front, 1, buf.data(), kChunk, kChunk, false))) return;
                }
                if (!must(WriteImageInfoPacket(front, 1, ImageInfoPayload{}))) return;
                // Every fifth sheet adds an end of file, one more chunk and a second info packet.
                // An EOF is not an EOP, so the page count still reaches 40.
                if (sheet % 5 == 4) {   // an inner end of file, then the page goes on
                    if (!must(WriteEndPacket(front, EofPacket, 1, 0, 0))) return;
                    FillStream(buf.data(), kChunk, pos);
                    pos += kChunk;
                    if (!must(WriteImagePacket(front, 1, buf.data(), kChunk, kChunk, true))) return;
                    if (!must(WriteImageInfoPacket(front, 1, ImageInfoPayload{}))) return;
                }
                if (!must(WriteEndPacket(front, EopPacket, 1, 0, 0))) return;
                if (!must(WriteReleaseUnitPacket(front, sheet + 1 < kSheets, 0, 0,
                                                   sheet + 1 == kSheets))) return;
            }
        });
        std::thread worker([&] {
            std::vector<uint8_t> buf(kChunk);
            for (;;) {
                PacketHeader h;
                if (!must(ReadPacketHeader(front, &h))) return;
                // Every payload fits in kChunk: image packets are 700 bytes, info packets 150, and
                // the end packets carry none.
                if (!must(ReadPacketPayload(front, h, buf.data(), kChunk))) return;
                if (!must(WritePacket(out, h, buf.data()))) return;
                if (h.type == ReleaseUnitPacket && h.blJobFinished) return;
            }
        });
        // The application starts late, so the page limit is reached whatever the scheduling.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The reader waits up to 10 s for the writer to reach high usage before it starts reading.
        while (!sawHigh && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<uint8_t> buf(kChunk);
        uint64_t pos = 0;
        int pages = 0;
        for (;;) {
            PacketHeader h;
            if (!must(ReadPacketHeader(out, &h))) break;
            if (IsImagePacket(h)) {
                if (!must(ReadPacketPayload(out, h, buf.data(), kChunk))) break;
                // Each image payload must continue the stream from the last byte checked.
                if (!must(CheckStream(buf.data(), h.dwSize, pos) == h.dwSize)) break;
                pos += h.dwSize;
                std::this_thread::yield();   // a slow application
            } else {
                if (!must(SkipPacketPayload(out, h))) break;
            }
            if (h.type == EopPacket) ++pages;
            if (h.type == ReleaseUnitPacket && h.blJobFinished) break;
        }
        io.join();
        worker.join();
        EXPECT_EQ(pages, kSheets);
        EXPECT_GT(highUsage, 0);   // the back-pressure wait was really taken
        // Every counted end packet was read again downstream, so both page counts and both data
        // sizes end at 0.
        EXPECT_EQ(front.GetSizes().pageCount, 0u);
        EXPECT_EQ(out.GetSizes().pageCount, 0u);
        EXPECT_EQ(front.GetSizes().data, 0);
        EXPECT_EQ(out.GetSizes().data, 0);
    }
}
