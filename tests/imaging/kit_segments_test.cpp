// The kit decoder on files with restart intervals: decoded in segments on worker threads,
// the lines are those of one decoder reading the whole file, in any size of request.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "imaging/JPGIJLKit.h"
#include "jpeg_helpers.h"

using namespace qxtest;

namespace {
// One libjpeg decoder over the whole file, as the kit sets it up.
Decoded referenceDecode(const std::vector<uint8_t>& file) { return libjpegDecode(file, false, true, true); }

struct KitLines {
    int32_t open = 0, last = 0, warnings = 0;
    bool segments = false;
    std::vector<uint8_t> pixels;
};

// The file through the kit decoder, `chunk` lines a call into lines `pad` bytes wider than
// the image's.
KitLines kitLines(const std::vector<uint8_t>& file, int32_t chunk, int32_t pad = 0) {
    KitLines k;
    IjlDecoder* dec = nullptr;
    IjlImageInfo info;
    k.open = ijlKitDecodeOpen(file.data(), file.size(), &dec, &info);
    if (k.open != kIjlOk) return k;
    k.segments = ijlKitDecodeInSegments(dec);
    const int64_t row = int64_t(info.width) * info.channels, bpl = row + pad;
    std::vector<uint8_t> out(size_t(bpl) * info.height, 0xEE);
    for (int32_t y = 0; y < info.height && k.last == kIjlOk; y += chunk)
        k.last = ijlKitDecodeLines(dec, out.data() + y * bpl, bpl, std::min(chunk, info.height - y), &k.warnings);
    ijlKitDecodeClose(dec);
    for (int32_t y = 0; y < info.height; ++y) {
        k.pixels.insert(k.pixels.end(), out.begin() + y * bpl, out.begin() + y * bpl + row);
        for (int64_t x = row; x < bpl; ++x) EXPECT_EQ(out[size_t(y * bpl + x)], 0xEE) << "pad of line " << y;
    }
    return k;
}

bool threadsToSpare() { return std::thread::hardware_concurrency() >= 4; }

struct Case {
    const char* name;
    int width, height, channels, hSamp, vSamp;
    int rowsPerInterval;  // restart interval in MCU rows
};

TEST(KitSegments, LinesAreThoseOfTheWholeFileInAnyRequestSize) {
    const Case cases[] = {
        {"gray, a marker every MCU row", 2544, 1100, 1, 1, 1, 1},
        {"gray, every two rows, odd size", 1001, 777, 1, 1, 1, 2},
        {"4:2:0", 603, 1700, 3, 2, 2, 1},
        {"4:2:2", 640, 900, 3, 2, 1, 1},
        {"4:4:4, every three rows", 200, 1300, 3, 1, 1, 3},
        {"just over one segment", 64, 264, 1, 1, 1, 1},
        {"gray, one line in the last segment, narrow", 13, 513, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = makeImage(c.width, c.height, c.channels, 7);
        LibjpegOptions o;
        o.quality = 85;
        o.hSamp = c.hSamp;
        o.vSamp = c.vSamp;
        const int mcuW = c.channels == 3 ? 8 * c.hSamp : 8;
        o.restartInterval = (c.width + mcuW - 1) / mcuW * c.rowsPerInterval;
        const std::vector<uint8_t> file = libjpegEncode(img, o);
        ASSERT_FALSE(file.empty());
        const Decoded ref = referenceDecode(file);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(ref.warnings, 0);
        for (int32_t chunk : {32, 7, 96, c.height}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const KitLines k = kitLines(file, chunk, chunk == 7 ? 5 : 0);
            ASSERT_EQ(k.open, kIjlOk);
            EXPECT_EQ(k.last, kIjlOk);
            EXPECT_EQ(k.warnings, 0);
            if (threadsToSpare()) {
                EXPECT_TRUE(k.segments);
            }
            EXPECT_TRUE(k.pixels == ref.img.pixels);
        }
    }
}

// Files that do not qualify are decoded by one decoder, as before.
TEST(KitSegments, OtherFilesAreDecodedAsOne) {
    const Image img = makeImage(160, 1100, 1, 3);
    LibjpegOptions o;
    o.restartInterval = 0;
    const std::vector<uint8_t> plain = libjpegEncode(img, o);
    o.restartInterval = 7;  // not whole MCU rows (20 a row)
    const std::vector<uint8_t> partRows = libjpegEncode(img, o);
    o.restartInterval = 20;
    std::vector<uint8_t> misnumbered = libjpegEncode(img, o);
    // The fifth restart marker says RST5 for RST4: the data stay whole, the numbering not.
    int seen = 0;
    for (size_t p = 2; p + 1 < misnumbered.size(); ++p)
        if (misnumbered[p] == 0xFF && misnumbered[p + 1] >= 0xD0 && misnumbered[p + 1] <= 0xD7 && ++seen == 5) {
            misnumbered[p + 1] = 0xD5;
            break;
        }
    ASSERT_EQ(seen, 5);
    o.restartInterval = 20;
    const std::vector<uint8_t> shortImage = libjpegEncode(makeImage(160, 200, 1, 3), o);
    struct Other {
        const char* name;
        const std::vector<uint8_t>& file;
    };
    for (const Other& f : {Other{"no restart interval", plain}, Other{"intervals of part rows", partRows},
                           Other{"a misnumbered marker", misnumbered}, Other{"one segment's lines", shortImage}}) {
        SCOPED_TRACE(f.name);
        const Decoded ref = referenceDecode(f.file);
        ASSERT_TRUE(ref.ok);
        const KitLines k = kitLines(f.file, 32);
        ASSERT_EQ(k.open, kIjlOk);
        EXPECT_FALSE(k.segments);
        EXPECT_EQ(k.last, kIjlOk);
        EXPECT_EQ(k.warnings > 0, ref.warnings > 0);
        EXPECT_TRUE(k.pixels == ref.img.pixels);
    }
}

// Damaged entropy data inside one segment: the page is delivered, with warnings, and the
// segments after it are whole.
TEST(KitSegments, DamageInOneSegmentIsWarnedAndStaysThere) {
    if (!threadsToSpare()) GTEST_SKIP() << "no threads to spare: decoded as one";
    const Image img = makeImage(320, 1024, 1, 5);
    LibjpegOptions o;
    o.restartInterval = 40;
    std::vector<uint8_t> file = libjpegEncode(img, o);
    const Decoded ref = referenceDecode(file);
    // Garble bytes just after the 10th restart marker (inside the first segment's 32 rows).
    int seen = 0;
    for (size_t p = 2; p + 40 < file.size(); ++p)
        if (file[p] == 0xFF && file[p + 1] >= 0xD0 && file[p + 1] <= 0xD7 && ++seen == 10) {
            for (size_t q = p + 4; q < p + 36; ++q)
                if (file[q] != 0xFF && file[q - 1] != 0xFF) file[q] = uint8_t(file[q] * 7 + 1);
            break;
        }
    ASSERT_EQ(seen, 10);
    const KitLines k = kitLines(file, 32);
    ASSERT_EQ(k.open, kIjlOk);
    EXPECT_TRUE(k.segments);
    EXPECT_EQ(k.last, kIjlOk);
    EXPECT_GT(k.warnings, 0);
    const size_t segmentBytes = size_t(256) * 320;
    ASSERT_EQ(k.pixels.size(), ref.img.pixels.size());
    EXPECT_TRUE(std::equal(k.pixels.begin() + segmentBytes, k.pixels.end(), ref.img.pixels.begin() + segmentBytes));
}

// A decoder closed half-way withdraws its segments; decoders on several threads at once keep
// their own lines.
TEST(KitSegments, ClosedHalfWayAndSideBySide) {
    const Image img = makeImage(480, 1500, 3, 9);
    LibjpegOptions o;
    o.hSamp = o.vSamp = 2;
    o.restartInterval = 30;
    const std::vector<uint8_t> file = libjpegEncode(img, o);
    const Decoded ref = referenceDecode(file);
    for (int32_t lines : {0, 1, 300, 1499}) {
        IjlDecoder* dec = nullptr;
        IjlImageInfo info;
        ASSERT_EQ(ijlKitDecodeOpen(file.data(), file.size(), &dec, &info), kIjlOk);
        std::vector<uint8_t> out(size_t(480) * 3 * 1500);
        int32_t warnings = 0;
        if (lines) {
            EXPECT_EQ(ijlKitDecodeLines(dec, out.data(), 480 * 3, lines, &warnings), kIjlOk);
        }
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + size_t(lines) * 480 * 3, ref.img.pixels.begin()));
        ijlKitDecodeClose(dec);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            const KitLines k = kitLines(file, 16 * (1 + t));
            EXPECT_EQ(k.last, kIjlOk);
            EXPECT_TRUE(k.pixels == ref.img.pixels);
        });
    for (std::thread& t : threads) t.join();
}
// The workers are the process's: a child forked after they started has none of them and
// starts its own (a child waiting on the parent's would hang). TSan does not let a child of
// a threaded process start threads.
#if !defined(__SANITIZE_THREAD__)
TEST(KitSegments, AForkedChildDecodesWithWorkersOfItsOwn) {
    if (!threadsToSpare()) GTEST_SKIP() << "no threads to spare: files are decoded as one";
    const Image img = makeImage(640, 1200, 1, 4);
    LibjpegOptions o;
    o.restartInterval = 80;
    const std::vector<uint8_t> file = libjpegEncode(img, o);
    const Decoded ref = referenceDecode(file);
    const KitLines parent = kitLines(file, 64);
    ASSERT_TRUE(parent.segments);
    ASSERT_TRUE(parent.pixels == ref.img.pixels);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);  // a hang ends the child with SIGALRM
        const KitLines k = kitLines(file, 64);
        _exit(k.segments && k.last == kIjlOk && k.pixels == ref.img.pixels ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
}  // namespace
