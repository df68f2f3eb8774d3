// The libusb backend against a fake bus behind the libusb call table: enumeration by
// model IDs without opening devices, control requests with their data phases, bulk and
// interrupt transfers with the time-outs set, link speed, and a device that is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/usb.h"
#include "platform/usb_backend_libusb.h"
#include "support/fake_libusb.h"

using platform::usb::ControlSetup;
using platform::usb::Device;
using platform::usb::InterfaceInfo;
using platform::usb::LibusbBackend;
using platform::usb::LibusbCalls;
using platform::usb::Result;
using namespace fakeusb;

namespace {

bool OnlyOurModel(uint16_t vid, uint16_t pid) { return vid == 0x2F1A && pid == 0x0640; }

class LibusbBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bus = &bus;
        platform::usb::SetIdFilter(&OnlyOurModel);
        other.vid = 0x046D;   // a keyboard, say
        other.pid = 0xC31C;
        second.bus = 3;
        second.ports = {1, 4};
        second.speed = LIBUSB_SPEED_FULL;
        bus.devices = {&scanner, &other, &second};
    }
    void TearDown() override {
        // Handles the backend keeps are closed by the transport when it lets go of a device.
        backend.Close(ScannerPath());
        backend.Close(LibusbBackend::PathOf(0x2F1A, 0x0640, 3, ports14, 2));
        platform::usb::SetIdFilter(nullptr);
        EXPECT_EQ(bus.handlesOpen, 0) << "every handle closed";
        g_bus = nullptr;
    }
    std::string ScannerPath() const { return LibusbBackend::PathOf(0x2F1A, 0x0640, 1, &port2, 1); }
    std::unique_ptr<Device> OpenScanner() { return backend.Open(ScannerPath()); }

    FakeBus bus;
    FakeDevice scanner, other, second;
    LibusbBackend backend{kFake};
    const uint8_t port2 = 2;
    const uint8_t ports14[2] = {1, 4};
};

