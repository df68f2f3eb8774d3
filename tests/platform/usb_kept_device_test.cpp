// The transport over the libusb backend and a fake bus: a real scanner is listed and opened
// once and its interface claimed once per hold of the device lock, however many
// transactions run; an unplugged scanner gives the statuses it always gave; two processes
// take turns on one scanner through the device lock without their claims colliding.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "rzdrv.h"
#include "device/device_lock.h"
#include "device/usb_io.h"
#include "platform/usb.h"
#include "platform/usb_backend_libusb.h"
#include "support/fake_libusb.h"
#include "support/temp_env.h"

namespace {
using platform::usb::LibusbBackend;

constexpr uint16_t kCid = 0x4321;

bool OnlyOurModel(uint16_t vid, uint16_t pid) { return vid == 0x2F1A && pid == 0x0640; }

class KeptDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakeusb::g_bus = &bus;
        bus.answerDescriptors = true;
        bus.inData = {uint8_t(kCid >> 8), uint8_t(kCid), 0};   // every status: good
        bus.devices = {&scanner};
        platform::usb::SetBackendsForTest({&libusb});
        platform::usb::SetIdFilter(&OnlyOurModel);
        SetDeviceLockFolderForTest(lockDir.path());
        SetDeviceTestTimingForTest(1, 20);
    }
    void TearDown() override {
        io.reset();
        EXPECT_EQ(bus.handlesOpen, 0) << "closed when the transport lets go of the device";
        EXPECT_EQ(scanner.claimOwner->load(), 0) << "no claim left behind";
        platform::usb::SetBackendsForTest({});
        platform::usb::SetIdFilter(nullptr);
        SetDeviceLockFolderForTest("");
        SetDeviceTestTimingForTest(30, 3000);
        fakeusb::g_bus = nullptr;
    }

    // The scanner as enumeration lists it, opened by the transport.
    std::unique_ptr<CUsbIO> OpenScanner() {
        DeviceRecord* list = nullptr;
        uint32_t count = 0;
        CUsbIO::GetDeviceList(&list, &count);
        std::unique_ptr<DeviceRecord[]> owned(list);
        if (count != 1) return nullptr;
        record = list[0];
        return std::unique_ptr<CUsbIO>(static_cast<CUsbIO*>(CreateUsbIo(record, kCid)));
    }
    void ResetCounts() { scanner.opens = scanner.claims = scanner.releases = 0; }

    rztest::TempDir lockDir;
    fakeusb::FakeBus bus;
    fakeusb::FakeDevice scanner;
    LibusbBackend libusb{fakeusb::kFake};
    DeviceRecord record{};
    std::unique_ptr<CUsbIO> io;
};

TEST_F(KeptDeviceTest, ThousandTransactionsOpenAndClaimOnce) {
    io = OpenScanner();
    ASSERT_TRUE(io);
    EXPECT_EQ(bus.handlesOpen, 0) << "listing and identifying the scanner keeps nothing open";
    EXPECT_EQ(scanner.claims, 0) << "nor claims its interface";
    ResetCounts();

    ASSERT_TRUE(io->IoLockStart());
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(io->CommandFF()) << i;
    EXPECT_EQ(scanner.opens, 1);
    EXPECT_EQ(scanner.claims, 1);
    EXPECT_EQ(scanner.releases, 0);
    io->IoLockEnd();
    EXPECT_EQ(scanner.releases, 1) << "the claim ends with the hold";
    EXPECT_EQ(scanner.claimOwner->load(), 0);
    EXPECT_EQ(bus.handlesOpen, 1) << "the handle stays open";

    // Each later hold claims again, on the same handle.
    for (int hold = 0; hold < 3; ++hold) {
        ASSERT_TRUE(io->IoLockStart());
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(io->CommandFF());
        io->IoLockEnd();
    }
    EXPECT_EQ(scanner.opens, 1);
    EXPECT_EQ(scanner.claims, 4);
    EXPECT_EQ(scanner.releases, 4);

    // A failed transaction closes the device; the next one opens it again.
    ASSERT_TRUE(io->IoLockStart());
    bus.nextResult = LIBUSB_ERROR_IO;
    EXPECT_FALSE(io->CommandFF());
    EXPECT_EQ(io->GetLastError(), RZ_ERR_SYSTEM);
    EXPECT_EQ(bus.handlesOpen, 0);
    EXPECT_TRUE(io->CommandFF());
    EXPECT_EQ(scanner.opens, 2);
    io->IoLockEnd();

    // RZTerminateDevice closes it.
    io->TerminateDevice();
    EXPECT_EQ(bus.handlesOpen, 0);
}

