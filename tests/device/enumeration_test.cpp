// Device records from the enumeration, and finding a device again when it is reopened.
#include "platform/registry.h"
#include "transport_fixture.h"

namespace {
using fake::Op;

// Copies the array GetDeviceList allocates into a vector and frees it with delete[], so tests hold
// records by value. A count of 0 yields an empty vector.
std::vector<DeviceRecord> List() {
    DeviceRecord* list = nullptr;
    uint32_t count = 0;
    CUsbIO::GetDeviceList(&list, &count);
    std::vector<DeviceRecord> out(list, list + count);
    delete[] list;
    return out;
}

class Enumeration : public TransportTest {};

// bcd is set to 0x00C8 so the check below can tell it from the fake's default 0x0100. The texts
// and ids expected are the fake Scanner's default strings and Backend::Add's default vendor and
// product.
TEST_F(Enumeration, UsbDeviceRecordFromDescriptors) {
    scanner->bcd = 0x00C8;
    auto recs = List();
    ASSERT_EQ(recs.size(), 1u);
    const DeviceRecord& r = recs[0];
    EXPECT_EQ(r.dwInterfaceType, kInterfaceUsb);
    EXPECT_STREQ(r.szVendor, "Halvorn");
    EXPECT_STREQ(r.szModel, "Model 640");
    EXPECT_STREQ(r.szSerial, "SN0001");
    EXPECT_STREQ(r.szSerialRead, "SN0001");
    EXPECT_EQ(RecordVendorId(r), 0x1D6B);
    EXPECT_EQ(RecordProductId(r), 0x0640);
    EXPECT_EQ(RecordBcdDevice(r), 0x00C8);
    EXPECT_STREQ(r.szDevicePath, scanner->path.c_str());
    EXPECT_EQ(r.szName[0], '\0');
    // Every character of the path but letters and digits escaped: one lock per path.
    EXPECT_STREQ(r.szLockName, "Global\\RZDrv2006ACCESS_5c_5c_3f_5cusb_23vid_5f1d6b_26pid_5f0640_23SN0001_23_7b6bdd1fc6_2d"
                               "810f_2d11d0_2dbec7_2d08002be2092f_7d");
}

// Of the four devices added, the one whose string reads stall and the one on an hid path give no
// record. That leaves the fixture's scanner, NOSERIAL at index 1 and OTHER at index 2. The model
// filter then drops OTHER's product 0x0999.
TEST_F(Enumeration, SkipsForeignPathsFailingTextsAndUnknownModels) {
    auto noSerial = backend.Add(fake::UsbPath("NOSERIAL"));
    noSerial->iSerial = 0;
    auto broken = backend.Add(fake::UsbPath("BROKEN"));
    broken->stringsFail = true;
    backend.Add("\\\\?\\hid#vid_1d6b&pid_0640#X#{}");
    auto other = backend.Add(fake::UsbPath("OTHER"), 0x1D6B, 0x0999);

    auto recs = List();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_STREQ(recs[1].szSerial, "");   // no serial string: empty, never the language table
    EXPECT_EQ(RecordProductId(recs[2]), 0x0999);

    SetKnownModelFilter([](const DeviceRecord& r) { return RecordProductId(r) == 0x0640; });
    EXPECT_EQ(List().size(), 2u);
}

// A 120-character vendor makes a 242-byte descriptor, and only 63 characters fit szVendor. A
// 126-character serial makes 2 + 2 × 126 = 254 bytes, under the fake's 255 cap, and all 126
// characters are kept.
TEST_F(Enumeration, LongDeviceTextsAreCutToTheirFields) {
    scanner->strings[1] = std::string(120, 'V');
    scanner->strings[3] = std::string(126, 'S');
    auto recs = List();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(std::strlen(recs[0].szVendor), 63u);
    EXPECT_EQ(std::strlen(recs[0].szSerial), 126u);

    char text[8];
    // bLength claims 200 bytes but only 6 are passed, so conversion stops at the end of the
    // buffer.
    const uint8_t bogus[] = {200, 3, 'A', 0, 'B', 0};   // bLength beyond the bytes received
    StringDescriptorToText(bogus, sizeof bogus, text, sizeof text);
    EXPECT_STREQ(text, "AB");
    // The UTF-8 result is 2 + 4 + 1 bytes plus the terminator, exactly the 8 of text. With a
    // capacity of 4, the 4-byte code point after the first 2 bytes does not fit, so output ends
    // there.
    const uint8_t wide[] = {10, 3, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 'x', 0};   // e-acute, emoji
    StringDescriptorToText(wide, sizeof wide, text, sizeof text);
    EXPECT_STREQ(text, "\xC3\xA9\xF0\x9F\x98\x80x");
    StringDescriptorToText(wide, sizeof wide, text, 4);   // a code point is never split
    EXPECT_STREQ(text, "\xC3\xA9");
}

TEST_F(Enumeration, VirtualDeviceTextsComeFromTheClassKey) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{vs}\\0001";
    platform::RegSetOverlayString(key, "Vendor", "Halvorn Virtual");
    platform::RegSetOverlayString(key, "DriverDesc", "Virtual 640");
    std::string probe;
    // The overlay is cleared before skipping, so the values never reach later tests.
    if (platform::RegReadString(key, "Vendor", &probe) != platform::RegResult::Ok) {
        platform::RegClearOverlay();
        GTEST_SKIP() << "registry reader not in place yet";
    }
    auto vs = backend.Add(fake::UsbPath("VS0001_vS"));
    // driverKey ties this device to the class key that carries the overlay strings.
    vs->driverKey = "{vs}\\0001";
    auto recs = List();
    // Cleared before the assertions, because a failing ASSERT returns early and would leave the
    // overlay set.
    platform::RegClearOverlay();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].dwInterfaceType, kInterfaceVirtual);
    EXPECT_STREQ(recs[1].szVendor, "Halvorn Virtual");
    EXPECT_STREQ(recs[1].szModel, "Virtual 640");
    EXPECT_STREQ(recs[1].szSerial, "VS0001_vS");

    std::unique_ptr<IoObject> io2(CreateUsbIo(recs[1], kCid));
    ASSERT_NE(io2, nullptr);
    EXPECT_STREQ(io2->LinkText(), "virtual");
    EXPECT_STREQ(io2->InterfaceText(), "USB");
}