TEST_F(LibusbBackendTest, ListsOnlyDevicesOfKnownModelsWithoutOpeningAny) {
    std::vector<InterfaceInfo> list;
    backend.Enumerate(&list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "\\\\?\\usb#vid_2f1a&pid_0640#usb-1-2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    EXPECT_EQ(list[0].instance, "usb-1-2");
    EXPECT_EQ(list[1].instance, "usb-3-1.4");
    EXPECT_TRUE(list[0].driverKey.empty() && list[0].vendorText.empty()) << "texts come from string descriptors";
    EXPECT_EQ(scanner.opens + other.opens + second.opens, 0);

    // No filter (no model table yet), or no USB on this machine: nothing is listed.
    list.clear();
    platform::usb::SetIdFilter(nullptr);
    backend.Enumerate(&list);
    EXPECT_TRUE(list.empty());
    platform::usb::SetIdFilter(&OnlyOurModel);
    bus.initFails = true;
    LibusbBackend noUsb{kFake};
    noUsb.Enumerate(&list);
    EXPECT_TRUE(list.empty());
}

TEST_F(LibusbBackendTest, OpensByPathOnlyAPresentKnownDevice) {
    EXPECT_TRUE(OpenScanner());
    EXPECT_TRUE(backend.Open(LibusbBackend::PathOf(0x2F1A, 0x0640, 3, ports14, 2)));
    const uint8_t port9 = 9;
    EXPECT_FALSE(backend.Open(LibusbBackend::PathOf(0x2F1A, 0x0640, 1, &port9, 1))) << "no device there";
    EXPECT_FALSE(backend.Open(LibusbBackend::PathOf(0x046D, 0xC31C, 1, &port2, 1))) << "not a known model";
    EXPECT_FALSE(backend.Open("\\\\?\\usb#vid_2f1a&pid_0640#VS0001_vs#x")) << "a virtual scanner's path";
    scanner.gone = true;
    EXPECT_FALSE(OpenScanner()) << "unplugged";
}

TEST_F(LibusbBackendTest, ControlRequestsCarryTheirDataPhaseAndTimeOuts) {
    auto dev = OpenScanner();
    ASSERT_TRUE(dev);
    dev->SetTimeouts(30, 5, 30);
    // The 12-byte command out, then a 3-byte busy check in.
    uint8_t cmd[12] = {0x28, 0, 0, 0, 0x43};
    size_t n = 0;
    ASSERT_EQ(dev->Control(ControlSetup{0x40, 4, 0, 0, 12}, cmd, &n), Result::Ok);
    EXPECT_EQ(n, 12u);
    bus.inData = {0x00, 0x01, 0x00};
    uint8_t reply[3] = {};
    ASSERT_EQ(dev->Control(ControlSetup{0xC0, 12, 0x8E, 0, 3}, reply, &n), Result::Ok);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(reply[1], 0x01);
    ASSERT_EQ(bus.calls.size(), 2u);
    const Call& out = bus.calls[0];
    EXPECT_EQ(out.endpointOrType, 0x40u);
    EXPECT_EQ(out.request, 4u);
    EXPECT_EQ(out.length, 12u);
    EXPECT_EQ(out.timeoutMs, 5000u) << "write time-out for an out request";
    EXPECT_EQ(out.out, std::vector<uint8_t>(cmd, cmd + 12));
    const Call& in = bus.calls[1];
    EXPECT_EQ(in.endpointOrType, 0xC0u);
    EXPECT_EQ(in.value, 0x8Eu);
    EXPECT_EQ(in.timeoutMs, 30000u) << "read time-out for an in request";

    // Descriptors are standard requests; 0 seconds is no time-out.
    dev->SetTimeouts(0, 0, 0);
    bus.inData.assign(18, 0);
    bus.inData[0] = 18;
    uint8_t d[18];
    ASSERT_EQ(dev->GetDeviceDescriptor(d), Result::Ok);
    EXPECT_EQ(bus.calls.back().endpointOrType, 0x80u);
    EXPECT_EQ(bus.calls.back().request, unsigned(LIBUSB_REQUEST_GET_DESCRIPTOR));
    EXPECT_EQ(bus.calls.back().value, 0x0100u);
    EXPECT_EQ(bus.calls.back().timeoutMs, 0u);
    bus.inData = {6, 3, 'A', 0, 'B', 0};
    uint8_t s[256];
    ASSERT_EQ(dev->GetStringDescriptor(2, 0x0409, s, sizeof s, &n), Result::Ok);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(bus.calls.back().value, 0x0302u);
    EXPECT_EQ(bus.calls.back().index, 0x0409u);
    bus.inData = {1, 2, 3};
    EXPECT_NE(dev->GetDeviceDescriptor(d), Result::Ok) << "a short device descriptor";
}

TEST_F(LibusbBackendTest, BulkTransfersUseTheInterfaceEndpointsAndMapFailures) {
    auto dev = OpenScanner();
    ASSERT_TRUE(dev);
    dev->SetTimeouts(7, 9, 0);
    bus.inData = {1, 2, 3, 4};
    uint8_t buf[16];
    size_t n = 0;
    ASSERT_EQ(dev->BulkRead(buf, sizeof buf, &n), Result::Ok);
    EXPECT_EQ(n, 4u) << "a short read is the caller's to judge";
    EXPECT_EQ(bus.calls.back().endpointOrType, 0x81u);
    EXPECT_EQ(bus.calls.back().timeoutMs, 7000u);
    const uint8_t data[5] = {9, 8, 7, 6, 5};
    ASSERT_EQ(dev->BulkWrite(data, sizeof data, &n), Result::Ok);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(bus.calls.back().endpointOrType, 0x02u);
    EXPECT_EQ(bus.calls.back().timeoutMs, 9000u);
    EXPECT_EQ(bus.calls.back().out, std::vector<uint8_t>(data, data + 5));

    const struct {
        int libusb;
        Result want;
    } failures[] = {
        {LIBUSB_ERROR_TIMEOUT, Result::Timeout},
        {LIBUSB_ERROR_PIPE, Result::Stall},
        {LIBUSB_ERROR_NO_DEVICE, Result::Gone},
        {LIBUSB_ERROR_IO, Result::Error},
        {LIBUSB_ERROR_OVERFLOW, Result::Error},
    };
    for (const auto& f : failures) {
        bus.nextResult = f.libusb;
        EXPECT_EQ(dev->BulkRead(buf, sizeof buf, &n), f.want) << f.libusb;
        bus.nextResult = f.libusb;
        EXPECT_EQ(dev->Control(ControlSetup{0xC0, 12, 0x8E, 0, 1}, buf, &n), f.want) << f.libusb;
        EXPECT_EQ(n, 0u);
    }
    // Unplugged while open: every transfer reports the device gone.
    scanner.gone = true;
    EXPECT_EQ(dev->BulkWrite(data, sizeof data, &n), Result::Gone);
    EXPECT_EQ(dev->GetDeviceDescriptor(buf), Result::Gone);
}

TEST_F(LibusbBackendTest, InterruptReadStaysPendingUntilTheButtonStateArrives) {
    auto dev = OpenScanner();
    ASSERT_TRUE(dev);
    uint8_t out[8];
    size_t n = 99;
    EXPECT_EQ(dev->PollInterruptRead(out, sizeof out, &n), Result::Error) << "nothing started";
    ASSERT_EQ(dev->StartInterruptRead(8), Result::Pending);
    bus.nextResult = LIBUSB_ERROR_TIMEOUT;
    bus.inData.clear();
    EXPECT_EQ(dev->PollInterruptRead(out, sizeof out, &n), Result::Pending);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bus.calls.back().endpointOrType, 0x83u);
    bus.inData = {0, 1, 0, 0, 0, 0, 0, 5};
    ASSERT_EQ(dev->PollInterruptRead(out, sizeof out, &n), Result::Ok);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(out[7], 5);
    EXPECT_EQ(dev->PollInterruptRead(out, sizeof out, &n), Result::Error) << "completed reads end";
    ASSERT_EQ(dev->StartInterruptRead(8), Result::Pending);
    dev->CancelInterruptRead();
    EXPECT_EQ(dev->PollInterruptRead(out, sizeof out, &n), Result::Error);
    ASSERT_EQ(dev->StartInterruptRead(8), Result::Pending);
    scanner.gone = true;
    EXPECT_EQ(dev->PollInterruptRead(out, sizeof out, &n), Result::Gone);
}

