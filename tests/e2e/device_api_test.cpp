// Listing, opening and asking two virtual scanners through the shared library only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rzdrv.h"
#include "support/temp_env.h"

namespace {

// Each test starts its own driver with two virtual scanners and a trace log in a fresh temporary
// folder, and stops it afterwards, so no handle, list or log carries over from one test to the
// next.
class DeviceApiE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("RZDRV_VIRTUAL_SCANNERS", "2", 1);
        // The key is written as CR LF separated value lines: SAVEPATH sends the trace file
        // RZDrv.txt into the temporary folder, and DEBUGLEVEL 1 turns the trace on.
        reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n\"DEBUGLEVEL\"=dword:00000001\r\n");
        // Configuration is read once per driver start, so any driver still running is stopped
        // first; the start below then takes this key and the scanner count just set.
        RZTerminateDriver();
        ASSERT_EQ(RZInitializeDriver(1), 0);
    }
    void TearDown() override {
        RZTerminateDriver();
        ::unsetenv("RZDRV_VIRTUAL_SCANNERS");
    }
    // Walks the list from pFirst through pNext; a null head gives an empty vector, so a size check
    // fails cleanly instead of dereferencing null.
    std::vector<DeviceListEntry*> Entries(DeviceListHead* list) {
        std::vector<DeviceListEntry*> out;
        for (DeviceListEntry* e = list ? list->pFirst : nullptr; e; e = e->pNext) out.push_back(e);
        return out;
    }
    // Declared before reg, so reg is built from a folder that already exists and is destroyed
    // before it.
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
};

// Serials in enumeration order; the second scanner's serial carries a -2 before its suffix.
const char* const kSerials[2] = {"VS0001_vs", "VS0001-2_vs"};

