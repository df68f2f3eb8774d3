/*
 * Checks what InitDeviceContext puts in a fresh DeviceContext and what FreeDeviceContext takes
 * back out. The defaults checked are plain fields, JPEG quantization and Huffman tables, and
 * synchronisation handles. The JPEG tables are compared entry by entry with the tables
 * libjpeg-turbo itself builds for an RGB compressor. Context pairs the init and free calls around
 * a scope, and LibjpegDefaults builds the reference compressor. The last test lets a second thread
 * rewrite the job flags while JobMarkedActive reads them, so ThreadSanitizer can catch any
 * non-atomic access.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include <jpeglib.h>

#include "device/device_context.h"
#include "device/device_open.h"
#include "platform/alloc.h"

namespace {
// Runs init in the constructor and free in the destructor, both with a null first argument, so
// each test gets a fresh context that is freed when the test ends.
struct Context {
    DeviceContext ctx;
    Context() { InitDeviceContext(nullptr, &ctx); }
    ~Context() { FreeDeviceContext(nullptr, &ctx); }
};

// The standard tables as libjpeg-turbo sets them up for a compressor.
struct LibjpegDefaults {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    LibjpegDefaults() {
        // The error manager must be set before jpeg_create_compress, which reports failures
        // through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        // jpeg_set_defaults chooses its tables from the input colour space, so the colour space
        // and component count must be set before it runs.
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 50, TRUE);   // scale 100 %: the example tables themselves
    }
    ~LibjpegDefaults() { jpeg_destroy_compress(&cinfo); }
};

// Our block is 16 code-length counts followed by 256 value slots, while libjpeg's bits array
// starts at index 1. For example, the luminance DC counts add up to 12, so slots 16 to 27 are
// compared with huffval and slots 28 to 271 must be zero.
void ExpectHuffman(const uint8_t* ours, const JHUFF_TBL* theirs, const char* name) {
    int used = 0;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ours[i], theirs->bits[i + 1]) << name << " count " << i;
        used += ours[i];
    }
    for (int i = 0; i < used; ++i) EXPECT_EQ(ours[16 + i], theirs->huffval[i]) << name << " value " << i;
    for (int i = used; i < 256; ++i) EXPECT_EQ(ours[16 + i], 0) << name << " padding " << i;
}
}  // namespace

TEST(DeviceContext, Defaults) {
    Context c;
    EXPECT_EQ(c.ctx.pIo.get(), nullptr);
    EXPECT_EQ(c.ctx.pScanner.get(), nullptr);
    EXPECT_EQ(c.ctx.blOpened, 0);
    EXPECT_EQ(c.ctx.blScanParameterChecked, 0);
    EXPECT_EQ(c.ctx.lLastStatus, 0);
    EXPECT_DOUBLE_EQ(c.ctx.dLuminanceR, 0.299);
    EXPECT_DOUBLE_EQ(c.ctx.dLuminanceG, 0.587);
    EXPECT_DOUBLE_EQ(c.ctx.dLuminanceB, 0.114);
    // The rear padding is compared from padding + 3, so it must read {220, 0, 0} and the front
    // must read {220, 220, 220}.
    const uint8_t padding[6] = {220, 220, 220, 220, 0, 0};
    EXPECT_EQ(std::memcmp(c.ctx.abyPaddingFront, padding, 3), 0);
    EXPECT_EQ(std::memcmp(c.ctx.abyPaddingRear, padding + 3, 3), 0);
    for (int32_t k : c.ctx.alBackgroundKey) EXPECT_EQ(k, -1);
    // These handles are created by init; the free test below expects pJobCritSec to be null again
    // afterwards.
    EXPECT_NE(c.ctx.pJobCritSec, nullptr);
    EXPECT_NE(c.ctx.hPageModeMutex, nullptr);
    EXPECT_NE(c.ctx.hIoContinueEvent, nullptr);
}

TEST(DeviceContext, LuminanceDcTableOfTheStandard) {
    Context c;
    // 1 + 5 + six times 1 gives 12 codes, so exactly the values 0 to 11 follow in order.
    const uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t* dc = c.ctx.abyHuffmanTables[1];
    EXPECT_EQ(std::memcmp(dc, counts, 16), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(dc[16 + i], i);
}

TEST(DeviceContext, JpegTablesMatchLibjpegTurbo) {
    Context c;
    LibjpegDefaults lib;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(c.ctx.abyQuantTables[t][i], lib.cinfo.quant_tbl_ptrs[t]->quantval[i]) << t << " " << i;
    // Our Huffman tables are stored in the order luminance AC, luminance DC, chrominance AC,
    // chrominance DC; libjpeg keeps its AC and DC tables in separate arrays.
    ExpectHuffman(c.ctx.abyHuffmanTables[0], lib.cinfo.ac_huff_tbl_ptrs[0], "luminance AC");
    ExpectHuffman(c.ctx.abyHuffmanTables[1], lib.cinfo.dc_huff_tbl_ptrs[0], "luminance DC");
    ExpectHuffman(c.ctx.abyHuffmanTables[2], lib.cinfo.ac_huff_tbl_ptrs[1], "chrominance AC");
    ExpectHuffman(c.ctx.abyHuffmanTables[3], lib.cinfo.dc_huff_tbl_ptrs[1], "chrominance DC");
}

TEST(DeviceContext, FreeReleasesWhatTheContextHolds) {
    // Never opened: nothing to free, and freeing twice is harmless.
    {
        DeviceContext ctx;
        InitDeviceContext(nullptr, &ctx);
        FreeDeviceContext(nullptr, &ctx);
        EXPECT_EQ(ctx.pGammaBuffer.get(), nullptr);
        EXPECT_EQ(ctx.pJobCritSec, nullptr);
        // The second free of an already freed context must find null handles and empty buffers and
        // do nothing.
        FreeDeviceContext(nullptr, &ctx);
    }
    // Opened: gamma banks, calibration passes and background lines are freed (LeakSanitizer
    // reports anything left).
    DeviceContext ctx;
    InitDeviceContext(nullptr, &ctx);
    // A 2048-byte buffer with a 1024-byte bank size means two banks.
    ctx.wGammaBankSize = 1024;
    ctx.pGammaBuffer.reset(static_cast<uint8_t*>(platform::Alloc(2048)));
    ctx.byCalibrationCount = 3;
    for (int i = 0; i < 3; ++i) ctx.ppCalibrationData.emplace_back(static_cast<uint8_t*>(platform::Alloc(100)));
    ctx.pBackground.reset(static_cast<uint8_t*>(platform::Alloc(64)));
    // A non-default key value proves that free resets the key to -1 rather than just leaving it
    // unchanged.
    ctx.alBackgroundKey[0] = 5;
    FreeDeviceContext(nullptr, &ctx);
    EXPECT_EQ(ctx.pGammaBuffer.get(), nullptr);
    EXPECT_TRUE(ctx.ppCalibrationData.empty());
    EXPECT_EQ(ctx.byCalibrationCount, 0);
    EXPECT_EQ(ctx.pBackground.get(), nullptr);
    EXPECT_EQ(ctx.alBackgroundKey[0], -1);
}

// A second application thread asks whether a job runs (RZTerminateDevice, RZDeviceStatus)
// while the job's own thread ends its page: the flags are shared without a lock, so every
// access is atomic (ThreadSanitizer reports the plain form).
TEST(DeviceContext, JobFlagsAreTestedWhileAnotherThreadSetsThem) {
    Context c;
    std::thread job([&] {
        for (uint32_t i = 0; i < 20000; ++i) {
            // Running follows bit 0 of the counter and Active follows bit 1, so all four flag
            // combinations occur while the reader polls.
            c.ctx.blJobRunning = i & 1;
            c.ctx.blJobActive = (i >> 1) & 1;
        }
        c.ctx.blJobActive = 0;
        c.ctx.blJobRunning = 0;
    });
    uint32_t seen = 0;
    for (int i = 0; i < 20000; ++i) seen += JobMarkedActive(&c.ctx) ? 1 : 0;
    job.join();
    EXPECT_FALSE(JobMarkedActive(&c.ctx));
    // How many true answers the reader sees depends on scheduling, so the count is only bounded;
    // the real checks are the final false and a clean ThreadSanitizer run.
    EXPECT_LE(seen, 20000u);
}