TEST_F(LibusbBackendTest, LinkSpeedOfTheDevice) {
    const struct {
        int speed;
        uint32_t mbps;
    } cases[] = {{LIBUSB_SPEED_LOW, 1},    {LIBUSB_SPEED_FULL, 12},  {LIBUSB_SPEED_HIGH, 480},
                 {LIBUSB_SPEED_SUPER, 480}, {LIBUSB_SPEED_UNKNOWN, 0}};
    for (const auto& c : cases) {
        scanner.speed = c.speed;
        auto dev = OpenScanner();
        ASSERT_TRUE(dev);
        EXPECT_EQ(dev->LinkSpeedMbps(), c.mbps) << c.speed;
    }
}

// A device the transport uses stays open and claimed between its transactions: views of
// one handle, one open and one claim, until the claim is given up or the handle closed.
TEST_F(LibusbBackendTest, ViewsShareOneKeptHandleUntilReleasedOrClosed) {
    uint8_t cmd[12] = {};
    size_t n = 0;
    const ControlSetup command{0x40, 4, 0, 0, 12};
    for (int i = 0; i < 5; ++i) {
        auto dev = OpenScanner();
        ASSERT_TRUE(dev);
        ASSERT_EQ(dev->Control(command, cmd, &n), Result::Ok);
        ASSERT_EQ(dev->BulkRead(cmd, 3, &n), Result::Ok);
    }
    EXPECT_EQ(scanner.opens, 1);
    EXPECT_EQ(scanner.claims, 1);
    EXPECT_EQ(bus.handlesOpen, 1);

    backend.Release(ScannerPath());
    EXPECT_EQ(scanner.releases, 1);
    EXPECT_EQ(scanner.claimOwner->load(), 0) << "another process may claim it now";
    EXPECT_EQ(bus.handlesOpen, 1) << "the handle stays open";
    auto dev = OpenScanner();
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->Control(command, cmd, &n), Result::Ok) << "claimed again";
    EXPECT_EQ(scanner.opens, 1);
    EXPECT_EQ(scanner.claims, 2);

    // Closed while a view is held: the view's transfers fail, the handle closes with it.
    backend.Close(ScannerPath());
    EXPECT_EQ(scanner.releases, 2);
    EXPECT_EQ(dev->Control(command, cmd, &n), Result::Gone);
    EXPECT_EQ(bus.handlesOpen, 1);
    dev.reset();
    EXPECT_EQ(bus.handlesOpen, 0);
    dev = OpenScanner();
    ASSERT_TRUE(dev);
    EXPECT_EQ(scanner.opens, 2) << "opened anew after closing";
}

