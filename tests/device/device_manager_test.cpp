// Enumeration, handles and the device list against virtual scanners.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "api/export_gate.h"
#include "devmgr_fixture.h"
#include "platform/alloc.h"
#include "platform/usb.h"
#include "platform/usb_backend_virtual.h"
#include "support/seam_guards.h"

namespace devmgrtest {
namespace {

class DeviceManagerTest : public DevMgrTest {};

TEST_F(DeviceManagerTest, TwoScannersGetHandlesOneAndTwoWithTheirAddresses) {
    Add("SNA", sim::kInquiryFull, true);
    Add("SNB");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    const DeviceHandleEntry* e = g_pDeviceManager->FirstHandle();
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->pNext, nullptr);
    EXPECT_EQ(e->dwHandle, 1u);
    EXPECT_STREQ(e->szAddress, "usb:0x2F1A:0x0640:SNA");
    EXPECT_STREQ(e->szName, "");
    EXPECT_EQ(e->pNext->dwHandle, 2u);
    EXPECT_STREQ(e->pNext->szAddress, "virtual:0x2F1A:0x0640:SNB_vs");
    EXPECT_EQ(e->pNext->pNext, nullptr);
    EXPECT_STREQ(Ctx(1)->Record.szSerial, "SNA");
    EXPECT_STREQ(Ctx(2)->Record.szSerial, "SNB_vs");
    EXPECT_EQ(Ctx(3), nullptr);
    EXPECT_EQ(Ctx(0), nullptr);
    EXPECT_EQ(Ctx(200), nullptr);