TEST_F(DeviceApiE2E, ListOpenAskAndCloseTwoScanners) {
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
    ASSERT_EQ(count, 2u);
    auto entries = Entries(list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(+list->wReserved, 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const DeviceListEntry* e = entries[i];
        // The address joins the interface, vendor and product ids in upper-case hex, and the
        // serial; for scanner 1 it is virtual:0x2F1A:0x0640:VS0001-2_vs.
        EXPECT_EQ(std::string(e->pszAddress), std::string("virtual:0x2F1A:0x0640:") + kSerials[i]);
        EXPECT_STREQ(e->pszSerial, kSerials[i]);
        EXPECT_STREQ(e->pszVendor, "RZ Virtual");
        EXPECT_STREQ(e->pszModel, "Virtual Sheet Scanner");
        EXPECT_STREQ(e->pszInterface, "virtual");
        EXPECT_EQ(e->dwVendorId, 0x2F1Au);
        EXPECT_EQ(e->dwProductId, 0x0640u);
        EXPECT_EQ(e->pAddress, nullptr);
    }

    // Opened by address in other letter case: the handles of the enumeration order.
    HDevice h2 = 0, h1 = 0;
    // Address matching ignores letter case, and handle numbers follow the list position (1 and 2),
    // not the order of opening: the second scanner opened first still gets 2.
    ASSERT_EQ(RZInitializeDevice(0, "VIRTUAL:0X2F1A:0X0640:VS0001-2_VS", &h2), 0);
    EXPECT_EQ(h2, 2u);
    ASSERT_EQ(RZInitializeDevice(0, "virtual:0x2f1a:0x0640:vs0001_vs", &h1), 0);
    EXPECT_EQ(h1, 1u);

    DeviceAbility* a = nullptr;
    // The ability block and its strings come back from the driver and are released one by one with
    // RZMemFree at the end of the test.
    ASSERT_EQ(RZGetDeviceAbility(0, &h2, &a), 0);
    EXPECT_EQ(+a->wVersion, 200);
    EXPECT_EQ(+a->wSize, 242);
    EXPECT_STREQ(a->pszInquiryText1, "RZ Virtual");
    EXPECT_STREQ(a->pszInquiryText2, "Virtual Sheet Scanner");
    EXPECT_STREQ(a->pszInquiryText3, "SIM 1.00");
    EXPECT_STREQ(a->pszLinkText, "virtual");
    EXPECT_STREQ(a->pszInterfaceText, "USB");
    EXPECT_EQ(+a->wBaseResolution, 300);
    EXPECT_EQ(+a->dwScanMethodAbility, 0x14u);
    EXPECT_EQ(+a->wResolution1, 600);
    EXPECT_EQ(+a->wMinResolution, 75);
    EXPECT_EQ(+a->byHalftoneCount, 5);
    const uint8_t halftone[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(a->abyHalftoneIndex, halftone, 5), 0);
    EXPECT_EQ(RZDeviceStatus(0, &h2), 0);
    uint32_t sensor = 0;
    uint8_t paper = 0;
    EXPECT_EQ(RZSensorStatus(0, &h2, &sensor, &paper, 0), 0);
    EXPECT_EQ(paper, 1);
    ButtonStatus* b = nullptr;
    EXPECT_EQ(RZReadPushButton(0, &h2, &b), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(+b->wVersion, 200);
    EXPECT_EQ(+b->wSize, 20);
    // The same release call is accepted with a last argument of 0 and answered -2005 with 1.
    EXPECT_EQ(RZReleasePaper(0, &h2, 1, 1, 0), 0);
    EXPECT_EQ(RZReleasePaper(0, &h2, 1, 1, 1), -2005);

    ScanParameter bad;
    // Zeroing the whole structure leaves the version of 100 as the only non-zero field, so the
    // -2005 below comes from that form alone.
    std::memset(&bad, 0, sizeof bad);
    bad.version = 100;
    EXPECT_EQ(RZSetParameter(0, &h2, &bad), -2005);

    EXPECT_EQ(RZResetDevice(0, &h2), 0);
    // Terminating a handle that is already closed still returns 0.
    EXPECT_EQ(RZTerminateDevice(0, &h2), 0);
    EXPECT_EQ(RZTerminateDevice(0, &h2), 0);
    EXPECT_EQ(RZTerminateDevice(0, &h1), 0);

    HDevice none = 0;
    EXPECT_EQ(RZInitializeDevice(0, "virtual:0x2F1A:0x0640:VS9999_vs", &none), -2019);
    // Only handles 1 and 2 were handed out, so 3 is unknown and answered -2019 like the unknown
    // serial above.
    HDevice never = 3;
    EXPECT_EQ(RZGetDeviceAbility(0, &never, &a), -2019);

    // The frees read a after the failed ability call above, so that call must leave a pointing at
    // the earlier block.
    for (void* p : {static_cast<void*>(a->pszInquiryText1), static_cast<void*>(a->pszInquiryText2),
                    static_cast<void*>(a->pszInquiryText3), static_cast<void*>(a->pszLinkText),
                    static_cast<void*>(a->pszInterfaceText), static_cast<void*>(a), static_cast<void*>(b)})
        EXPECT_EQ(RZMemFree(0, p), 0);
}

// A second start while the driver runs rebuilds the handles, and a list head passed back in is
// refilled in place rather than replaced.
TEST_F(DeviceApiE2E, SecondInitializeDriverRebuildsHandlesAndTheListRefillsInPlace) {
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
    auto before = Entries(list);
    ASSERT_EQ(before.size(), 2u);

    ASSERT_EQ(RZInitializeDriver(1), 0);
    HDevice h = 0;
    ASSERT_EQ(RZInitializeDevice(0, before[1]->pszAddress, &h), 0);
    EXPECT_EQ(h, 2u);
    // A null address opens the first listed scanner and gives handle 1.
    ASSERT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
    EXPECT_EQ(h, 1u);

    // Both changes are made by the caller: the refill must reset wReserved to 0 and rewrite the
    // first address, whose 20 overwritten bytes leave its terminator in place.
    list->wReserved = 0xBEEF;
    std::memset(before[0]->pszAddress, 'x', 20);
    DeviceListHead* again = list;
    ASSERT_EQ(RZGetDeviceList(0, &again, &count), 0);
    EXPECT_EQ(again, list);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(+list->wReserved, 0);
    auto after = Entries(list);
    // Compares entry pointers, so the refill must reuse the same nodes in the same order.
    ASSERT_EQ(after, before);
    EXPECT_EQ(std::string(after[0]->pszAddress), std::string("virtual:0x2F1A:0x0640:") + kSerials[0]);
}

TEST_F(DeviceApiE2E, OpeningWritesItsTraceLines) {
    HDevice h = 0;
    ASSERT_EQ(RZInitializeDevice(0, "virtual:0x2F1A:0x0640:VS0001_vs", &h), 0);
    HDevice bad = 9;
    // Handle 9 was never handed out; only the trace lines of this failed call are checked, not its
    // result.
    RZDeviceStatus(0, &bad);
    // Stopping the driver first puts the trace lines on disk before the file is read.
    RZTerminateDriver();
    const std::string log = rztest::ReadFile(dir.file("RZDrv.txt"));
    for (const char* line : {"=> RZInitializeDevice *******> Target ID = virtual:0x2F1A:0x0640:VS0001_vs\r\n",
                             " *******> Get Device Handle = 1\r\n", "<= RZInitializeDevice ret=0\r\n",
                             "=> RZDeviceStatus -------> HDevice = 9\r\n",
                             "<= RZDeviceStatus ret=-2019\r\n", "FindDeviceHandle ret=1\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

// The virtual set is read once per process: this scanner lives in a child process of its own.
TEST(DeviceApiE2EInquiry, OpenOfAScannerWithInquiryVersionOtherThanTwoFails) {
    // The threadsafe style runs the child as a fresh run of the test binary, so the scanner set is
    // read there from the file named below and not from this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rztest::TempDir dir;
            rztest::TempRegistry reg{dir};
            reg.WriteDriverKey("\"SAVEPATH\"=\"" + dir.path() + "\"\r\n");
            rztest::WriteFile(dir.file("scanners.txt"), "count = 1\ninquiry = version1\n");
            ::setenv("RZDRV_VIRTUAL_SCANNERS", dir.file("scanners.txt").c_str(), 1);
            int code = 10;
            if (RZInitializeDriver(1) == 0) {
                DeviceListHead* list = nullptr;
                uint32_t count = 0;
                HDevice h = 0;
                const bool listed = RZGetDeviceList(0, &list, &count) == 0 && count == 1;
                const int32_t r = RZInitializeDevice(0, nullptr, &h);
                // Exit 0 only when the one scanner was listed and opening it returned a negative
                // code; 10 to 13 tell which step went otherwise.
                code = !listed ? 11 : r == 0 ? 12 : r > 0 ? 13 : 0;
            }
            RZTerminateDriver();
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
