// The job family's exports on a device the driver opened (a virtual scanner in this
// process), with a look at what they store in the device context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/driver_globals.h"
#include "device/device_context.h"
#include "device/device_manager.h"
#include "device/scanner.h"
#include "rzdrv.h"
#include "support/temp_env.h"

namespace {

// Each test runs against a freshly initialized driver with one virtual scanner, serial JOBAPI with
// two sheets, opened as handle h. The fixture then reads the gamma layout from the device context:
// bank bytes per head and T bytes per filter table, with four tables to a bank.
class JobApi : public ::testing::Test {
protected:
    void SetUp() override {
        rztest::WriteFile(dir.file("scanners.txt"), "count = 1\nserial = JOBAPI\nsheets = 2\n");
        setenv("RZDRV_VIRTUAL_SCANNERS", dir.file("scanners.txt").c_str(), 1);
        // RZInitializeDriver reads the scanner list named by the environment variable set on the
        // line before, so these two steps must stay in this order.
        ASSERT_EQ(RZInitializeDriver(1), 0);
        DeviceListHead* list = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
        ASSERT_GE(count, 1u);
        // Opens the first listed device by its address; h receives the handle that every export
        // below is given.
        ASSERT_EQ(RZInitializeDevice(0, list->pFirst->pszAddress, &h), 0);
        ctx = g_pDeviceManager->GetDeviceByHandle(h);
        ASSERT_NE(ctx, nullptr);
        // Table() reads the banks directly, so they must exist once the device is open.
        ASSERT_NE(ctx->pGammaBuffer.get(), nullptr);
        bank = ctx->wGammaBankSize;
        // A bank holds filters 0 to 3 of one head. For example, a 2048-byte bank gives T = 512,
        // which puts filter 2 of head 2 at offset 2048 + 1024.
        T = bank / 4;
    }
    void TearDown() override { RZTerminateDriver(); }
    // Table of filter f of head (1 or 2).
    const uint8_t* Table(uint32_t head, uint32_t filter) const {
        // head counts from 1 and filter from 0, with no range check: callers pass head 1 or 2 and
        // filter 0 to 3.
        return ctx->pGammaBuffer.get() + (head - 1) * bank + filter * T;
    }
    // A table of the device's own size, entries as the device stores them.
    std::vector<uint8_t> DeviceTable(uint8_t seed) const {
        std::vector<uint8_t> t(T);
        // Entries wrap modulo 256, so different seeds (5 and 9, for instance) give different
        // tables and a test can tell which call wrote a table.
        for (uint32_t i = 0; i < T; ++i) t[i] = uint8_t(i * 3 + seed);
        return t;
    }

    rztest::TempDir dir;
    HDevice h = 0;
    DeviceContext* ctx = nullptr;
    uint32_t bank = 0, T = 0;
};

TEST_F(JobApi, GammaHeadZeroFilterZeroStoresSixTablesAndNeverFilterZero) {
    // Filter 0 of head 1 is copied before the call so the test can prove that the call leaves it
    // alone.
    std::vector<uint8_t> filter0(Table(1, 0), Table(1, 0) + T);
    auto t = DeviceTable(5);
    // The last two arguments are filter, then head. Filter 0 with head 0 stores the table as
    // filters 1 to 3 of both heads.
    ASSERT_EQ(RZSetGamma(0, &h, t.data(), T, 8, 0, 0), 0);
    for (uint32_t head = 1; head <= 2; ++head)
        for (uint32_t f = 1; f <= 3; ++f) EXPECT_EQ(std::memcmp(Table(head, f), t.data(), T), 0) << head << "/" << f;
    EXPECT_EQ(std::memcmp(Table(1, 0), filter0.data(), T), 0);
    EXPECT_EQ(ctx->blGammaChanged, 1);

    // Head 1 with filter 0 is filter 0 of head 1 alone.
    auto u = DeviceTable(9);
    ASSERT_EQ(RZSetGamma(0, &h, u.data(), T, 8, 0, 1), 0);
    EXPECT_EQ(std::memcmp(Table(1, 0), u.data(), T), 0);
    // Head 2's filter 0 is untouched, so it differs from u.
    EXPECT_NE(std::memcmp(Table(2, 0), u.data(), T), 0);
}

TEST_F(JobApi, GammaRefusesWhatTheDeviceFormatCannotTake) {
    auto t = DeviceTable(1);
    // Both banks are snapshotted so the test can show that none of the refused calls below stores
    // anything.
    std::vector<uint8_t> before(ctx->pGammaBuffer.get(), ctx->pGammaBuffer.get() + 2 * bank);
    EXPECT_EQ(RZSetGamma(0, &h, t.data(), T, 8, 4, 1), -2005);    // filter above 3
    EXPECT_EQ(RZSetGamma(0, &h, t.data(), T, 8, 1, 3), -2005);    // head above 2
    // A length of 100 is neither T nor the 256 entries of an 8-bit table, so it is refused like a
    // bad filter or head.
    EXPECT_EQ(RZSetGamma(0, &h, t.data(), 100, 8, 1, 1), -2005);  // neither the table size nor 8-bit
    EXPECT_EQ(RZSetGamma(0, &h, nullptr, T, 8, 1, 1), -2005);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ctx->pGammaBuffer.get()));
    HDevice bad = 77;
    // An unknown handle gets -2019, a different code from the -2005 given for bad arguments.
    EXPECT_EQ(RZSetGamma(0, &bad, t.data(), T, 8, 1, 1), -2019);
    // A device that was never opened has no banks to write into.
    platform::AllocPtr<uint8_t[]> banks = std::move(ctx->pGammaBuffer);
    EXPECT_EQ(RZSetGamma(0, &h, t.data(), T, 8, 1, 1), -2005);
    ctx->pGammaBuffer = std::move(banks);
}

