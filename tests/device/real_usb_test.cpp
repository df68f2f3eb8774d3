// A real scanner on the USB bus (through the libusb backend over a fake bus) and a
// virtual one are listed alike; other devices on the bus are neither listed nor opened.
#include "devmgr_fixture.h"
#include "platform/usb.h"
#include "platform/usb_backend_libusb.h"
#include "platform/usb_backend_virtual.h"
#include "support/fake_libusb.h"

namespace {
using devmgrtest::DevMgrTest;

// The fake bus holds an unknown device (0x046D:0xC31C) ahead of the real scanner. The virtual
// backend is listed before the libusb one, and the listing test expects the virtual entry first.
class RealUsbTest : public DevMgrTest {
protected:
    void SetUp() override {
        DevMgrTest::SetUp();
        // fake libusb reaches this bus through the global. It is cleared only after the base
        // teardown is done.
        fakeusb::g_bus = &bus;
        bus.answerDescriptors = true;
        other.vid = 0x046D;
        other.pid = 0xC31C;
        bus.devices = {&other, &real};
        platform::usb::SetBackendsForTest({platform::usb::VirtualBackend(), &libusb});
    }
    void TearDown() override {
        // The backends are dropped before the base teardown runs.
        platform::usb::SetBackendsForTest({});
        DevMgrTest::TearDown();
        fakeusb::g_bus = nullptr;
    }
    fakeusb::FakeBus bus;
    fakeusb::FakeDevice real, other;
    platform::usb::LibusbBackend libusb{fakeusb::kFake};
};

TEST_F(RealUsbTest, RealAndVirtualScannersAreListedAlike) {
    Add("VS1");
    ASSERT_EQ(RZInitializeDriver(1), 0);
    DeviceListHead* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(RZGetDeviceList(0, &list, &count), 0);
    // Two entries: the virtual VS1 and the real scanner. The unknown device is not among them.
    ASSERT_EQ(count, 2u);
    const DeviceListEntry* v = list->pFirst;
    const DeviceListEntry* u = v->pNext;
    ASSERT_TRUE(v && u);
    EXPECT_STREQ(v->pszInterface, "virtual");
    EXPECT_STREQ(v->pszSerial, "VS1_vs");
    EXPECT_STREQ(u->pszInterface, "usb");
    EXPECT_STREQ(u->pszVendor, "RZ");
    EXPECT_STREQ(u->pszModel, "Sheet Scanner");
    EXPECT_STREQ(u->pszSerial, "USB0001");
    EXPECT_EQ(u->dwVendorId, 0x2F1Au);
    EXPECT_EQ(u->dwProductId, 0x0640u);
    EXPECT_EQ(other.opens, 0) << "a device of no known model is never opened";
    EXPECT_EQ(bus.handlesOpen, 0);
    RZMemFree(0, list);
}
}  // namespace
