// Internal tests of the device manager and the device exports against virtual scanners.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/driver_globals.h"
#include "core/memory_pool.h"
#include "device/device_context.h"
#include "device/device_lock.h"
#include "device/device_manager.h"
#include "device/usb_io.h"
#include "rzdrv.h"
#include "sim/scanner_set.h"
#include "support/command_layout.h"
#include "support/temp_env.h"

namespace devmgrtest {

class DevMgrTest : public ::testing::Test {
protected:
    // Terminates any driver still running before changing settings, then points the device lock
    // folder at this test's temporary directory, limits the lock wait to 300 ms and the button
    // poll delay to 1, and empties the scanner set so each test adds its own scanners.
    void SetUp() override {
        RZTerminateDriver();
        SetDeviceLockFolderForTest(dir.path());
        SetDeviceLockWaitMs(300);
        SetButtonPollDelayForTest(1);
        sim::ScannerSet::Instance().Clear();
    }
    void TearDown() override {
        RZTerminateDriver();
        // Whatever the scanners still hold in their capture kept the command templates.
        for (const auto& s : sim::ScannerSet::Instance().All())
            for (const auto& c : s->Commands())
                EXPECT_EQ(rztest::CommandLayoutError(c, uint16_t(c[1] << 8 | c[2])), "") << std::hex << int(c[0]);
        sim::ScannerSet::Instance().Clear();
        // The lock folder and the 10000 ms wait are set only after the driver is stopped and the
        // scanners are cleared.
        SetDeviceLockFolderForTest("");
        SetDeviceLockWaitMs(10000);
    }
    std::shared_ptr<sim::VirtualScanner> Add(const std::string& serial, uint32_t inquiry = sim::kInquiryFull,
                                             bool plainUsb = false) {
        sim::ScannerConfig c;
        c.serial = serial;
        c.inquiry = inquiry;
        c.plainUsb = plainUsb;
        return sim::ScannerSet::Instance().Add(c);
    }
    // Starts the driver and opens the first scanner.
    HDevice StartAndOpen() {
        // EXPECT rather than ASSERT, so on failure the test goes on and gets handle 0.
        EXPECT_EQ(RZInitializeDriver(1), 0);
        HDevice h = 0;
        EXPECT_EQ(RZInitializeDevice(0, nullptr, &h), 0);
        return h;
    }
    // Yields nullptr when no device manager exists, for example after RZTerminateDriver.
    DeviceContext* Ctx(HDevice h) { return g_pDeviceManager ? g_pDeviceManager->GetDeviceByHandle(h) : nullptr; }
    // Commands the scanner received with this operation code.
    static size_t CountOps(const sim::VirtualScanner& s, uint8_t op) {
        size_t n = 0;
        for (const auto& c : s.Commands()) n += c[0] == op;
        return n;
    }
    // Counts commands whose first byte is 0xA8 and whose type, read big-endian from bytes 3 and 4,
    // equals type.
    static size_t CountReads(const sim::VirtualScanner& s, uint16_t type) {
        size_t n = 0;
        for (const auto& c : s.Commands()) n += c[0] == 0xA8 && ((c[3] << 8) | c[4]) == type;
        return n;
    }

    rztest::TempDir dir;
    // Built from dir, so it must stay declared after dir; members initialise in declaration order.
    rztest::TempRegistry reg{dir};
};

}  // namespace devmgrtest