// Before opening, the link text is "USB Unlink". After Open, a lock object exists but is not held
// until IoLockStart.
TEST_F(Enumeration, OpeningChecksTheDeviceAndSetsItsTexts) {
    CUsbIO fresh(kCid);
    EXPECT_STREQ(fresh.LinkText(), "USB Unlink");
    Open();
    EXPECT_STREQ(io->LinkText(), "USB");
    EXPECT_TRUE(io->HasLock());
    EXPECT_FALSE(io->IsLockHeld());
    EXPECT_TRUE(io->CheckDevice());
}

TEST_F(Enumeration, ReopenFindsAMovedDeviceBySerial) {
    Open();
    // Another scanner of the model is present too; only the serial tells them apart.
    auto twin = backend.Add(fake::UsbPath("SN0002"));
    twin->strings[3] = "SN0002";
    // Re-plugged at another path.
    scanner->path = fake::UsbPath("SN0001-moved");
    // Reset so that only the search made by IoLockStart is counted.
    backend.enumerations = 0;
    ASSERT_TRUE(io->IoLockStart());
    EXPECT_EQ(backend.enumerations, 1);
    EXPECT_STREQ(io->Record().szDevicePath, scanner->path.c_str());
    EXPECT_TRUE(io->IsLockHeld());
    // A good status for kCid, so ReserveUnit succeeds. Exactly one command reaches the moved
    // scanner, and none reaches the twin with serial SN0002.
    scanner->QueueStatus(kCid, 0);
    EXPECT_TRUE(io->ReserveUnit(0));
    EXPECT_EQ(scanner->Commands().size(), 1u);
    EXPECT_TRUE(twin->Commands().empty());
    io->IoLockEnd();
}

TEST_F(Enumeration, ADifferentDeviceAtTheRecordedPathIsNotTaken) {
    Open();
    DeviceRecord rec = io->Record();
    // Destroys the first object before a fresh one opens the same record.
    io.reset();
    scanner->strings[3] = "SN9999";   // another scanner now answers at this path
    CUsbIO fresh(kCid);
    backend.enumerations = 0;
    // The path still opens, but the serial no longer matches, so opening fails with -2019 after a
    // single enumeration and no lock is created.
    EXPECT_FALSE(fresh.InitializeDevice(rec));
    EXPECT_EQ(fresh.GetLastError(), -2019);
    EXPECT_EQ(backend.enumerations, 1);
    EXPECT_FALSE(fresh.HasLock());
}

TEST_F(Enumeration, AVanishedDeviceEndsWithNoDeviceAfterOneSearch) {
    Open();
    // A gone scanner is left out of enumeration and refuses Open, so the one search finds nothing.
    scanner->gone = true;
    backend.enumerations = 0;
    EXPECT_FALSE(io->IoLockStart());
    EXPECT_EQ(io->GetLastError(), -2019);
    EXPECT_EQ(backend.enumerations, 1);
    EXPECT_FALSE(io->IsLockHeld());
    // It comes back: the next lock finds it again.
    scanner->gone = false;
    EXPECT_TRUE(io->IoLockStart());
    io->IoLockEnd();
    // An empty record gives no I/O object.
    EXPECT_EQ(CreateUsbIo(DeviceRecord{}, kCid), nullptr);
}
}  // namespace