TEST_F(JobApi, GammaOfEightBitsWidensOnSixteenBitBanksAndIsKeptDuringAJob) {
    std::vector<uint8_t> eight(256);
    for (int i = 0; i < 256; ++i) eight[i] = uint8_t(255 - i);
    // A 2048-byte bank means 512-byte tables of 16-bit entries. Each 8-bit value i is stored as
    // the byte pair 0, 255 - i.
    if (bank == 2048) {
        ASSERT_EQ(RZSetGamma(0, &h, eight.data(), 256, 8, 2, 2), 0);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(Table(2, 2)[2 * i], 0) << i;
            EXPECT_EQ(Table(2, 2)[2 * i + 1], 255 - i) << i;
        }
    } else {
        // Otherwise the bank holds 8-bit entries, and the 256-byte table is stored as given.
        ASSERT_EQ(RZSetGamma(0, &h, eight.data(), 256, 8, 2, 2), 0);
        EXPECT_EQ(std::memcmp(Table(2, 2), eight.data(), 256), 0);
    }
    // While a job runs a different table is only compared, not stored.
    std::vector<uint8_t> kept(Table(2, 2), Table(2, 2) + T);
    // Setting the flag by hand stands for a running job without scanning a page.
    ctx->blJobRunning = 1;
    auto other = DeviceTable(77);
    // The call still returns 0; only the stored bank shows that the table was not taken.
    EXPECT_EQ(RZSetGamma(0, &h, other.data(), T, 8, 2, 2), 0);
    EXPECT_EQ(std::memcmp(Table(2, 2), kept.data(), T), 0);
    ctx->blJobRunning = 0;
}

TEST_F(JobApi, StartJobDuringAJobChangesNothing) {
    ctx->blJobRunning = 1;
    ctx->JobIOScanParameter.PixelNum = 1234;
    ctx->blPageModeArmed = 1;
    // -2001 is returned while a job runs, and the refused call must leave PixelNum and the
    // page-mode flag as they were.
    EXPECT_EQ(RZStartJob(0, &h, 0, 0), -2001);
    EXPECT_EQ(ctx->JobIOScanParameter.PixelNum, 1234u);
    EXPECT_EQ(ctx->blPageModeArmed, 1);
    ctx->blJobRunning = 0;
    ctx->blPageModeArmed = 0;
    EXPECT_EQ(RZStartJob(0, &h, 0, 0), 0);
    // Outside a job, RZStartJob resets the job's parameter copy, so PixelNum reads 0.
    EXPECT_EQ(ctx->JobIOScanParameter.PixelNum, 0u);
}

TEST_F(JobApi, HardwareProcessingOnlyOnScannersThatProcessImages) {
    HWImageProcParam p;
    std::memset(&p, 0, sizeof p);
    p.version = 7;   // refused for the device before the record is looked at
    // The scanner's image-processing support depends on its configuration. Without support, every
    // record is refused, whatever its version.
    if (!ctx->pScanner->DoesImageProcessing()) {
        EXPECT_EQ(RZSetHWProcess(0, &h, &p, 0), -2005);
        p.version = 200;
        EXPECT_EQ(RZSetHWProcess(0, &h, &p, 0), -2005);
    }
    // Side 3 is refused on any scanner.
    EXPECT_EQ(RZSetHWProcess(0, &h, &p, 3), -2005);
}

TEST_F(JobApi, ImageInformationMapsTheImageTypeBitAndRefillsTheCallersRecord) {
    // Each pair maps the type bit stored in the device context to the ScanMode the export answers.
    // The value 3 (two bits) and the value 0 both answer 0.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 0},   {2, 1},   {4, 5},   {8, 2},    {16, 2},   {32, 2}, {64, 4},
                                                   {512, 4}, {1024, 6}, {2048, 7}, {3, 0},    {0, 0}};
    ImageInformation* mine = nullptr;
    // Called with a null pointer, the export hands out a record; later calls with that pointer
    // refill the same record.
    ASSERT_EQ(RZRequestImageInfo(0, &h, &mine, 0), 0);   // from the record pool
    ASSERT_NE(mine, nullptr);
    ImageInformation* first = mine;
    for (const auto& c : cases) {
        ctx->dwImageScanMode = c.first;
        ctx->dwImageWidth = 100;
        ctx->dwImageHeight = 200;
        ctx->dwImageSize = 20000;
        ctx->dwImageBytesPerLine = 100;
        ctx->wImageJPEGDRI = 3;
        ASSERT_EQ(RZRequestImageInfo(0, &h, &mine, 0), 0);
        EXPECT_EQ(mine, first);
        EXPECT_EQ(mine->version, 200);
        EXPECT_EQ(mine->Size, 64);
        EXPECT_EQ(mine->ScanMode, c.second) << c.first;
        EXPECT_EQ(mine->Width, 100u);
        EXPECT_EQ(mine->Height, 200u);
        EXPECT_EQ(mine->ImageSize, 20000u);
        EXPECT_EQ(mine->JPEGDRI, 3);
    }
    // RZMemFree releases the record. A null pointer to the record pointer is refused with -2005.
    EXPECT_EQ(RZMemFree(0, mine), 0);
    EXPECT_EQ(RZRequestImageInfo(0, &h, nullptr, 0), -2005);
}

TEST_F(JobApi, StopScanWithoutAJobDoesNothing) {
    // Without a job, both ctrl values and RZStopJob return 0.
    EXPECT_EQ(RZStopScan(0, &h, 0), 0);
    EXPECT_EQ(RZStopScan(0, &h, 1), 0);
    EXPECT_EQ(RZStopJob(0, &h), 0);
}

}  // namespace