// Listing and identifying a scanner read descriptors only: no claim, nothing kept, and a
// program holding the interface is not disturbed.
TEST_F(LibusbBackendTest, DescriptorRequestsNeitherClaimNorKeepTheDevice) {
    scanner.claimOwner->store(int(getpid()) + 1);   // another process holds interface 0
    bus.answerDescriptors = true;
    {
        auto dev = OpenScanner();
        ASSERT_TRUE(dev);
        uint8_t d[18];
        ASSERT_EQ(dev->GetDeviceDescriptor(d), Result::Ok);
        EXPECT_EQ(dev->LinkSpeedMbps(), 480u);
        uint8_t cmd[12] = {};
        size_t n = 0;
        EXPECT_EQ(dev->Control(ControlSetup{0x40, 4, 0, 0, 12}, cmd, &n), Result::Error) << "busy elsewhere";
        EXPECT_EQ(dev->BulkRead(cmd, 3, &n), Result::Error);
    }
    EXPECT_EQ(scanner.claims, 0);
    EXPECT_EQ(bus.handlesOpen, 0) << "a handle never claimed is closed with its last view";
    scanner.claimOwner->store(0);
}

// Giving up the claim would end a transfer that runs on the interface (another thread's
// hold ends meanwhile): the release waits for that transfer's end.
TEST_F(LibusbBackendTest, ReleaseWaitsForTheTransferRunningOnTheInterface) {
    auto dev = OpenScanner();
    ASSERT_TRUE(dev);
    int releasesDuring = -1;
    bool claimedDuring = false;
    bus.duringTransfer = [&] {
        backend.Release(ScannerPath());
        releasesDuring = scanner.releases;
        claimedDuring = scanner.claimOwner->load() == int(getpid());
    };
    uint8_t buf[3];
    size_t n = 0;
    bus.inData = {1, 2, 3};
    ASSERT_EQ(dev->BulkRead(buf, sizeof buf, &n), Result::Ok);
    EXPECT_EQ(releasesDuring, 0);
    EXPECT_TRUE(claimedDuring);
    EXPECT_EQ(scanner.releases, 1) << "released as the transfer ended";
    EXPECT_EQ(scanner.claimOwner->load(), 0);
}

// The device check at each hold: a kept handle is checked against the bus without opening
// anything; a gone device's handle is closed, and the device is opened again once back.
TEST_F(LibusbBackendTest, PresentChecksTheKeptDeviceAgainstTheBus) {
    EXPECT_TRUE(backend.Present(ScannerPath()));
    EXPECT_EQ(scanner.opens, 1);
    EXPECT_EQ(bus.handlesOpen, 1) << "kept for the transactions that follow";
    EXPECT_TRUE(backend.Present(ScannerPath()));
    {
        auto dev = OpenScanner();
        ASSERT_TRUE(dev);
    }
    EXPECT_EQ(scanner.opens, 1);

    scanner.gone = true;
    EXPECT_FALSE(backend.Present(ScannerPath()));
    EXPECT_EQ(bus.handlesOpen, 0);
    scanner.gone = false;
    EXPECT_TRUE(backend.Present(ScannerPath()));
    EXPECT_EQ(scanner.opens, 2);

    // A transfer that finds the device gone drops the kept handle too.
    {
        auto dev = OpenScanner();
        ASSERT_TRUE(dev);
        scanner.gone = true;
        uint8_t buf[3];
        size_t n = 0;
        EXPECT_EQ(dev->BulkRead(buf, sizeof buf, &n), Result::Gone);
    }
    EXPECT_EQ(bus.handlesOpen, 0);
    EXPECT_FALSE(OpenScanner());
    scanner.gone = false;
    EXPECT_TRUE(OpenScanner());
    EXPECT_EQ(scanner.opens, 3);
    EXPECT_FALSE(backend.Present("\\\\?\\usb#vid_2f1a&pid_0640#VS0001_vs#x")) << "not a path of this backend";
}
}  // namespace
