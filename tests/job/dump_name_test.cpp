/*
 * Checks how the IO thread names its raw dumps, and that at debug level 3 those dumps hold the
 * sheets as the scanner delivered them. It also checks the JPEG quantisation tables built for a
 * page size. Names join the reduced serial, the side, a three-digit sheet count and an optional
 * IR/UV suffix. Serials have dots, slashes and spaces turned into underscores and are cut at 128
 * characters. Each dump test loads its configuration into a temporary registry, runs a job, closes
 * the driver log before reading the files and resets the log at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "job/io_thread.h"
#include "job/job_state.h"
#include "job/jpeg_quant_tables.h"
#include "core/safe_file_name.h"
#include "platform/files.h"

#include <algorithm>

TEST(IoDumpName, SerialIsReducedToASafeFileName) {
    EXPECT_EQ(IoDumpName("SN0001", true, 1, false), "SN0001-IORawFront001.raw");
    EXPECT_EQ(IoDumpName("SN0001", false, 12, true), "SN0001-IORawRear012_IRUV.raw");
    // "../../" is six characters, each becoming '_', and the slash and space in "etc/x y" are
    // replaced the same way.
    EXPECT_EQ(IoDumpName("../../etc/x y", true, 2, false), "______etc_x_y-IORawFront002.raw");
    const std::string longSerial(300, 'A');
    // A 300-character serial keeps only its first 128 characters.
    EXPECT_EQ(IoDumpName(longSerial.c_str(), true, 3, false), std::string(128, 'A') + "-IORawFront003.raw");
}

TEST(JpegQuantTables, ScaledForThePageSize) {
    uint8_t luma[64], chroma[64];
    // Returns 1 for this page size, and only the first eight entries of each table are compared.
    ASSERT_EQ(BuildJpegQuantTables(2, 1, 0, 2550, 3300, luma, chroma), 1);
    const uint8_t l[8] = {5, 4, 4, 5, 8, 13, 17, 20}, c[8] = {6, 6, 8, 15, 32, 32, 32, 32};
    EXPECT_EQ(0, std::memcmp(luma, l, 8));
    EXPECT_EQ(0, std::memcmp(chroma, c, 8));
    // A height of -1 still returns 1.
    EXPECT_EQ(BuildJpegQuantTables(2, 1, 0, 2550, -1, luma, chroma), 1);
    // These argument sets, and a null luma table, return -1.
    EXPECT_EQ(BuildJpegQuantTables(2, 3, 4, 2550, 3300, luma, chroma), -1);
    EXPECT_EQ(BuildJpegQuantTables(2, 2, 0, 2550, 3300, luma, chroma), -1);
    EXPECT_EQ(BuildJpegQuantTables(2, 1, 0, 2550, 3300, nullptr, chroma), -1);
}

#include "job_fixture.h"
#include "dump_config.h"

using jobtest::JobTest;

// At debug level 3 the IO thread keeps what it read of each sheet in a dump file named
// after the (reduced) serial, in the trace folder.
TEST_F(JobTest, IoDumpFilesHoldTheSheetsAsRead) {
    rztest::TempDir saveDir;
    rztest::TempRegistry dumpReg(saveDir);
    jobtest::LoadDumpConfig(dumpReg, saveDir);
    sim::ScannerConfig cfg;
    cfg.sheets = 2;
    Open(cfg);
    ASSERT_TRUE(Start(jobtest::LineartRecord(1024, 100))) << ctx.lLastStatus;
    jobtest::ReadSheet(*JobPipesOf(ctx).frontIo);
    jobtest::ReadSheet(*JobPipesOf(ctx).frontIo);
    EXPECT_TRUE(EndReadJob());
    CloseDriverLog();
    const std::string serial = record.szSerial;
    for (uint32_t sheet = 1; sheet <= 2; ++sheet) {
        // The name is built from the unreduced serial, since IoDumpName does the reduction itself.
        const std::string dump = rztest::ReadFile(saveDir.file(IoDumpName(serial.c_str(), true, sheet, false)));
        // Sheet index sheet − 1, front side, as the scanner generates it.
        const std::vector<uint8_t> page = Expected(sheet - 1, 0, 1024, 1, 100);
        EXPECT_EQ(dump, std::string(page.begin(), page.end())) << sheet;
    }
    ResetDriverLogForTest();
}

// Pages that the scanner splits into files: at debug level 3 each file's data move to a dump
// of their own as its end arrives, numbered by the end-of-file count (with the sides in
// turns, each side's files by their own count).
TEST_F(JobTest, IoDumpOfEachFileIsMovedAtItsEnd) {
    struct Case {
        const char* name;
        uint32_t duplexMode;   // 0 simplex, its page ended by an end of file
        uint16_t method;
    };
    // Simplex uses method 1, and duplex mode 6 runs with method 4, whose sides are split by an end
    // of file.
    for (const Case& c : {Case{"simplex", 0, 1}, Case{"sides_split_by_an_end_of_file", 6, 4}}) {
        SCOPED_TRACE(c.name);
        rztest::TempDir saveDir;
        rztest::TempRegistry dumpReg(saveDir);
        jobtest::LoadDumpConfig(dumpReg, saveDir);
        sim::ScannerConfig cfg;
        cfg.sheets = 1;
        if (c.duplexMode) cfg.duplexMode = c.duplexMode;
        Open(cfg);
        // In simplex the end of file comes from an injected fault.
        if (!c.duplexMode) {
            sim::Fault eof;
            eof.kind = sim::FaultKind::EndOfFile;
            vs->InjectFault(eof);
        }
        ASSERT_TRUE(Start(jobtest::LineartRecord(1024, 100, c.method))) << ctx.lLastStatus;
        const std::vector<jobtest::Packet> front = jobtest::ReadSheet(*JobPipesOf(ctx).frontIo);
        if (c.duplexMode) jobtest::ReadSheet(*JobPipesOf(ctx).rearIo);
        EXPECT_TRUE(
            std::any_of(front.begin(), front.end(), [](const jobtest::Packet& k) { return k.h.type == EofPacket; }));
        EXPECT_TRUE(EndReadJob());
        CloseDriverLog();
        // The reduced serial, as IoDumpName would produce it, so the moved files' names can be
        // spelt out here.
        const std::string serial = SafeFileNamePart(record.szSerial);
        const std::string frontFile = rztest::ReadFile(saveDir.file(serial + "-IORawFront001_EOF001.raw"));
        const std::string rearFile = rztest::ReadFile(saveDir.file(serial + "-IORawRear001_EOF001.raw"));
        // The plain per-sheet dumps must be gone once their data has been moved.
        const bool frontLeft = platform::FileExists(saveDir.file(IoDumpName(record.szSerial, true, 1, false)));
        const bool rearLeft = platform::FileExists(saveDir.file(IoDumpName(record.szSerial, false, 1, false)));
        ResetDriverLogForTest();
        const std::vector<uint8_t> page = Expected(0, 0, 1024, 1, 100);
        EXPECT_TRUE(frontFile == std::string(page.begin(), page.end())) << frontFile.size() << " bytes, front";
        EXPECT_FALSE(frontLeft);
        EXPECT_FALSE(rearLeft);
        if (c.duplexMode) {
            const std::vector<uint8_t> back = Expected(0, 1, 1024, 1, 100);
            EXPECT_TRUE(rearFile == std::string(back.begin(), back.end())) << rearFile.size() << " bytes, rear";
        }
        // Restarted so the next case opens a fresh job.
        Restart();
    }
}