TEST_F(KeptDeviceTest, ButtonReadsAndBypassOutsideAHoldLeaveNoClaim) {
    SetButtonPollDelayForTest(1);
    io = OpenScanner();
    ASSERT_TRUE(io);
    ResetCounts();
    bus.inData = {0, 0, 0, 0, 0, 0, 0, 7};   // the button state
    uint8_t status[8];
    ASSERT_TRUE(io->GetButtonStatus(status));
    EXPECT_EQ(status[7], 7);
    EXPECT_EQ(scanner.claimOwner->load(), 0) << "no lock held: the claim ends with the call";
    uint8_t buf[4] = {};
    uint32_t done = 0;
    bus.inData = {1, 2, 3, 4};
    ASSERT_TRUE(io->DoIoPass(3, buf, sizeof buf, &done, 5));   // bulk in
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(scanner.claimOwner->load(), 0);
    EXPECT_EQ(scanner.opens, 1) << "one handle for both";
    SetButtonPollDelayForTest(70);
}

// Today's statuses: an unplugged scanner fails the transaction with -2023, and the next
// hold of the lock finds it gone (-2019); plugged in again, it works at once.
TEST_F(KeptDeviceTest, UnplugBetweenTransactionsGivesTheStatusesItAlwaysGave) {
    io = OpenScanner();
    ASSERT_TRUE(io);
    ASSERT_TRUE(io->IoLockStart());
    ASSERT_TRUE(io->CommandFF());
    scanner.gone = true;
    EXPECT_FALSE(io->CommandFF());
    EXPECT_EQ(io->GetLastError(), RZ_ERR_SYSTEM);
    EXPECT_FALSE(io->CommandFF()) << "still gone at the next transaction";
    EXPECT_EQ(io->GetLastError(), RZ_ERR_SYSTEM);
    io->IoLockEnd();
    EXPECT_EQ(bus.handlesOpen, 0) << "the gone device's handle is closed";
    EXPECT_FALSE(io->IoLockStart());
    EXPECT_EQ(io->GetLastError(), RZ_ERR_NO_DEVICE);

    // Unplugged between two holds: the device check finds it gone.
    scanner.gone = false;
    ASSERT_TRUE(io->IoLockStart());
    ASSERT_TRUE(io->CommandFF());
    io->IoLockEnd();
    scanner.gone = true;
    EXPECT_FALSE(io->IoLockStart());
    EXPECT_EQ(io->GetLastError(), RZ_ERR_NO_DEVICE);
    EXPECT_EQ(bus.handlesOpen, 0);

    scanner.gone = false;
    ASSERT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->CommandFF());
    io->IoLockEnd();
}

// Two processes on one scanner, each with its own transport: the interface is the one
// resource that usbfs lets only one of them claim. Each takes the lock in turns and runs
// its transactions; a claim that outlived a hold would fail the other's transactions.
TEST_F(KeptDeviceTest, TwoProcessesTakeTurnsThroughTheLock) {
    auto* shared = static_cast<std::atomic<int>*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (&shared[0]) std::atomic<int>(0);   // claim owner
    new (&shared[1]) std::atomic<int>(0);   // holds that saw the other's claim
    new (&shared[2]) std::atomic<int>(0);   // processes inside a hold at once (never above 1)
    new (&shared[3]) std::atomic<int>(0);
    scanner.claimOwner = &shared[0];
    constexpr int kHolds = 40;

    auto run = [&]() -> int {
        // Each process has its own transport and lock file descriptor.
        std::unique_ptr<CUsbIO> own = OpenScanner();
        if (!own) return 10;
        int failures = 0;
        for (int h = 0; h < kHolds; ++h) {
            if (!own->IoLockStart()) return 11;
            if (shared[2].fetch_add(1) != 0) shared[3].fetch_add(1);
            for (int i = 0; i < 5; ++i) failures += own->CommandFF() ? 0 : 1;
            shared[2].fetch_sub(1);
            own->IoLockEnd();
            usleep(200);
        }
        own.reset();
        return failures == 0 ? 0 : 12;
    };

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) _exit(run());
    ASSERT_GT(child, 0);
    const int mine = run();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(mine, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process's transactions";
    EXPECT_EQ(shared[3].load(), 0) << "holds never overlapped";
    EXPECT_EQ(scanner.claims, kHolds) << "one claim per hold in this process";
    EXPECT_EQ(shared[0].load(), 0);
    scanner.claimOwner = &scanner.ownClaim;
    munmap(shared, 4096);
}
}  // namespace