    uint32_t h = 0;
    struct Lookup {
        const char* id;
        bool found;
        uint32_t handle;
    } lookups[] = {
        {"usb:0x2f1a:0x0640:sna", true, 1},
        {"VIRTUAL:0X2F1A:0X0640:SNB_VS", true, 2},
        {nullptr, true, 1},
        {"", true, 1},   // the first entry's empty name
        {"usb:0x2F1A:0x0640", false, 0},
        {"usb:0x2F1A:0x0640:SNA:extra", false, 0},
    };
    for (const Lookup& l : lookups) {
        h = 0;
        EXPECT_EQ(g_pDeviceManager->FindDeviceHandle(l.id, &h), l.found) << (l.id ? l.id : "(null)");
        if (l.found) {
            EXPECT_EQ(h, l.handle) << (l.id ? l.id : "(null)");
        }
    }
}

TEST_F(DeviceManagerTest, SecondInitializeDriverRebuildsHandlesOneAndTwo) {
    Add("SNA");
    Add("SNB");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    HDevice h = 0;
    ASSERT_EQ(RZInitializeDevice(0, "virtual:0x2F1A:0x0640:SNB_vs", &h), 0);
    EXPECT_EQ(h, 2u);
    DeviceContext* before = Ctx(2);
    EXPECT_EQ(before->blOpened, 1);

    ASSERT_EQ(RZInitializeDriver(1), 0);
    EXPECT_EQ(g_pDeviceManager->DeviceCount(), 2u);
    EXPECT_EQ(g_pDeviceManager->HandleTaken(1), 1);
    EXPECT_EQ(g_pDeviceManager->HandleTaken(2), 1);
    EXPECT_EQ(g_pDeviceManager->HandleTaken(3), 0);
    // New contexts: the earlier opening is gone.
    EXPECT_EQ(Ctx(2)->blOpened, 0);
    uint32_t found = 0;
    ASSERT_TRUE(g_pDeviceManager->FindDeviceHandle("virtual:0x2F1A:0x0640:SNB_vs", &found));
    EXPECT_EQ(found, 2u);
}

// Job stopper that records the handle and clears the job flags, as the job code would.
std::vector<uint32_t> g_stopped;
int32_t RecordStop(uint32_t, HDevice* h) {
    g_stopped.push_back(*h);
    if (DeviceContext* c = g_pDeviceManager->GetDeviceByHandle(*h)) c->blJobRunning = c->blJobActive = 0;
    return 0;
}

TEST_F(DeviceManagerTest, ReEnumerationStopsRunningJobsFirst) {
    Add("SNA");
    Add("SNB");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    g_stopped.clear();
    {
        const rztest::StopJobSeam stopper(&RecordStop);
        Ctx(2)->blJobRunning = 1;
        Ctx(2)->blJobActive = 1;
        ASSERT_EQ(RZInitializeDriver(1), 0);
    }
    EXPECT_EQ(g_stopped, std::vector<uint32_t>{2});
}

// A device call still running when the driver starts again or stops (here it waits for a lock
// that another holder keeps): each waits for it a bounded time, then changes nothing (the
// start answers -2001), so nothing is freed under the call.
TEST_F(DeviceManagerTest, StartAndStopLeaveTheirObjectsToACallThatOutlastsTheWait) {
    Add("SNA");
    HDevice h = StartAndOpen();
    DeviceLock other;
    ASSERT_TRUE(other.Open(Ctx(h)->Record.szLockName));
    ASSERT_EQ(other.Acquire(0), DeviceLock::Outcome::Acquired);
    SetDeviceLockWaitMs(3000);
    SetExportDrainWaitMs(200);
    std::atomic<int32_t> status{1};
    std::thread call([&] { status = RZDeviceStatus(0, &h); });
    while (ExportsInFlight() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DeviceManager* before = g_pDeviceManager;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RZInitializeDriver(1), -2001);
    EXPECT_EQ(g_pDeviceManager, before);
    EXPECT_EQ(RZTerminateDriver(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_EQ(g_pDeviceManager, before);
    call.join();
    EXPECT_EQ(status.load(), -2000);   // ended on its own objects
    EXPECT_EQ(RZTerminateDriver(), 0);
    EXPECT_EQ(g_pDeviceManager, nullptr);
    other.Release();
    SetExportDrainWaitMs(10000);
    SetDeviceLockWaitMs(300);
    h = StartAndOpen();
    EXPECT_EQ(RZDeviceStatus(0, &h), 0);
}

TEST_F(DeviceManagerTest, DeviceListNewThenRefilledInPlace) {
    Add("SNA", sim::kInquiryFull, true);
    Add("SNB");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    DeviceListHead* list = nullptr;
    uint32_t count = 99;
    ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
    ASSERT_EQ(count, 2u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(+list->wReserved, 0);
    DeviceListEntry* a = list->pFirst;
    ASSERT_NE(a, nullptr);
    DeviceListEntry* b = a->pNext;
    ASSERT_EQ(b, a + 1);   // one block of entries
    EXPECT_EQ(+b->pNext, nullptr);
    EXPECT_STREQ(a->pszAddress, "usb:0x2F1A:0x0640:SNA");
    EXPECT_STREQ(a->pszSerial, "SNA");
    EXPECT_STREQ(a->pszInterface, "usb");
    EXPECT_STREQ(b->pszAddress, "virtual:0x2F1A:0x0640:SNB_vs");
    EXPECT_STREQ(b->pszInterface, "virtual");
    EXPECT_NE(+a->pszVendor[0], '\0');
    EXPECT_NE(+b->pszVendor[0], '\0');
    EXPECT_NE(+b->pszModel[0], '\0');
    EXPECT_EQ(+a->dwVendorId, 0x2F1Au);
    EXPECT_EQ(+a->dwProductId, 0x0640u);
    EXPECT_EQ(+a->pAddress, nullptr);
    const uint32_t used = g_pMemoryPool->Used();
    EXPECT_EQ(used, 2u + 2u * 5u);   // head, entry block, five texts per device

    // Refill: same head, entries and texts; the head field is set back to 0.
    list->wReserved = 0x5555;
    std::strcpy(a->pszSerial, "garbage");
    DeviceListHead* again = list;
    ASSERT_EQ(RZGetDeviceList(0, &again, &count), 0);
    EXPECT_EQ(again, list);
    EXPECT_EQ(+list->wReserved, 0);
    EXPECT_EQ(+list->pFirst, a);
    EXPECT_STREQ(a->pszSerial, "SNA");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(g_pMemoryPool->Used(), used);

    // A list shorter than the devices is refilled only as far as it goes.
    a->pNext = nullptr;
    ASSERT_EQ(RZGetDeviceList(0, &again, &count), 0);
    EXPECT_EQ(count, 1u);

    // Every block of the list goes back with RZMemFree.
    a->pNext = b;
    const DeviceListEntry* entries = list->pFirst;
    for (const DeviceListEntry* e = entries; e; e = e->pNext) {
        for (char* t : {e->pszAddress, e->pszVendor, e->pszModel, e->pszSerial, e->pszInterface})
            EXPECT_EQ(RZMemFree(0, t), 0);
    }
    EXPECT_EQ(RZMemFree(0, const_cast<DeviceListEntry*>(entries)), 0);
    EXPECT_EQ(RZMemFree(0, list), 0);
    EXPECT_EQ(g_pMemoryPool->Used(), 0u);
    int local = 0;
    EXPECT_EQ(RZMemFree(0, &local), 0);   // unknown pointer
}

TEST_F(DeviceManagerTest, DeviceListsBuiltOnSeveralThreadsAtOnceCarryWholeAddresses) {
    // Applications may ask for the list from more than one thread; each list's address
    // texts must be the devices' own (a serial appended twice names no device).
    Add("SNA", sim::kInquiryFull, true);
    Add("SNB");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    std::atomic<int> wrong{0}, failed{0};
    auto lister = [&] {
        for (int i = 0; i < 2000; ++i) {
            DeviceListHead* list = nullptr;
            uint32_t count = 0;
            if (RZGetDeviceList(0, &list, &count) != 0 || count != 2 || !list) {
                ++failed;
                continue;
            }
            const DeviceListEntry* a = list->pFirst;
            const DeviceListEntry* b = a->pNext;
            if (std::strcmp(a->pszAddress, "usb:0x2F1A:0x0640:SNA") != 0 ||
                std::strcmp(b->pszAddress, "virtual:0x2F1A:0x0640:SNB_vs") != 0) {
                if (wrong++ == 0) ADD_FAILURE() << a->pszAddress << " / " << b->pszAddress;
            }
            for (const DeviceListEntry* e = a; e; e = e->pNext)
                for (char* t : {e->pszAddress, e->pszVendor, e->pszModel, e->pszSerial, e->pszInterface})
                    RZMemFree(0, t);
            RZMemFree(0, const_cast<DeviceListEntry*>(a));
            RZMemFree(0, list);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(lister);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_pMemoryPool->Used(), 0u);
    // The handles' addresses are untouched by the lists.
    EXPECT_STREQ(g_pDeviceManager->FirstHandle()->szAddress, "usb:0x2F1A:0x0640:SNA");
}

TEST_F(DeviceManagerTest, DeviceListWithoutDevicesOrPool) {
    ASSERT_EQ(RZInitializeDriver(1), 0);
    DeviceListHead* list = nullptr;
    uint32_t count = 7;
    EXPECT_EQ(RZGetDeviceList(0, &list, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(g_pMemoryPool->Used(), 0u);
    EXPECT_EQ(RZGetDeviceList(0, nullptr, &count), -2005);
    RZTerminateDriver();

    // Before RZInitializeDriver a temporary manager lists the devices, but there is no
    // record pool to hand them out from.
    Add("SNA");
    count = 7;
    EXPECT_EQ(RZGetDeviceList(0, &list, &count), -2006);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(DeviceManagerTest, NoHandlePast127AndTheDeviceBeyondIsNotListed) {
    // The virtual set holds at most 64 scanners: present it three times over (192 devices).
    for (int i = 0; i < 64; ++i) Add("S" + std::to_string(i));
    platform::usb::Backend* v = platform::usb::VirtualBackend();
    platform::usb::SetBackendsForTest({v, v, v});
    ASSERT_EQ(RZInitializeDriver(1), 0);
    platform::usb::SetBackendsForTest({});
    EXPECT_EQ(g_pDeviceManager->DeviceCount(), 127u);
    uint32_t n = 0, last = 0;
    for (const DeviceHandleEntry* e = g_pDeviceManager->FirstHandle(); e; e = e->pNext) {
        ++n;
        last = e->dwHandle;
    }
    EXPECT_EQ(n, 127u);
    EXPECT_EQ(last, 127u);
    EXPECT_EQ(g_pDeviceManager->HandleTaken(127), 1);
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
    EXPECT_EQ(count, 127u);
}

TEST_F(DeviceManagerTest, RecordPoolFailureGivesMinus2006AndCountZero) {
    Add("SNA");
    Add("SNB");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    static unsigned long failAt;
    int failures = 0;
    for (failAt = 0; failAt < 14; ++failAt) {
        platform::SetAllocFailHook([](size_t, unsigned long i) { return i == failAt; });
        DeviceListHead* list = nullptr;
        uint32_t count = 5;
        const int32_t r = RZGetDeviceList(0, &list, &count);
        platform::SetAllocFailHook(nullptr);
        if (r == 0) {
            EXPECT_EQ(count, 2u);
            continue;
        }
        ++failures;
        EXPECT_EQ(r, -2006) << failAt;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(g_pMemoryPool->Used(), 0u) << "blocks of a failed build go back";
    }
    EXPECT_GE(failures, 12);
}

}  // namespace
}  // namespace devmgrtest
